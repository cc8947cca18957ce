#!/usr/bin/env bash
# The README's plain build on a machine without the test packages, hidden
# here from find_package: the configure says in one line what it leaves out
# and why, the build makes the modules and the tool and no test; asking for
# the tests then stops the configure with the missing package's name.
#   plain_build_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

cmake -S "$source_dir" -B "$work/build" "${hide[@]}" > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
line=$(grep -- "-- Not built:" "$work/configure.log") || { echo "no 'Not built' line:"; cat "$work/configure.log"; exit 1; }
for want in "the tests, for want of GoogleTest \[libgtest-dev\]" "the benchmark, for want of Google Benchmark \[libbenchmark-dev\]"; do
  [[ "$line" =~ $want ]] || { echo "the status line lacks '$want': $line"; exit 1; }
done
echo "$line"
cmake --build "$work/build" -j 2 > "$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }
for f in Narvolen.so pixbuf.so bin/narvolen-warp; do
  [[ -f "$work/build/$f" ]] || { echo "not built: $f"; exit 1; }
done
if [[ -e "$work/build/tests" || -e "$work/build/bench" ]]; then echo "tests or benchmark configured"; exit 1; fi
env -u LUA_PATH LUA_CPATH="$work/build/?.so" lua5.1 -e 'assert(require "Narvolen".PolarConversion)'

if cmake -S "$source_dir" -B "$work/asked" "${hide[@]}" -DNARVOLEN_BUILD_TESTS=ON > "$work/asked.log" 2>&1; then
  echo "-DNARVOLEN_BUILD_TESTS=ON without GoogleTest configured:"; cat "$work/asked.log"; exit 1
fi
grep -q "NARVOLEN_BUILD_TESTS=ON, but the tests cannot be built" "$work/asked.log" \
  && grep -q "libgtest-dev" "$work/asked.log" || { cat "$work/asked.log"; exit 1; }
echo "1 passed, 0 failed"
