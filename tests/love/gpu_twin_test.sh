#!/usr/bin/env bash
# Narvolen.gpu against the module under LÖVE 11 in a virtual X server with
# Mesa's software OpenGL: the test game tests/love/gpu warps every case
# both ways and compares the words, on three GL implementations, each
# confirmed by the renderer LÖVE reports: llvmpipe on desktop OpenGL,
# llvmpipe on OpenGL ES, and softpipe (on the small sizes: it interprets
# every pixel). The bound it holds the twin to is the one docs/api.md
# states, read from that document's table.
#   gpu_twin_test.sh SOURCE_DIR MODULE_DIR
set -euo pipefail
source_dir=$1 module_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bound_of() {  # the cell of docs/api.md's bound table row that starts with $1
  sed -n "s/^| $1 | \(.*\) |\$/\1/p" "$source_dir/docs/api.md"
}
per_case=$(bound_of "words differing in a case, at most")
largest=$(bound_of "largest byte difference")
base=$(sed -n 's/^\([0-9]*\) + (width + height) \/ \([0-9]*\)$/\1/p' <<< "$per_case")
per=$(sed -n 's/^\([0-9]*\) + (width + height) \/ \([0-9]*\)$/\2/p' <<< "$per_case")
[[ -n $base && -n $per && $largest =~ ^[0-9]+$ ]] \
  || { echo "docs/api.md states no bound for the GPU twin (its table of two rows)"; exit 1; }
echo "bound: at most $base + (width + height) / $per words differing in a case, no byte more than $largest off"

run_love() {  # environment settings, then the game's arguments after --
  local settings=()
  while [[ $1 != -- ]]; do settings+=("$1"); shift; done
  shift
  env HOME="$work" XDG_DATA_HOME="$work" LIBGL_ALWAYS_SOFTWARE=1 \
    LUA_CPATH="$module_dir/?.so" LUA_PATH="$source_dir/?.lua" "${settings[@]}" \
    xvfb-run -a -s "-screen 0 1024x768x24" love "$source_dir/tests/love/gpu" "$@"
}
bound=(--bound "$base" "$per" "$largest")
echo "== llvmpipe, desktop OpenGL"
run_love -- "${bound[@]}" --renderer OpenGL llvmpipe --broken
echo "== llvmpipe, OpenGL ES"
run_love LOVE_GRAPHICS_USE_OPENGLES=1 -- "${bound[@]}" --renderer "OpenGL ES" llvmpipe --broken
echo "== softpipe, desktop OpenGL"
run_love GALLIUM_DRIVER=softpipe -- "${bound[@]}" --renderer OpenGL softpipe --sizes 1x1,2x2,3x5,64x48 --broken
# Mesa offering only OpenGL 2.1, as an old GPU would.
echo "== llvmpipe, OpenGL 2.1"
run_love MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120 -- --no-glsl3
