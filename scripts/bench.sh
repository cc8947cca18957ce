#!/bin/sh
# Builds Narvolen in Release and runs its benchmark: both Lua functions through
# the real module on every code path, the reference, OpenCV's warpPolar and
# remap and the floor, in alternating rounds. Writes out/bench/perf.md (the tables),
# perf.dat and perf.png (the chart); with --update-docs first, docs/perf.*
# instead, the figures the documents show. NARVOLEN_BENCH_CPU=N pins the
# benchmark (not the build) to CPU N, as the documents' figures were taken.
# Usage: scripts/bench.sh [--update-docs] [build directory] [benchmark flags, for example
#   --narvolen_baseline_dir=DIR (a directory holding an earlier Narvolen.so, to
#   time before and after in one run; --narvolen_baseline_path=NAME runs it on
#   that path) or --narvolen_rounds=5]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/out/bench
if [ "${1:-}" = "--update-docs" ]; then
  out=$root/docs
  shift
fi
mkdir -p "$out"
build=${1:-"$root/build-bench"}
[ $# -gt 0 ] && shift

# Debian packages the benchmark needs; installed only when missing.
need=""
for package in cmake g++ pkg-config liblua5.1-0-dev libsleef-dev libhwy-dev libbenchmark-dev libopencv-dev gnuplot-nox; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || need="$need $package"
done
if [ -n "$need" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  # shellcheck disable=SC2086
  $sudo apt-get install -y --no-install-recommends $need
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNARVOLEN_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target narvolen_bench
pin=""
[ -n "${NARVOLEN_BENCH_CPU:-}" ] && pin="taskset -c $NARVOLEN_BENCH_CPU"
$pin "$build/bench/narvolen_bench" --narvolen_out="$out" "$@"

machine=$(sed -n '1s/^Machine: //p' "$out/perf.md")
gnuplot <<GNUPLOT
set terminal pngcairo size 1100,600 noenhanced font ",10"
set output "$out/perf.png"
set title "Milliseconds per call, frameFit 1, amount 1 (lower is better; log scale)\n$machine"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel "ms per call"
set xtics rotate by -30
set key top left
# Headroom above the tallest bar, so that the key covers none.
set offsets 0, 0, graph 0.2, 0
set grid ytics
plot "$out/perf.dat" using 2:xtic(1) title "Narvolen reference (planes, scalar)", \
     "" using 4 title "Narvolen fast (one thread)", \
     "" using 5 title "OpenCV warpPolar, 1 thread", \
     "" using 6 title "OpenCV warpPolar, 1 thread, glibc heap defaults", \
     "" using 7 title "floor (read the source, write the destination)"
GNUPLOT
echo "wrote $out/perf.md and $out/perf.png"
