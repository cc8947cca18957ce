#!/usr/bin/env bash
# docs/cli.md's recipe for many machines, run for real: GNU parallel sends a
# dozen pictures over ssh to a second host (an sshd this test starts on a
# loopback port, with keys made for the test), runs the installed
# narvolen-warp there on each and brings the outputs back; each must equal
# what the tool writes here. Where sshd cannot start, the test says so and
# skips.
#   parallel_hosts_test.sh SOURCE_DIR TOOL FIXTURES
set -euo pipefail
source_dir=$1 tool=$2 fixtures=$3
skip() { echo "skipped: $*"; exit 0; }

sshd=$(command -v sshd || true)
[[ -n $sshd ]] || sshd=/usr/sbin/sshd
[[ -x $sshd ]] || skip "no sshd (Debian: openssh-server)"
work=$(mktemp -d)
pid_file=$work/sshd.pid
cleanup() {
  # One connection serves every job (ControlMaster): its master goes first.
  [[ -f $work/ssh_config ]] && ssh -F "$work/ssh_config" -O exit second-host 2>/dev/null || true
  [[ -s $pid_file ]] && kill "$(cat "$pid_file")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The recipe as docs/cli.md gives it: each of the four options named there.
recipe=$(sed -n '/^parallel .*--sshlogin/,/[^\\]$/p' "$source_dir/docs/cli.md")
for option in --sshlogin --transferfile --return --cleanup; do
  grep -q -- "$option" <<< "$recipe" || { echo "docs/cli.md's parallel recipe lacks $option"; exit 1; }
done

# sshd as root wants its privilege-separation directory, which its service
# makes at boot.
if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then
  mkdir -m 0755 /run/sshd 2>/dev/null || skip "sshd cannot start: no /run/sshd, and it cannot be made"
  echo "made /run/sshd, sshd's privilege-separation directory"
fi
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
started=""
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat > "$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $pid_file
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
EOF
  "$sshd" -f "$work/sshd_config" -E "$work/sshd.log" 2>> "$work/sshd.log" || continue
  for _ in $(seq 50); do [[ -s $pid_file ]] && break; sleep 0.05; done
  cat > "$work/ssh_config" <<EOF
Host second-host
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile $work/known_hosts
  BatchMode yes
  LogLevel ERROR
  ControlMaster auto
  ControlPath $work/control-%C
  ControlPersist 30
EOF
  if ssh -F "$work/ssh_config" second-host true 2>> "$work/ssh.log"; then started=yes; break; fi
  [[ -s $pid_file ]] && kill "$(cat "$pid_file")" 2>/dev/null || true
  rm -f "$pid_file"
done
[[ -n $started ]] || skip "sshd cannot start or take a login here: $(tail -1 "$work/sshd.log" 2>/dev/null)$(tail -1 "$work/ssh.log" 2>/dev/null)"

# A dozen inputs, and what the tool writes for each here.
mkdir -p "$work/here/in" "$work/reference" "$work/remote"
for i in $(seq -w 1 12); do
  if (( 10#$i % 2 )); then cp "$fixtures/rgb.jpg" "$work/here/in/p$i.jpg"; else cp "$fixtures/grey.jpg" "$work/here/in/p$i.jpg"; fi
done
for f in "$work"/here/in/*.jpg; do
  name=$(basename "$f" .jpg)
  "$tool" --quiet --fit 0.5 "$f" "$work/reference/$name.png"
done

# Every job on the second host: each input sent there, warped by the tool,
# its output brought back and both removed there.
cd "$work/here"
start=$(date +%s%N)
HOME=$work/home parallel --ssh "ssh -F $work/ssh_config" --sshlogin 12/second-host --workdir "$work/remote" \
  --transferfile {} --return {.}.png --cleanup \
  "$tool" --quiet --fit 0.5 {} {.}.png ::: in/*.jpg
echo "parallel sent, warped and brought back 12 files in $((($(date +%s%N) - start) / 1000000)) ms"

passed=0 failed=0
for f in "$work"/reference/*.png; do
  name=$(basename "$f")
  if cmp -s "$f" "in/$name"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "in/$name differs or is missing"; fi
done
left=0  # --cleanup removes the working directory too once it is empty
[[ ! -d $work/remote ]] || left=$(find "$work/remote" -type f | wc -l)
[[ $left -eq 0 ]] || { echo "$left files left on the second host"; failed=$((failed + 1)); }
echo "$passed outputs from the second host equal the tool's here; $passed passed, $failed failed"
[[ $failed -eq 0 ]]
