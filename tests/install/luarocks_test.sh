#!/usr/bin/env bash
# scripts/luarocks-make.sh in a copy of the source tree into a temporary tree, then the
# module required from that tree with lua5.1 and the tool run from its bin/.
#   luarocks_test.sh SOURCE_DIR FIXTURE_JPEG
set -euo pipefail
source_dir=$1 jpeg=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, so the build directory luarocks makes stays out of the checkout.
mkdir "$work/src" "$work/home"
tar -C "$source_dir" --exclude='./build*' --exclude=./out --exclude=./.git -cf - . | tar -C "$work/src" -xf -
HOME="$work/home" "$work/src/scripts/luarocks-make.sh" --lua-version 5.1 --tree "$work/tree" \
   > "$work/luarocks.log" 2>&1 || { cat "$work/luarocks.log"; exit 1; }

env -u LUA_CPATH -u LUA_PATH lua5.1 -e "
  package.cpath = '$work/tree/lib/lua/5.1/?.so'
  local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
  local src, dst = pixbuf.new(8, 8), pixbuf.new(8, 8)
  pixbuf.fill(src, 0xFF808080)
  assert(Narvolen.PolarConversion(src, dst, 8, 8, 1, 0) == pixbuf.light(dst))
  assert(pixbuf.equal(src, dst), 'amount 0 copies')
  assert(package.loaded.Narvolen == Narvolen and _G.Narvolen == Narvolen)
  print('Narvolen from the LuaRocks tree works')"
env -u LUA_CPATH -u LUA_PATH "$work/tree/bin/narvolen-warp" --inverse "$jpeg" "$work/out.png"
[[ -s "$work/out.png" ]]
echo "1 passed, 0 failed"
