#!/usr/bin/env bash
# Plain `luarocks make` in a copy of the source tree, for one Lua version,
# into a temporary tree; then the modules required from that tree by that
# version's interpreter and the tool run from the tree's bin/, which knows
# the project's version; then a second make into another tree.
#   luarocks_test.sh SOURCE_DIR LUA_VERSION FIXTURE_JPEG PROJECT_VERSION
set -euo pipefail
source_dir=$1 version=$2 jpeg=$3 project_version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, so the build directory luarocks makes stays out of the checkout.
mkdir "$work/src" "$work/home"
tar -C "$source_dir" --exclude='./build*' --exclude=./out --exclude=./.git -cf - . | tar -C "$work/src" -xf -

# A C library LuaRocks cannot find is named in LuaRocks' own words, before
# any build: here libpng, its header hidden by PNG_INCDIR.
if (cd "$work/src" && HOME="$work/home" luarocks make --lua-version "$version" --tree "$work/hidden" \
      PNG_INCDIR="$work/nowhere") > "$work/hidden.log" 2>&1; then
  echo "luarocks make succeeded without png.h:"; cat "$work/hidden.log"; exit 1
fi
for line in "Error: Could not find header file for PNG" "  No file png.h in $work/nowhere" \
            "You may have to install PNG in your system and/or pass PNG_DIR or PNG_INCDIR to the luarocks command."; do
  grep -qxF "$line" "$work/hidden.log" || { echo "LuaRocks did not say '$line':"; cat "$work/hidden.log"; exit 1; }
done
if grep -q "cmake" "$work/hidden.log"; then echo "CMake ran without png.h:"; cat "$work/hidden.log"; exit 1; fi
sed -n 's/^/  LuaRocks: /; /Could not find/p' "$work/hidden.log"
(cd "$work/src" && HOME="$work/home" luarocks make --lua-version "$version" --tree "$work/tree") \
   > "$work/luarocks.log" 2>&1 || { cat "$work/luarocks.log"; exit 1; }
# The rock itself is built, and nothing made only for tests or the benchmark.
grep -q "Built target Narvolen$" "$work/luarocks.log" || { cat "$work/luarocks.log"; exit 1; }
if grep -q "Built target \(narvolen_static\|narvolen_unit_tests\|narvolen_bench\)" "$work/luarocks.log"; then
  echo "luarocks make built a test or the benchmark:"; cat "$work/luarocks.log"; exit 1
fi

env -u LUA_CPATH -u LUA_PATH "lua$version" -e "
  package.cpath = '$work/tree/lib/lua/$version/?.so'
  local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
  local src, dst = pixbuf.new(8, 8), pixbuf.new(8, 8)
  pixbuf.fill(src, 0xFF808080)
  assert(Narvolen.PolarConversion(src, dst, 8, 8, 1, 0) == pixbuf.light(dst))
  assert(pixbuf.equal(src, dst), 'amount 0 copies')
  assert(package.loaded.Narvolen == Narvolen and _G.Narvolen == Narvolen)
  print('Narvolen from the LuaRocks tree works in ' .. _VERSION)"
env -u LUA_CPATH -u LUA_PATH "$work/tree/bin/narvolen-warp" --inverse "$jpeg" "$work/out.png"
[[ -s "$work/out.png" ]]
# Batch mode starts the installed script again, once per file.
env -u LUA_CPATH -u LUA_PATH "$work/tree/bin/narvolen-warp" -j 2 -o "$work/batch" "$jpeg" "$work/out.png" > /dev/null
[[ -s "$work/batch/rgb.jpg" && -s "$work/batch/out.png" ]] || { echo "batch mode did not write both files"; exit 1; }
# A second make from the same checkout, into another tree, installs there
# and writes nothing into the first (the build directory is the same).
listing=$(cd "$work/tree" && find . ! -name manifest | sort)
(cd "$work/src" && HOME="$work/home" luarocks make --lua-version "$version" --tree "$work/tree2") \
   > "$work/luarocks2.log" 2>&1 || { cat "$work/luarocks2.log"; exit 1; }
[[ $(cd "$work/tree" && find . ! -name manifest | sort) == "$listing" ]] || {
  echo "the second luarocks make wrote into the first tree:"; diff <(echo "$listing") <(cd "$work/tree" && find . ! -name manifest | sort); exit 1; }
# In each tree: the editor definitions, manuals and manual page in the
# rock's own directory, off every Lua path.
for tree in "$work/tree" "$work/tree2"; do
  rock=$(HOME="$work/home" luarocks show --lua-version "$version" --rock-dir narvolen --tree "$tree")
  for f in share/narvolen/meta/Narvolen.lua share/narvolen/meta/pixbuf.lua share/doc/narvolen/cli.md \
           share/man/man1/narvolen-warp.1; do
    [[ -s $rock/$f ]] || { echo "luarocks make installed no $rock/$f"; exit 1; }
  done
  # The Lua files on a Lua path are the GPU twin and the tool's own code.
  [[ -s $tree/share/lua/$version/Narvolen/gpu.lua ]] || { echo "luarocks make installed no Narvolen/gpu.lua in $tree"; exit 1; }
  [[ -s $tree/share/lua/$version/narvolen_warp/cli.lua ]] || { echo "luarocks make installed no narvolen_warp/ in $tree"; exit 1; }
  if find "$tree/lib/lua" "$tree/share/lua" -name "*.lua" ! -path "*/Narvolen/gpu.lua" ! -path "*/narvolen_warp/*.lua" \
       2>/dev/null | grep -q .; then
    echo "a Lua file on a Lua path:"; find "$tree/lib/lua" "$tree/share/lua" -name "*.lua"; exit 1
  fi
  [[ -x $tree/bin/narvolen-warp ]] || { echo "no $tree/bin/narvolen-warp"; exit 1; }
done
# The README's command for the manual page of a LuaRocks install.
page=$(HOME="$work/home" MANPAGER=cat man "$(HOME="$work/home" luarocks show --lua-version "$version" --rock-dir narvolen \
         --tree "$work/tree")/share/man/man1/narvolen-warp.1" 2>&1)
[[ $page == *"NARVOLEN-WARP(1)"* ]] || { echo "man read no page from the rock: $page"; exit 1; }
said=$("$work/tree/bin/narvolen-warp" --version)
[[ $said == "narvolen-warp $project_version" ]] || { echo "--version printed '$said', not 'narvolen-warp $project_version'"; exit 1; }
echo "1 passed, 0 failed"
