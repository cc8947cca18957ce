#!/usr/bin/env bash
# Rebuilds the module and redraws every picture in docs/gallery from it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DNARVOLEN_BUILD_TESTS=OFF > /dev/null
cmake --build build/demo -j "$(nproc)" -- --no-print-directory > /dev/null
mkdir -p docs/gallery
lua5.1 examples/gallery.lua docs/gallery "$PWD/build/demo"
