#!/usr/bin/env bash
# The LÖVE example's own main.lua, run headless: LÖVE 11 in a virtual X
# server with Mesa's software OpenGL, in its test mode (a few frames, each
# warping anew, then the last warp's ImageData written out). The same call
# through the plain module must give the same words. It runs twice: the
# module found through LUA_CPATH, and Narvolen.so beside a copy of main.lua
# with LUA_CPATH leading nowhere, where LÖVE's own loader must find it.
#   love_example_test.sh SOURCE_DIR MODULE_DIR
set -euo pipefail
source_dir=$1 module_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/beside"
cp "$source_dir"/examples/love/*.lua "$module_dir/Narvolen.so" "$work/beside/"

run_example() {  # game directory, LUA_CPATH, output directory [, picture]
  mkdir "$3"
  HOME="$work/home" XDG_DATA_HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 LUA_CPATH="$2" \
    xvfb-run -a -s "-screen 0 1024x768x24" love "$1" ${4:+"$4"} --test "$3" \
    > "$work/love.log" 2>&1 || { echo "love $1 failed:"; cat "$work/love.log"; exit 1; }
  for f in source.png warped.png call.txt; do
    [[ -s "$3/$f" ]] || { echo "the example in $1 wrote no $f:"; cat "$work/love.log"; exit 1; }
  done
  check_warp "$3"
}

check_warp() {  # output directory
  env -u LUA_PATH LUA_CPATH="$module_dir/?.so" luajit -e "
  local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
  local out = '$1'
  local call = io.open(out .. '/call.txt'):read('*l')
  local name, w, h, fit, amount = call:match('^(%a+) (%d+) (%d+) (%S+) (%S+)$')
  w, h, fit, amount = tonumber(w), tonumber(h), tonumber(fit), tonumber(amount)
  assert(name == 'PolarConversion' and fit == 0.75 and amount == 0.6, 'the last test frame: ' .. call)
  local source, sw, sh, channels = assert(pixbuf.load(out .. '/source.png'))
  local warped = assert(pixbuf.load(out .. '/warped.png'))
  -- LÖVE writes an opaque picture as RGB, which loads with alpha 255 as drawn.
  assert(sw == w and sh == h and channels >= 3, 'a colour source of the size called')
  local expected = pixbuf.new(w, h)
  Narvolen[name](source, expected, w, h, fit, amount)
  local same, at = pixbuf.equal(expected, warped)
  assert(same, 'the warp in LOVE differs from the plain call at word ' .. tostring(at))
  assert(not pixbuf.equal(source, warped), 'the warp changed the picture')
  print(string.format('LOVE warped %d x %d like the plain module (%s)', w, h, call))"
}

run_example "$source_dir/examples/love" "$module_dir/?.so" "$work/out"
run_example "$work/beside" "$work/nowhere/?.so" "$work/out-beside" "$source_dir/docs/gallery/scene-original.png"
hash_of() {  # picture: the hash of its words as pixbuf loads them
  env -u LUA_PATH LUA_CPATH="$module_dir/?.so" luajit -e "local p = require 'pixbuf'
    print(p.hash(assert(p.load('$1'))))"
}
[[ $(hash_of "$work/out-beside/source.png") == $(hash_of "$source_dir/docs/gallery/scene-original.png") ]] \
  || { echo "the example did not warp the picture it was given"; exit 1; }

# The screenshot, as the README's picture was taken.
HOME="$work/home" XDG_DATA_HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 LUA_CPATH="$module_dir/?.so" \
  xvfb-run -a -s "-screen 0 1024x768x24" love "$source_dir/examples/love" --screenshot "$work/shot.png" \
  > "$work/love.log" 2>&1 || { echo "love --screenshot failed:"; cat "$work/love.log"; exit 1; }
[[ -s "$work/shot.png" ]] || { echo "love --screenshot wrote no picture:"; cat "$work/love.log"; exit 1; }

# Without the module, on the GPU twin alone, as on a phone: Narvolen/gpu.lua
# beside main.lua, where LÖVE's own loader finds it (the Lua paths lead
# nowhere).
mkdir -p "$work/twin-only/Narvolen"
cp "$source_dir"/examples/love/*.lua "$work/twin-only/"
cp "$source_dir/Narvolen/gpu.lua" "$work/twin-only/Narvolen/"
HOME="$work/home" XDG_DATA_HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 LUA_CPATH="$work/nowhere/?.so" \
  LUA_PATH="$work/nowhere/?.lua" xvfb-run -a -s "-screen 0 1024x768x24" \
  love "$work/twin-only" --screenshot "$work/shot-gpu.png" \
  > "$work/love.log" 2>&1 || { echo "love without the module failed:"; cat "$work/love.log"; exit 1; }
[[ -s "$work/shot-gpu.png" ]] || { echo "love without the module wrote no picture:"; cat "$work/love.log"; exit 1; }

# Without the module, the example names the file and where it goes: here
# Narvolen.so, and in the Windows package's copy (marked as the package
# marks it) Narvolen.dll, although this is Linux.
hint_of() {  # game directory: the first line LÖVE's error prints
  mkdir -p "$work/hint"
  HOME="$work/home" XDG_DATA_HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 LUA_CPATH="$work/nowhere/?.so" \
    xvfb-run -a -s "-screen 0 1024x768x24" love "$1" --test "$work/hint" > "$work/love.log" 2>&1 \
    && { echo "love $1 ran without the module"; exit 1; }
  sed -n 's/^Narvolen example: //p' "$work/love.log" | head -1
}
mkdir "$work/linux" "$work/windows"
cp "$source_dir"/examples/love/*.lua "$work/linux/"
cp "$source_dir"/examples/love/*.lua "$work/windows/"
sed -f "$source_dir/packaging/windows/love-example.sed" "$source_dir/examples/love/main.lua" > "$work/windows/main.lua"
for game in linux:Narvolen.so windows:Narvolen.dll; do
  said=$(hint_of "$work/${game%%:*}")
  [[ $said == "${game#*:} was not found: put it beside this main.lua"* ]] \
    || { echo "the ${game%%:*} copy's hint: '$said'"; cat "$work/love.log"; exit 1; }
done
echo "1 passed, 0 failed"
