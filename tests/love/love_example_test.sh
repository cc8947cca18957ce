#!/usr/bin/env bash
# The LÖVE example's own main.lua, run headless: LÖVE 11 in a virtual X
# server with Mesa's software OpenGL, in its test mode (a few frames, each
# warping anew, then the last warp's ImageData written out). The same call
# through the plain module must give the same words.
#   love_example_test.sh SOURCE_DIR MODULE_DIR
set -euo pipefail
source_dir=$1 module_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/out"

HOME="$work/home" XDG_DATA_HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 LUA_CPATH="$module_dir/?.so" \
  xvfb-run -a -s "-screen 0 1024x768x24" love "$source_dir/examples/love" --test "$work/out" \
  > "$work/love.log" 2>&1 || { echo "love failed:"; cat "$work/love.log"; exit 1; }
for f in source.png warped.png call.txt; do
  [[ -s "$work/out/$f" ]] || { echo "the example wrote no $f:"; cat "$work/love.log"; exit 1; }
done

env -u LUA_PATH LUA_CPATH="$module_dir/?.so" luajit -e "
  local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
  local call = io.open('$work/out/call.txt'):read('*l')
  local name, w, h, fit, amount = call:match('^(%a+) (%d+) (%d+) (%S+) (%S+)$')
  w, h, fit, amount = tonumber(w), tonumber(h), tonumber(fit), tonumber(amount)
  assert(name == 'PolarConversion' and fit == 0.75 and amount == 0.6, 'the last test frame: ' .. call)
  local source, sw, sh, channels = assert(pixbuf.load('$work/out/source.png'))
  local warped = assert(pixbuf.load('$work/out/warped.png'))
  -- LÖVE writes an opaque picture as RGB, which loads with alpha 255 as drawn.
  assert(sw == w and sh == h and channels >= 3, 'a colour source of the size called')
  local expected = pixbuf.new(w, h)
  Narvolen[name](source, expected, w, h, fit, amount)
  local same, at = pixbuf.equal(expected, warped)
  assert(same, 'the warp in LOVE differs from the plain call at word ' .. tostring(at))
  assert(not pixbuf.equal(source, warped), 'the warp changed the picture')
  print(string.format('LOVE warped %d x %d like the plain module (%s)', w, h, call))"
echo "1 passed, 0 failed"
