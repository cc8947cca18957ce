#!/usr/bin/env bash
# Times the GPU twin's shaders (Narvolen/gpu.lua) against a copy shader
# under LÖVE 11 with Mesa's llvmpipe in a virtual X server, side by side in
# one run (bench/love), and prints Mesa's count of the operations of each
# shader (NIR, as MESA_GLSL=dump prints it after linking: ALU instructions,
# not counting moves, constants and loads, and the texel fetches).
#   scripts/gpu_bench.sh [--twin PATH]... [--size WxH] [--rounds N] [--draws N]
# LP_NUM_THREADS (default 3) sets llvmpipe's threads; NARVOLEN_BENCH_CPU
# (for example 4-7) pins the run with taskset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
[[ -n ${NARVOLEN_BENCH_CPU:-} ]] && pin=(taskset -c "$NARVOLEN_BENCH_CPU")
twins=()
for ((i = 1; i <= $#; i++)); do
  [[ ${!i} == --twin ]] && { j=$((i + 1)); twins+=("${!j}"); }
done
[[ ${#twins[@]} -eq 0 ]] && twins=("$root/Narvolen/gpu.lua")

love_run() {
  env HOME="$work" XDG_DATA_HOME="$work" LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS="${LP_NUM_THREADS:-3}" "$@" \
    2> >(grep -v 'ALSA lib\|^AL lib\|Could not open device' >&2)
}
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/Machine: /'
love_run "${pin[@]}" xvfb-run -a -s "-screen 0 1024x768x24" love "$root/bench/love" "$@"

echo
echo "| twin | shader | NIR ALU operations | texel fetches |"
echo "|---|---|---|---|"
for twin in "${twins[@]}"; do
  for kind in PolarConversion PolarInversion; do
    env HOME="$work" XDG_DATA_HOME="$work" LIBGL_ALWAYS_SOFTWARE=1 MESA_GLSL=dump MESA_SHADER_CACHE_DISABLE=true \
      GPU_LUA="$twin" KIND="$kind" xvfb-run -a -s "-screen 0 1024x768x24" love "$root/bench/love" --dump \
      > "$work/dump.txt" 2>&1 || true
    # The last fragment shader that reads narvolenSource is the linked one.
    awk -v twin="$twin" -v kind="$kind" '
      /^shader: MESA_SHADER_FRAGMENT/ { fragment = 1; reads = 0 }
      /^shader: MESA_SHADER_VERTEX/ { fragment = 0 }
      fragment && /^decl_var .*narvolenSource/ { reads = 1 }
      fragment && /^impl main/ { inside = 1; ops = 0; fetches = 0; next }
      inside && /^}/ { inside = 0; if (reads) { last_ops = ops; last_fetches = fetches } }
      inside && /^\t*vec[0-9]+ 32 ssa_[0-9]+ = / {
        op = $5; sub(/^\([a-z0-9]*\)/, "", op)
        if (op == "tex" || op == "txf") fetches++
        else if (op !~ /^(load_const|deref_var|intrinsic|phi|undefined|vec[234]|mov)$/) ops++
      }
      END { printf "| %s | %s | %d | %d |\n", twin, kind, last_ops, last_fetches }
' "$work/dump.txt"
  done
done
