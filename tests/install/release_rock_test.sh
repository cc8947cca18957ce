#!/usr/bin/env bash
# A release as a LuaRocks user installs it: scripts/release.sh in a fresh
# clone of HEAD (with no ../shared beside it and NARVOLEN_THIRD_PARTY unset,
# so no Windows or macOS zip), then
# `luarocks install` of the .src.rock alone, from an empty directory, with no
# server to fall back on and no Lua paths set. The modules must load from
# that tree in lua5.1 and luajit, and the installed tool must warp a picture
# as the installed module does.
#   release_rock_test.sh SOURCE_DIR FIXTURE_JPEG
set -euo pipefail
source_dir=$1 jpeg=$2
# shellcheck source=tests/install/source_releases.sh
. "$(dirname "$0")/source_releases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/empty"

git clone -q "$source_dir" "$work/narvolen"
env -u NARVOLEN_THIRD_PARTY "$work/narvolen/scripts/release.sh" > "$work/release.log" 2>&1 || { cat "$work/release.log"; exit 1; }
grep -q "^scripts/release.sh: no Windows zip and no macOS zip, which need these source releases" "$work/release.log" \
  || { echo "no note on the skipped Windows and macOS zips:"; cat "$work/release.log"; exit 1; }
log=$(cat "$work/release.log")
for release in "${all_releases[@]}"; do expect_release_line "$log" "$release"; done
version=$(sed -n 's/^project(Narvolen VERSION \([^ ]*\).*/\1/p' "$work/narvolen/CMakeLists.txt")
name=narvolen-$version dist=$work/narvolen/dist

# The tarball: HEAD under one directory; the rockspec names it, with its MD5;
# the rock: those two files side by side.
tar -tzf "$dist/$name.tar.gz" > "$work/tarball.txt"
if grep -v "^$name/" "$work/tarball.txt"; then echo "^ outside $name/ in the tarball"; exit 1; fi
grep -qx "$name/CMakeLists.txt" "$work/tarball.txt" && grep -qx "$name/LICENSE" "$work/tarball.txt" \
  || { echo "the tarball lacks CMakeLists.txt or LICENSE"; exit 1; }
md5=$(md5sum "$dist/$name.tar.gz" | cut -d' ' -f1)
for want in "version = \"$version-1\"" "md5 = \"$md5\"" "dir = \"$name\"" "url = \"https://.*/$name.tar.gz\""; do
  grep -q "^ *$want,\?$" "$dist/$name-1.rockspec" || { echo "the rockspec lacks '$want':"; cat "$dist/$name-1.rockspec"; exit 1; }
done
[[ $(unzip -Z1 "$dist/$name-1.src.rock" | sort | tr '\n' ' ') == "$name-1.rockspec $name.tar.gz " ]] \
  || { echo "the .src.rock holds:"; unzip -l "$dist/$name-1.src.rock"; exit 1; }

(cd "$work/empty" && env -u LUA_PATH -u LUA_CPATH HOME="$work/home" \
   luarocks --lua-version 5.1 install "$dist/$name-1.src.rock" --tree "$work/tree" --only-server "$work/no-server") \
   > "$work/luarocks.log" 2>&1 || { cat "$work/luarocks.log"; exit 1; }

# As a user would: the tree's paths from luarocks path, ahead of the system's.
eval "$(HOME="$work/home" luarocks --lua-version 5.1 path --tree "$work/tree")"
env -u LUA_PATH -u LUA_CPATH "$work/tree/bin/narvolen-warp" "$jpeg" "$work/disc.png" > /dev/null
for interpreter in lua5.1 luajit; do
  "$interpreter" -e "
    local tree = '$work/tree/'
    local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
    -- Lua 5.1 has no package.searchpath: the same search written out.
    local searchpath = package.searchpath or function(name, path)
      for template in path:gmatch('[^;]+') do
        local file = template:gsub('%?', name)
        local handle = io.open(file)
        if handle then handle:close() return file end
      end
    end
    local maps = io.open('/proc/self/maps'):read('*a')
    for _, name in ipairs { 'Narvolen', 'pixbuf' } do
      local file = searchpath(name, package.cpath)
      assert(file and file:sub(1, #tree) == tree, name .. ' is found at ' .. tostring(file) .. ', not in ' .. tree)
      assert(maps:find(file, 1, true), name .. ': ' .. file .. ' is not the file loaded')
    end
    local source, w, h = assert(pixbuf.load('$jpeg'))
    local disc = assert(pixbuf.load('$work/disc.png'))
    local warped = pixbuf.new(w, h)
    Narvolen.PolarConversion(source, warped, w, h, 1, 1)
    -- The tool writes RGB, as the picture is: so are the words compared.
    assert(pixbuf.save_png(warped, w, h, '$work/expected.png', 3))
    local expected = assert(pixbuf.load('$work/expected.png'))
    assert(pixbuf.equal(disc, expected), 'the installed tool and module warp alike')
    print('the release rock loads from its tree in ' .. (jit and jit.version or _VERSION))"
done
echo "1 passed, 0 failed"
