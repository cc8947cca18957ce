#!/usr/bin/env bash
# scripts/windows.sh without its source releases: the test run skips and
# succeeds, --package fails, and both name every missing release with where
# it comes from and its SHA-256, so that a clone can fetch them.
#   windows_skip_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
# shellcheck source=tests/install/source_releases.sh
. "$(dirname "$0")/source_releases.sh"
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
export NARVOLEN_THIRD_PARTY=$empty
said=$("$source_dir/scripts/windows.sh" 2>&1) || { echo "the test run failed: $said"; exit 1; }
[[ $said == "scripts/windows.sh: skipped, "* ]] || { echo "not a skip: $said"; exit 1; }
if told=$("$source_dir/scripts/windows.sh" --package 2>&1); then echo "--package succeeded: $told"; exit 1; fi
for out in "$said" "$told"; do
  for release in "${all_releases[@]}"; do expect_release_line "$out" "$release"; done
done
echo "1 passed, 0 failed"
