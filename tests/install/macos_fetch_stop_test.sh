#!/usr/bin/env bash
# scripts/macos.sh when a step fails while its compiler is still being
# fetched in the background: the script fails by the step's name, and the
# fetch ends with it. Run from a copy of the script (the tree's own
# build/macos/ is left alone), with stand-ins on PATH: npm, which records
# its PID and waits, and tar, which fails, so that the first step fails.
#   macos_fetch_stop_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
root=$source_dir
# shellcheck source=scripts/lib/third_party.sh
. "$source_dir/scripts/lib/third_party.sh"
for release in sleef-3.6.1.tar.gz highway-1.0.3.tar.gz lua-5.1.5.tar.gz; do
  [[ -f $third_party/$release ]] || { echo "skipped: the source releases are not in $third_party"; exit 0; }
done
work=$(mktemp -d)
stand_in() { [[ -s $work/npm.pid ]] && kill -0 "$(cat "$work/npm.pid")" 2> /dev/null; }
cleanup() {
  if stand_in; then kill "$(cat "$work/npm.pid")"; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp -r "$source_dir/scripts/macos.sh" "$source_dir/scripts/lib" "$source_dir/scripts/macos" "$work/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/setup.sh"  # the packages are not this test's
printf '#!/bin/sh\necho $$ > "%s/npm.pid"\nexec sleep 60\n' "$work" > "$work/bin/npm"
printf '#!/bin/sh\necho "tar: a stand-in that fails" >&2\nexit 1\n' > "$work/bin/tar"
chmod +x "$work/tree/scripts/setup.sh" "$work/bin/npm" "$work/bin/tar"
export NARVOLEN_THIRD_PARTY=$third_party

if said=$(PATH="$work/bin:$PATH" "$work/tree/scripts/macos.sh" 2>&1); then
  echo "the run succeeded: $said"; exit 1
fi
grep -q '^macos: SLEEF 3.6.1 sources failed, see ' <<< "$said" || { echo "the step not named:"; echo "$said"; exit 1; }
# A fetch left running would have written its PID by now.
for _ in 1 2 3 4 5; do stand_in && break; sleep 0.2; done
if stand_in; then echo "npm still runs after the run ended"; exit 1; fi
echo "1 passed, 0 failed"
