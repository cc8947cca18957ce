#!/bin/sh
# Times narvolen-warp on a clip against FFmpeg transcoding it alone, with
# the same codec and settings (libx264's defaults, the sound copied), and
# the warp alone on one core. Prints the figures; times nothing as a test.
# The clip is made once: ten seconds of 1920 x 1080 at 30 frames a second
# (testsrc2 with a sine tone, H.264 and AAC), in out/bench/video/.
#   scripts/video_bench.sh [build directory] [rounds]
#   NARVOLEN_BENCH_CPU=N   the core the warp alone runs on (default 0)
# Each way of using FFmpeg also runs with no warp at all, to show what the
# way costs by itself: its libraries in the tool's process (a plain copy in
# place of the warp) and the ffmpeg program's pipes (a decoding ffmpeg
# writing raw RGBA into an encoding one, no tool between). The warped clip
# is harder to encode than the test chart: ffmpeg transcoding the tool's
# output shows the encoder's own share of that.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
rounds=${2:-3}
out=$root/out/bench/video
mkdir -p "$out"
cd "$out"

if [ ! -f "$build/narvolen_warp/video.so" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$out/configure.log"
  cmake --build "$build" -j4 --target Narvolen pixbuf narvolen_warp_tool narvolen_warp_video > "$out/build.log"
fi
build=$(cd "$build" && pwd)  # the rounds run in $out
export LUA_CPATH="$build/?.so;;"
[ -f clip.mp4 ] || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
  -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest clip.mp4

# The best wall time in seconds of a shell command over the rounds, each
# round running every way once in turn.
best() { sort -n "$1" | head -1; }
wall() {
  a=$(date +%s%N)
  sh -c "$2" > /dev/null 2>> "$out/errors.log"
  b=$(date +%s%N)
  echo "scale=3; ($b - $a) / 1000000000" | bc >> "$1"
}
rm -f ./*.times errors.log
# The tool's way with a plain copy in place of the warp (LuaJIT's memcpy):
# what the libraries in the tool's process cost by themselves.
cat > copy.lua <<'LUA'
local ffi, video = require "ffi", require "narvolen_warp.video"
local reader = assert(video.open(arg[1]))
local facts = reader:facts()
local writer = assert(video.create(arg[2], "mp4", reader))
local bytes = facts.width * facts.height * 4
while true do
  local pixels, time, duration = reader:read()
  if not pixels then break end
  ffi.copy(writer:buffer(), pixels, bytes)
  assert(writer:submit(time, duration))
end
assert(writer:finish())
LUA
warp="lua5.1 $root/bin/narvolen-warp --quiet"
i=0
while [ $i -lt "$rounds" ]; do
  wall ffmpeg.times "ffmpeg -nostdin -loglevel error -y -i clip.mp4 -c:v libx264 -c:a copy ffmpeg.mp4"
  wall tool.times "$warp clip.mp4 tool.mp4"
  wall copy.times "luajit $out/copy.lua clip.mp4 copy.mp4"
  wall again.times "ffmpeg -nostdin -loglevel error -y -i tool.mp4 -c:v libx264 -c:a copy again.mp4"
  wall pipes.times "ffmpeg -nostdin -loglevel error -i clip.mp4 -f rawvideo -pix_fmt rgba - | \
ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i - -i clip.mp4 \
-map 0:v -map 1:a -c:a copy -c:v libx264 -pix_fmt yuv420p pipes.mp4"
  i=$((i + 1))
done

cpu=${NARVOLEN_BENCH_CPU:-0}
alone=$(taskset -c "$cpu" lua5.1 -e '
  local video, Narvolen, tool = require "narvolen_warp.video", require "Narvolen", require "narvolen_warp.tool"
  local pixbuf = require "pixbuf"
  local reader = assert(video.open("clip.mp4"))
  local facts = reader:facts()
  local frame = reader:read()
  local source = pixbuf.fromstring(reader:pixels())
  reader:close()
  local destination = pixbuf.new(facts.width, facts.height)
  local best = math.huge
  for _ = 1, 3 do
    local start = tool.clock()
    for _ = 1, 100 do Narvolen.PolarConversion(source, destination, facts.width, facts.height, 1, 1) end
    best = math.min(best, (tool.clock() - start) / 100)
  end
  io.write(string.format("%.0f", 1 / best))')

f=$(best ffmpeg.times) t=$(best tool.times) c=$(best copy.times) p=$(best pipes.times) g=$(best again.times)
ratio() { echo "scale=3; $1 / $2" | bc; }
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; FFmpeg $(ffmpeg -version | sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p')"
echo "Clip: 10 s of 1920 x 1080 at 30 fps, H.264 + AAC; H.264 out with libx264's defaults, sound copied; best of $rounds"
printf '%-52s %8s %8s\n' "way" "wall s" "vs ffmpeg"
printf '%-52s %8s %8s\n' "ffmpeg transcoding alone" "$f" "1.00x"
printf '%-52s %8s %8s\n' "narvolen-warp clip.mp4 out.mp4" "$t" "$(ratio "$t" "$f")x"
printf '%-52s %8s %8s\n' "the tool's libraries, a copy for the warp" "$c" "$(ratio "$c" "$f")x"
printf '%-52s %8s %8s\n' "ffmpeg | ffmpeg through a pipe of RGBA (no warp)" "$p" "$(ratio "$p" "$f")x"
printf '%-52s %8s %8s\n' "ffmpeg transcoding narvolen-warp's output alone" "$g" "$(ratio "$g" "$f")x"
echo "The warp alone, 1920 x 1080, one core (CPU $cpu): $alone frames/s"
