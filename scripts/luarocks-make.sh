#!/bin/sh
# luarocks make of this checkout: installs Narvolen.so, pixbuf.so and
# narvolen-warp into a LuaRocks tree. Options go to luarocks make as they
# stand, e.g. --local, --tree DIR, --lua-version 5.1.
# LuaRocks takes a description only from a file whose name ends in its own
# suffix, so a copy of packaging/narvolen.rock goes to a temporary directory
# under that name; the build itself runs in the checkout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
description="$work/narvolen-scm-1.rockspec"
cp "$root/packaging/narvolen.rock" "$description"
cd "$root"
luarocks make "$description" "$@"
