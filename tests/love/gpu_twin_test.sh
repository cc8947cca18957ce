#!/usr/bin/env bash
# Narvolen.gpu against the module under LÖVE 11 in a virtual X server with
# Mesa's software OpenGL: the test game tests/love/gpu warps every case
# both ways and compares the words. The bound it holds the twin to is the
# one docs/api.md states, read from that document's table.
#   gpu_twin_test.sh SOURCE_DIR MODULE_DIR
set -euo pipefail
source_dir=$1 module_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bound_of() {  # the figure in docs/api.md's bound table row that starts with $1
  sed -n "s/^| $1 | \([0-9.]*\)[ %]*|\$/\1/p" "$source_dir/docs/api.md"
}
identical=$(bound_of "identical words, from 64 x 48 up")
within1=$(bound_of "words with every byte within one level, from 64 x 48 up")
largest=$(bound_of "largest byte difference, every size")
[[ -n $identical && -n $within1 && -n $largest ]] \
  || { echo "docs/api.md states no bound for the GPU twin (its table of three rows)"; exit 1; }
echo "bound: identical >= $identical %, within one level >= $within1 %, largest difference <= $largest"

run_love() {
  env HOME="$work" XDG_DATA_HOME="$work" LIBGL_ALWAYS_SOFTWARE=1 \
    LUA_CPATH="$module_dir/?.so" LUA_PATH="$source_dir/?.lua" "$@" \
    xvfb-run -a -s "-screen 0 1024x768x24" love "$source_dir/tests/love/gpu" "${love_args[@]}"
}
love_args=(--bound "$identical" "$within1" "$largest")
run_love
# Mesa offering only OpenGL 2.1, as an old GPU would.
love_args=(--no-glsl3)
run_love MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120
