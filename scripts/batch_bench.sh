#!/bin/sh
# Times narvolen-warp's batch mode: COUNT copies of the 1920 x 1080 scene
# (examples/scene.lua, saved as an RGB PNG) warped into PNG files with -j 1,
# 2 and 4 (or the JOBS given), the best of ROUNDS runs each; prints the wall
# time, pictures per second and the speed-up against the first JOBS entry.
# Usage: scripts/batch_bench.sh [build directory]
#   environment: COUNT (200), JOBS ("1 2 4"), ROUNDS (2), LUA (lua5.1)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/batch-bench"}
count=${COUNT:-200} jobs=${JOBS:-"1 2 4"} rounds=${ROUNDS:-2} lua=${LUA:-lua5.1}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" --target Narvolen pixbuf narvolen_warp_tool > /dev/null
export LUA_CPATH="$build/?.so" LUA_PATH="$root/examples/?.lua"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
SCENE="$work/scene.png" "$lua" -e '
  local pixbuf, scene = require "pixbuf", require "scene"
  assert(pixbuf.save_png(scene.draw(pixbuf, 1920, 1080), 1920, 1080, os.getenv("SCENE"), 3))'
i=1
while [ "$i" -le "$count" ]; do
  cp "$work/scene.png" "$work/in/$(printf 'scene%03d.png' "$i")"
  i=$((i + 1))
done

now() { date +%s.%N; }
echo "$count pictures of 1920 x 1080, PNG to PNG, $lua, best of $rounds; $(nproc) cores"
printf '%6s %10s %12s %9s\n' "-j" "wall s" "pictures/s" "speed-up"
base=""
for j in $jobs; do
  best=""
  r=1
  while [ "$r" -le "$rounds" ]; do
    rm -rf "$work/out"
    start=$(now)
    "$lua" "$root/bin/narvolen-warp" --quiet -j "$j" -o "$work/out" "$work"/in/*.png
    best=$(awk -v a="$start" -v b="$(now)" -v best="$best" 'BEGIN { w = b - a; print (best == "" || w < best) ? w : best }')
    r=$((r + 1))
  done
  [ -n "$base" ] || base=$best
  awk -v j="$j" -v w="$best" -v n="$count" -v b="$base" 'BEGIN { printf "%6s %10.2f %12.1f %8.2fx\n", j, w, n / w, b / w }'
done
