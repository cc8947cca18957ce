#!/usr/bin/env bash
# The gallery drawn anew from this build must be the committed one, byte for
# byte: scripts/gallery.sh over unchanged code leaves the tree clean.
#   gallery_test.sh SOURCE_DIR MODULE_DIR INTERPRETER
set -euo pipefail
source_dir=$1 module_dir=$2 interpreter=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u LUA_PATH "$interpreter" "$source_dir/examples/gallery.lua" "$work" "$module_dir" > /dev/null
drawn=$(cd "$work" && ls) committed=$(cd "$source_dir/docs/gallery" && ls)
[[ $drawn == "$committed" ]] || { echo "drawn: $drawn"; echo "committed: $committed"; exit 1; }
for f in $drawn; do
  cmp "$work/$f" "$source_dir/docs/gallery/$f" || { echo "docs/gallery/$f differs from a fresh drawing"; exit 1; }
done
echo "$(echo "$drawn" | wc -w) pictures as committed; 1 passed, 0 failed"
