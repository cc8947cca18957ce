#!/usr/bin/env bash
# scripts/windows.sh without its source releases: the test run skips and
# succeeds, --package fails, and both name every missing release with where
# it comes from and its SHA-256, so that a clone can fetch them.
#   windows_skip_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
export NARVOLEN_THIRD_PARTY=$empty
said=$("$source_dir/scripts/windows.sh" 2>&1) || { echo "the test run failed: $said"; exit 1; }
[[ $said == "scripts/windows.sh: skipped, "* ]] || { echo "not a skip: $said"; exit 1; }
if told=$("$source_dir/scripts/windows.sh" --package 2>&1); then echo "--package succeeded: $told"; exit 1; fi
for out in "$said" "$told"; do
  for release in sleef-3.6.1.tar.gz:68a96af4ff55a8052b68a09d8caabe6eeb5c0f9b67ea61af8a9c9e37a43c1dac \
                 luajit-2.1.0-beta3-git20220320.tar.gz:17a8c66e82a411585c2ac3ae6a12d000583b0baa0549d1ff1dfb71690524052c \
                 lua-5.1.5.tar.gz:2640fc56a795f29d28ef15e13c34a47e223960b0240e8cb0a82d9b0738695333 \
                 highway-1.0.3.tar.gz:7a3bb409afba760d1375592f0147eafa2d01ba91c44b2c5f3aef69835d58e57a; do
    grep -q "^  ${release%%:*}: from .*; sha256 ${release#*:}$" <<< "$out" \
      || { echo "${release%%:*} not named with its origin and SHA-256:"; echo "$out"; exit 1; }
  done
done
echo "1 passed, 0 failed"
