#!/usr/bin/env bash
# scripts/lib/cross.sh's step: a command that fails anywhere inside a step
# fails that step by name, wherever the step is called from (a plain line,
# or beside || as the cross builds call it), and nothing after it runs.
#   cross_step_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
cross_dir=$(mktemp -d)
trap 'rm -rf "$cross_dir"' EXIT
mkdir -p "$cross_dir/logs"
cross_name=test root=$source_dir
# shellcheck source=scripts/lib/cross.sh
. "$source_dir/scripts/lib/cross.sh"

fails_in_the_middle() { echo first; false; echo last; }
inner() { false; echo "inner's last"; }
fails_in_a_callee() { inner; echo last; }
succeeds() { echo one; echo two; }

passed=0 failed=0
check() {  # what, condition...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $what"; fi
}

none() { ! grep -q "$@"; }  # pattern [file]: no line has it

# Each case in a shell of its own, as a cross build runs under set -e:
# whether it goes on after the step, and what the step said.
run() {  # how the step is called, the command
  (
    set -e
    case $1 in
      plain) step "the step" log "$2" ;;
      beside-or) [[ -e $cross_dir/nothing ]] || step "the step" log "$2" ;;
    esac
    echo "after the step"
  ) 2>&1
}

for how in plain beside-or; do
  for command in fails_in_the_middle fails_in_a_callee; do
    # (not as a condition: that would switch set -e off inside it)
    set +e
    said=$(run "$how" "$command")
    status=$?
    set -e
    check "$how $command: the run fails" test "$status" -ne 0
    check "$how $command: named, got: $said" grep -q '^test: the step failed, see .*/logs/log.log$' <<< "$said"
    check "$how $command: nothing after the failure runs" none last "$cross_dir/logs/log.log"
    check "$how $command: nor after the step" none 'after the step' <<< "$said"
  done
  said=$(run "$how" succeeds)
  check "$how succeeds: done, got: $said" grep -q '^== test: the step done in ' <<< "$said"
  check "$how succeeds: the run goes on" grep -q '^after the step$' <<< "$said"
  check "$how succeeds: its output in the log" test "$(cat "$cross_dir/logs/log.log")" == $'one\ntwo'
done
# The caller's set -e is as it was.
set +e
step "the step" log succeeds > /dev/null
check "set +e stays" test "${-//[^e]/}" == ""
set -e
step "the step" log succeeds > /dev/null
check "set -e stays" test "${-//[^e]/}" == e
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
