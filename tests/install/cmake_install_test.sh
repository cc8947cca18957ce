#!/usr/bin/env bash
# cmake --install of a finished build into two temporary prefixes in turn:
# the modules land in lib/lua/<version>, the tool in bin/, the editor
# definitions and manuals under share/, and the installed tool finds its
# modules with no LUA_CPATH set and prints the project's version.
#   cmake_install_test.sh BUILD_DIR LUA_VERSION INTERPRETER FIXTURE_JPEG PROJECT_VERSION
set -euo pipefail
build=$1 version=$2 interpreter=$3 jpeg=$4 project_version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two prefixes, one after the other, from the same build: each gets every
# file, and the second install writes nothing into the first.
cmake --install "$build" --prefix "$work/first" > /dev/null
listing=$(cd "$work/first" && find . | sort)
prefix=$work/second
cmake --install "$build" --prefix "$prefix" > /dev/null
[[ $(cd "$work/first" && find . | sort) == "$listing" ]] || { echo "the second install wrote into the first prefix"; exit 1; }
for f in "lib/lua/$version/Narvolen.so" "lib/lua/$version/pixbuf.so" bin/narvolen-warp share/man/man1/narvolen-warp.1 \
         share/narvolen/meta/Narvolen.lua share/narvolen/meta/pixbuf.lua share/doc/narvolen/cli.md share/doc/narvolen/api.md \
         "share/lua/$version/Narvolen/gpu.lua" "lib/lua/$version/narvolen_warp/tool.so" \
         "share/lua/$version/narvolen_warp/cli.lua"; do
  [[ -f "$prefix/$f" ]] || { echo "missing after install: $f"; exit 1; }
done
# The editor definitions are Lua files named as the modules: none where Lua
# looks for modules, where the Lua files are the GPU twin, Narvolen/gpu.lua,
# and the tool's own code, narvolen_warp/.
on_path() {
  find "$prefix/lib" "$prefix/share" -path "*/lua/*" -name "*.lua" ! -path "*/lua/$version/Narvolen/gpu.lua" \
    ! -path "*/lua/$version/narvolen_warp/*.lua"
}
if on_path | grep -q .; then
  echo "a Lua file on a Lua path:"; on_path; exit 1
fi
[[ -x "$prefix/bin/narvolen-warp" ]] || { echo "bin/narvolen-warp is not executable"; exit 1; }
# man finds the page under the prefix.
found=$(MANPATH="$prefix/share/man" man -w narvolen-warp)
[[ $found == "$prefix/share/man/man1/narvolen-warp.1" ]] || { echo "man -w narvolen-warp: '$found'"; exit 1; }

env -u LUA_CPATH -u LUA_PATH "$prefix/bin/narvolen-warp" --fit 0 "$jpeg" "$prefix/out.png"
# Batch mode starts the installed script again, once per file.
env -u LUA_CPATH -u LUA_PATH "$prefix/bin/narvolen-warp" -j 2 -o "$prefix/batch" "$jpeg" "$prefix/out.png" > /dev/null
[[ -s "$prefix/batch/rgb.jpg" && -s "$prefix/batch/out.png" ]] || { echo "batch mode did not write both files"; exit 1; }
said=$("$prefix/bin/narvolen-warp" --version)
[[ $said == "narvolen-warp $project_version" ]] || { echo "--version printed '$said', not 'narvolen-warp $project_version'"; exit 1; }
# Started through symbolic links (absolute, and relative from elsewhere), it
# still finds them.
mkdir -p "$prefix/links/deeper"
ln -s "$prefix/bin/narvolen-warp" "$prefix/links/absolute"
ln -s ../absolute "$prefix/links/deeper/relative"
for link in "$prefix/links/absolute" "$prefix/links/deeper/relative"; do
  env -u LUA_CPATH -u LUA_PATH "$link" --fit 0 "$jpeg" "$prefix/linked.png" > /dev/null
  cmp -s "$prefix/out.png" "$prefix/linked.png" || { echo "through $link: a different output"; exit 1; }
done
env -u LUA_CPATH -u LUA_PATH "$interpreter" -e "
  package.cpath = '$prefix/lib/lua/$version/?.so'
  local Narvolen, pixbuf = require 'Narvolen', require 'pixbuf'
  local image, w, h, channels = assert(pixbuf.load('$prefix/out.png'))
  assert(w == 24 and h == 16 and channels == 3, 'the tool wrote a 24 x 16 RGB PNG')
  assert(type(Narvolen.PolarConversion) == 'function' and type(Narvolen.PolarInversion) == 'function')
  print('installed module loads from ' .. '$prefix')"
echo "1 passed, 0 failed"
