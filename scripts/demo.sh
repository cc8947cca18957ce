#!/usr/bin/env bash
# Builds the module and warps the demo picture; prints where the PNG files are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DNARVOLEN_BUILD_TESTS=OFF > /dev/null
cmake --build build/demo -j "$(nproc)" -- --no-print-directory > /dev/null
LUA_CPATH="$PWD/build/demo/?.so" lua5.1 examples/demo.lua "${1:-$PWD/out/demo}"
