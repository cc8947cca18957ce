#!/usr/bin/env bash
# The manual page narvolen-warp(1): mandoc finds nothing to warn about in
# its mdoc, it names every option that --help names, and the version it
# quotes is the project's.
#   man_page_test.sh SOURCE_DIR INTERPRETER PROJECT_VERSION
set -euo pipefail
source_dir=$1 interpreter=$2 version=$3
page=$source_dir/bin/narvolen-warp.1
mandoc -Tlint -Wwarning "$page" || { echo "mandoc -Tlint warns about $page"; exit 1; }
text=$(mandoc -Tascii "$page" | col -b)

# The options of --help: the words starting with '-' in its option column.
help=$(env -u LUA_CPATH "$interpreter" "$source_dir/bin/narvolen-warp" --help)
options=$(sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' <<< "$help" | tr -d ',' | tr ' ' '\n' | grep '^-')
[[ $(wc -l <<< "$options") -ge 10 ]] || { echo "too few options found in --help:"; echo "$help"; exit 1; }
for option in $options; do
  grep -q -- "\(^\|[^-a-z]\)$option\([^-a-z]\|$\)" <<< "$text" || { echo "the man page does not name $option"; exit 1; }
done
grep -q "\"narvolen-warp $version\"" <<< "$text" || { echo "the man page quotes no 'narvolen-warp $version'"; exit 1; }
echo "$(wc -w <<< "$options") options of --help named; 1 passed, 0 failed"
