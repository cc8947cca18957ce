#!/usr/bin/env bash
# scripts/macos.sh without its source releases, run from a copy of the
# script so that the tree's own build/macos/ is left alone: the test run's
# form (--skip-missing) skips and succeeds, the plain form fails with one
# line; both name every missing release with its SHA-256, and neither leaves
# a Narvolen.so in build/macos/.
#   macos_skip_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
# shellcheck source=tests/install/source_releases.sh
. "$(dirname "$0")/source_releases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/empty"
cp -r "$source_dir/scripts/macos.sh" "$source_dir/scripts/lib" "$work/tree/scripts/"
export NARVOLEN_THIRD_PARTY=$work/empty
stale() { mkdir -p "$work/tree/build/macos" && echo stale > "$work/tree/build/macos/Narvolen.so"; }
left() { [[ ! -e $work/tree/build/macos/Narvolen.so ]] || { echo "$1 left build/macos/Narvolen.so behind"; exit 1; }; }

stale
said=$("$work/tree/scripts/macos.sh" --skip-missing 2>&1) || { echo "--skip-missing failed: $said"; exit 1; }
[[ $said == "scripts/macos.sh: skipped, "* ]] || { echo "not a skip: $said"; exit 1; }
left "--skip-missing"
stale
if told=$("$work/tree/scripts/macos.sh" 2>&1); then echo "the plain run succeeded: $told"; exit 1; fi
[[ $(wc -l <<< "$told") -eq 1 ]] || { echo "not one line:"; echo "$told"; exit 1; }
left "the plain run"
for out in "$said" "$told"; do
  for release in "$sleef_release" "$highway_release" "$lua_release"; do
    grep -qF "${release%%:*} (sha256 ${release#*:})" <<< "$out" \
      || { echo "${release%%:*} not named with its SHA-256:"; echo "$out"; exit 1; }
  done
done
echo "1 passed, 0 failed"
