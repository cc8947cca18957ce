-- narvolen-warp on clips that this test makes with the ffmpeg program
-- (testsrc2 pictures with a sine tone, a second or two, small and odd
-- sizes): what a clip keeps, the pixels against the module's own warp of
-- the decoded input, the animated amount, a phone's rotation, GIF in and
-- out, every stop, and each bad input refused with one line and nothing
-- written. Under the interpreter running this test.
--   NARVOLEN_WARP   the script to run (default ../../bin/narvolen-warp)
local T = require "harness"
local Narvolen = require "Narvolen"
local pixbuf = require "pixbuf"
local video = require "narvolen_warp.video"

local quote, capture = T.quote, T.capture

local tool = T.warpTool()
local dir = tool.dir

local function path(name) return dir .. "/" .. name end

local function warp(args, setup)
  return T.run(string.format("cd %s && %s %s %s", quote(dir), setup or "", tool.command, args), dir)
end

local function ffmpeg(args)
  local status, _, stderr = T.run("cd " .. quote(dir) .. " && ffmpeg -nostdin -loglevel error -y " .. args, dir)
  T.check(status == 0, "ffmpeg " .. args .. ": " .. tostring(stderr))
end

-- The clips, each made once.
local TONE = "-f lavfi -i sine=frequency=440:duration=%d"
ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 " .. TONE:format(2) ..
       " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest a.mp4")
-- 321 x 241 losslessly (testsrc2 itself makes even sizes only), Opus sound.
ffmpeg("-f lavfi -i testsrc2=size=322x242:rate=25:duration=1 " .. TONE:format(1) ..
       " -vf format=yuv444p,crop=321:241:0:0 -c:v ffv1 -c:a libopus -shortest odd.mkv")
-- Every third frame dropped: intervals of 40 and 80 ms.
ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 " .. TONE:format(2) ..
       " -vf 'select=mod(n\\,3)' -fps_mode vfr -c:v libx264 -c:a aac -shortest vfr.mkv")
ffmpeg("-i a.mp4 -c copy -metadata:s:v:0 rotate=90 turned.mp4")
ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 anim.gif")
ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -vf scale=out_range=full -pix_fmt yuv420p " ..
       "-color_range pc full.mp4")

-- What ffprobe says of a file: the format's duration and, for each stream
-- in order, its type, codec and the packets it holds.
local function probe(file)
  local text = capture("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets" ..
                       " -show_entries format=duration -of compact=p=0 " .. quote(path(file)))
  local facts = { streams = {} }
  for line in text:gmatch("[^\n]+") do
    local entries = {}
    for key, value in line:gmatch("([%w_]+)=([^|]*)") do entries[key] = value end
    if entries.codec_type then facts.streams[#facts.streams + 1] = entries end
    if entries.duration then facts.duration = tonumber(entries.duration) end
  end
  return facts
end

-- Every frame of a clip as narvolen_video decodes it: { width, height,
-- times (seconds), pixels (strings) }.
local function decode(file)
  local reader = assert(video.open(path(file)))
  local facts = reader:facts()
  local clip = { width = facts.width, height = facts.height, times = {}, pixels = {}, facts = facts }
  while true do
    local frame, time = reader:read()
    T.check(frame ~= nil, tostring(time))
    if not frame then break end
    clip.times[#clip.times + 1] = time * facts.unit
    clip.pixels[#clip.pixels + 1] = reader:pixels()
  end
  reader:close()
  return clip
end

-- The module's warp of an RGBA string, as a string.
local function warped(pixels, w, h, fit, amount, inverse)
  local source = pixbuf.fromstring(pixels)
  local destination = pixbuf.new(w, h)
  Narvolen[inverse and "PolarInversion" or "PolarConversion"](source, destination, w, h, fit, amount)
  return pixbuf.tostring(destination)
end

-- Peak signal-to-noise ratio of red, green and blue as shown over black
-- (weighed by alpha: a transparent pixel's colour is no colour), in dB.
local function psnr(a, b)
  T.equal(#a, #b, "frame sizes")
  local sum, byte = 0, string.byte
  for i = 1, #a, 4 do
    local r1, g1, b1, a1 = byte(a, i, i + 3)
    local r2, g2, b2, a2 = byte(b, i, i + 3)
    a1, a2 = a1 / 255, a2 / 255
    sum = sum + (r1 * a1 - r2 * a2) ^ 2 + (g1 * a1 - g2 * a2) ^ 2 + (b1 * a1 - b2 * a2) ^ 2
  end
  if sum == 0 then return math.huge end
  return 10 * math.log(255 ^ 2 / (sum / (#a / 4 * 3))) / math.log(10)
end

-- A w x h frame turned a quarter counter-clockwise (h x w).
local function turnedLeft(pixels, w, h)
  local rows = {}
  for y = 0, w - 1 do
    local row = {}
    for x = 0, h - 1 do
      local at = (x * w + (w - 1 - y)) * 4 + 1
      row[x + 1] = pixels:sub(at, at + 3)
    end
    rows[y + 1] = table.concat(row)
  end
  return table.concat(rows)
end

local function close(a, b, within) return math.abs(a - b) <= within end

T.test("a clip keeps its frames, their times, its duration and its sound", function()
  local cases = {
    -- input, output, size written, the output's streams
    { "a.mp4", "a-out.mp4", "320x240", { "h264", "aac" } },
    { "a.mp4", "a-out.mov", "320x240", { "h264", "aac" } },
    { "vfr.mkv", "vfr-out.mkv", "320x240", { "h264", "aac" } },
    { "vfr.mkv", "vfr-out.mp4", "320x240", { "h264", "aac" } },
    { "odd.mkv", "odd-out.webm", "321x241", { "vp9", "opus" } },
    -- libx264's 4:2:0 takes even sizes: one column and row of black added
    { "odd.mkv", "odd-out.mp4", "322x242", { "h264", "opus" } },
  }
  for _, case in ipairs(cases) do
    local input, output, size, codecs = case[1], case[2], case[3], case[4]
    local status, stdout, stderr = warp("--amount 0.5 " .. input .. " " .. output)
    T.equal(status, 0, output .. ": " .. stderr)
    T.check(stdout:find(output, 1, true), output .. ": summary " .. stdout)
    local source, result = decode(input), decode(output)
    T.equal(result.width .. "x" .. result.height, size, output .. ": size")
    T.equal(#result.times, #source.times, output .. ": frames")
    -- The times from the first frame's on, to the millisecond of the
    -- coarsest time base (Matroska's); the first within the few
    -- milliseconds that an Opus stream's start may shift every stream by.
    T.check(close(result.times[1], source.times[1], 0.02), output .. ": the first frame's time")
    for i, t in ipairs(source.times) do
      local want, got = t - source.times[1], result.times[i] - result.times[1]
      T.check(close(got, want, 0.0015), string.format("%s: frame %d at %.4f s, not %.4f s", output, i, got, want))
    end
    local before, after = probe(input), probe(output)
    T.check(close(after.duration, before.duration, 0.05),
            string.format("%s: %.3f s long, not %.3f s", output, after.duration, before.duration))
    T.equal(#after.streams, #codecs, output .. ": streams")
    for i, codec in ipairs(codecs) do T.equal(after.streams[i].codec_name, codec, output .. ": stream " .. i) end
    T.equal(after.streams[2].nb_read_packets, before.streams[2].nb_read_packets, output .. ": audio packets")
  end
end)

-- The least PSNR of an output frame against the module's warp of the
-- decoded input frame, for each codec at its defaults: a few dB below the
-- least measured (docs/cli.md gives the figures).
local BOUNDS = { mp4 = 23, webm = 22.5, gif = 33 }
-- The same for a frame copied (amount 0), as the codec keeps it.
local COPY_BOUND = 33

T.test("each frame is the module's warp of the decoded input frame, within the codec's loss", function()
  for _, case in ipairs({ { "a.mp4", "mp4", "" }, { "a.mp4", "webm", "--inverse --fit 0 " },
                          { "anim.gif", "gif", "" }, { "full.mp4", "mp4", "" } }) do
    local input, ending, options = case[1], case[2], case[3]
    local output = "pixels-" .. input:gsub("%.", "-") .. "." .. ending
    local status, _, stderr = warp(options .. input .. " " .. output)
    T.equal(status, 0, output .. ": " .. stderr)
    local source, result = decode(input), decode(output)
    local w, h, least = source.width, source.height, math.huge
    for i = 1, #source.pixels, 5 do
      local want = warped(source.pixels[i], w, h, options:find("fit 0") and 0 or 1, 1, options:find("inverse"))
      least = math.min(least, psnr(result.pixels[i], want))
    end
    print(string.format("%s: least PSNR %.1f dB", output, least))
    T.check(least >= BOUNDS[ending], string.format("%s: PSNR %.1f dB below %g", output, least, BOUNDS[ending]))
  end
end)

T.test("--amount 0:1 copies the first frame and fully warps the last, linear in the timestamps", function()
  local status, _, stderr = warp("--amount 0:1 vfr.mkv animated.mkv")
  T.equal(status, 0, stderr)
  local source, result = decode("vfr.mkv"), decode("animated.mkv")
  local w, h, n = source.width, source.height, #source.pixels
  local first, last = source.times[1], source.times[n]
  local copy = psnr(result.pixels[1], source.pixels[1])
  local full = psnr(result.pixels[n], warped(source.pixels[n], w, h, 1, 1))
  T.check(copy >= COPY_BOUND, string.format("first frame: PSNR %.1f dB against the input", copy))
  T.check(full >= BOUNDS.mp4, string.format("last frame: PSNR %.1f dB against the full warp", full))
  -- A frame whose share of the time differs most from its share of the
  -- count: nearer the amount of its time than that of its place.
  local k, gap = 2, 0
  for i = 2, n - 1 do
    local d = math.abs((source.times[i] - first) / (last - first) - (i - 1) / (n - 1))
    if d > gap then k, gap = i, d end
  end
  local byTime = psnr(result.pixels[k], warped(source.pixels[k], w, h, 1, (source.times[k] - first) / (last - first)))
  local byCount = psnr(result.pixels[k], warped(source.pixels[k], w, h, 1, (k - 1) / (n - 1)))
  T.check(byTime > byCount, string.format("frame %d: %.1f dB by time, %.1f dB by count", k, byTime, byCount))
end)

T.test("a phone's rotation is applied, and the output is upright without it", function()
  local status, _, stderr = warp("--amount 0 turned.mp4 upright.mp4")
  T.equal(status, 0, stderr)
  local source, result = decode("a.mp4"), decode("upright.mp4")
  T.equal(result.width .. "x" .. result.height, "240x320", "the turned size")
  T.equal(result.facts.turn, 0, "no rotation left in the output")
  local likeness = psnr(result.pixels[1], turnedLeft(source.pixels[1], source.width, source.height))
  T.check(likeness >= COPY_BOUND, string.format("PSNR %.1f dB against the turned input", likeness))
end)

T.test("GIF in and out, and a GIF says the sound is not kept", function()
  local status, _, stderr = warp("a.mp4 sound.gif")
  T.equal(status, 0, stderr)
  T.check(stderr:find("sound.gif: GIF has no sound", 1, true), "the note, got " .. stderr)
  local source, result = decode("a.mp4"), decode("sound.gif")
  T.equal(#result.times, #source.times, "frames")
  T.equal(#probe("sound.gif").streams, 1, "streams of the GIF")
  status, _, stderr = warp("anim.gif anim-out.mp4")
  T.equal(status, 0, stderr)
  T.equal(#decode("anim-out.mp4").times, 10, "frames of the clip from a GIF")
end)

T.test("a batch takes pictures and clips together, each into its own kind of file", function()
  local buf = pixbuf.new(16, 12)
  pixbuf.random(buf, 5)
  assert(pixbuf.save_png(buf, 16, 12, path("still.png"), 4))
  local status, stdout, stderr = warp("-j 2 -o mixed still.png a.mp4 anim.gif")
  T.equal(status, 0, stderr)
  T.check(stdout:find("3 of 3 files written", 1, true), "the summary, got " .. stdout)
  T.equal(T.listing(path("mixed")), "a.mp4 anim.gif still.png", "the outputs")
  T.equal(#decode("mixed/a.mp4").times, 50, "frames of the batch's clip")
  T.equal(#probe("mixed/a.mp4").streams, 2, "streams of the batch's clip")
end)

-- Makes the files each bad case reads.
ffmpeg(TONE:format(1) .. " sound-only.mp4")
T.writeAll(path("text.mp4"), "not a clip at all\n")
ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -movflags +faststart whole.mp4")
do
  local whole = T.readAll(path("whole.mp4"))
  T.writeAll(path("cut.mp4"), whole:sub(1, math.floor(#whole / 2)))
end
-- Wider than the module's frames go (its squared diagonal passes 2^31 - 1)
-- yet a few bytes a frame.
ffmpeg("-f lavfi -i color=size=46400x2:rate=5:duration=0.4 -pix_fmt rgb8 wide.gif")

T.test("bad inputs: one line naming the file, and nothing written", function()
  local cases = {
    { "text.mp4 out.mp4", 1, "^narvolen%-warp: text%.mp4: not a video FFmpeg can read %(.+%)\n$" },
    { "cut.mp4 out.mp4", 1, "^narvolen%-warp: cut%.mp4: truncated: %d+ frames %([%d.]+ s%) of the 2%.00 s it says it holds\n$" },
    { "sound-only.mp4 out.mp4", 1, "^narvolen%-warp: sound%-only%.mp4: no video stream\n$" },
    { "a.mp4 out.avi", 2, "^narvolen%-warp: OUTPUT 'out%.avi' must end in .*%.gif" },
    { "a.mp4 missing/out.mp4", 1, "^narvolen%-warp: missing/out%.mp4: the folder missing does not exist\n$" },
    { "wide.gif out.gif", 1, "^narvolen%-warp: wide%.gif: 46400 x 2 pixels: .+\n$" },
    { "nothing.mp4 out.mp4", 1, "^narvolen%-warp: nothing%.mp4: No such file or directory\n$" },
  }
  for _, case in ipairs(cases) do
    local before = T.listing(dir)
    local status, stdout, stderr = warp(case[1])
    T.equal(status, case[2], case[1] .. ": status (" .. stderr .. ")")
    T.check(stderr:match(case[3]), case[1] .. ": got " .. stderr)
    T.equal(stdout, "", case[1] .. ": stdout")
    T.equal(T.listing(dir), before, case[1] .. ": files afterwards")
  end
end)

T.test("an OUTPUT link is written through as a picture's is, and a link to nothing refused", function()
  os.execute(string.format("cd %s && mkdir -p links/real && : >links/real/clip.mp4 && ln -s real/clip.mp4 links/link.mp4 && " ..
                           "ln -s gone.mp4 links/dangling.mp4", quote(dir)))
  local status, _, stderr = warp("a.mp4 links/link.mp4")
  T.equal(status, 0, "through a link: " .. stderr)
  T.check(#T.readAll(path("links/real/clip.mp4")) > 0, "through a link: the linked file replaced")
  T.equal(T.listing(path("links/real")), "clip.mp4", "through a link: no temporary file left")
  status, _, stderr = warp("a.mp4 links/dangling.mp4")
  T.equal(status, 1, "a link to nothing: status")
  T.check(stderr:match("^narvolen%-warp: links/dangling%.mp4: not writing through dangling symlink\n$"),
          "a link to nothing: got " .. stderr)
  T.equal(capture("readlink " .. quote(path("links/dangling.mp4"))), "gone.mp4\n", "a link to nothing: left as it was")
  T.equal(T.listing(path("links")), "dangling.mp4 link.mp4 real", "a link to nothing: no temporary file left")
  -- A device is written in place, as a picture is.
  os.execute(string.format("cd %s && ln -s /dev/null links/null.mkv", quote(dir)))
  status, _, stderr = warp("a.mp4 links/null.mkv")
  T.equal(status, 0, "a link to /dev/null: " .. stderr)
  T.equal(T.listing(path("links")), "dangling.mp4 link.mp4 null.mkv real", "a link to /dev/null: no file left")
end)

T.test("a writer warps frames of its own size only", function()
  local Narvolen = require "Narvolen"
  local big, small = assert(video.open(path("a.mp4"))), assert(video.open(path("anim.gif")))
  local writer = assert(video.create(path("sized.mkv"), "mkv", big))
  T.check(small:read(), "a frame of the small clip")
  T.raises_like("a frame of the writer's size expected", writer.warp, writer, Narvolen.PolarConversion, small, 1, 1, 0)
  writer:close()
  big:close()
  small:close()
  os.remove(path("sized.mkv"))
end)

T.test("a build without FFmpeg still warps pictures and says that video needs FFmpeg", function()
  -- The build's modules but the video module, by links in a folder of
  -- their own.
  local modules = path("no-video")
  os.execute("mkdir -p " .. quote(modules .. "/narvolen_warp"))
  for _, name in ipairs({ "Narvolen", "pixbuf", "narvolen_warp.tool" }) do
    local found
    for template in package.cpath:gmatch("[^;]+") do
      local candidate = template:gsub("%?", (name:gsub("%.", "/")))
      local file = io.open(candidate, "rb")
      if file then
        file:close()
        found = found or candidate
      end
    end
    T.check(found, "the module " .. name)
    os.execute("ln -s " .. quote(found) .. " " .. quote(modules .. "/" .. name:gsub("%.", "/") .. ".so"))
  end
  local setup = "LUA_CPATH=" .. quote(modules .. "/?.so")
  local buf = pixbuf.new(8, 6)
  pixbuf.random(buf, 3)
  assert(pixbuf.save_png(buf, 8, 6, path("small.png"), 4))
  local status, _, stderr = warp("small.png small-out.png", setup)
  T.equal(status, 0, stderr)
  status, _, stderr = warp("a.mp4 no-ffmpeg.mp4", setup)
  T.equal(status, 1, "status")
  T.check(stderr:match("^narvolen%-warp: a%.mp4: video needs FFmpeg: .+\n$"), "got " .. stderr)
end)

-- A clip long enough to be stopped halfway on a slow machine.
ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=30:duration=6 " .. TONE:format(6) ..
       " -c:v libx264 -preset ultrafast -c:a aac -shortest long.mp4")

T.test("every stop ends the decoder and the encoder at once, leaving no file and no process", function()
  -- One clip alone, and as a batch of one, where a worker warps it and the
  -- first process alone says so.
  local modes = { { "", "long.mp4 stop/out.mp4" }, { "batch ", "-q -o stop long.mp4" } }
  for _, mode in ipairs(modes) do
    for _, case in ipairs({ { "INT", 130, "interrupted" }, { "TERM", 143, "terminated" }, { "HUP", 129, "hung up" } }) do
      local signal, expected, said = case[1], case[2], case[3]
      local label = mode[1] .. signal
      local mark = T.runMark(dir, signal)
      local result = capture(string.format(
        "cd %s; mkdir -p stop; NARVOLEN_TEST_RUN=%s %s %s >/dev/null 2>stop.err & pid=$!; " ..
        "mark=%s; n=0; until ls -A stop | grep -q '^\\.' || [ $n -ge 1500 ]; do sleep 0.01; n=$((n+1)); done; " ..
        "sleep 0.2; kill -s %s $pid; wait $pid; status=$?; live=$(%s); echo \"$status $(ls -A stop | tr '\\n' ' ')|$live\"",
        quote(dir), mark, tool.command, mode[2], mark, signal, T.LIVE_MARKED))
      local status, left, live = result:match("^(%d+) (.-)|(.*)\n$")
      T.equal(tonumber(status), expected, label .. ": status (" .. result .. ")")
      T.equal(left, "", label .. ": files left in the output folder")
      T.equal(live, "", label .. ": processes left")
      T.equal(T.readAll(path("stop.err")), "narvolen-warp: " .. said .. "\n", label .. ": the line on stderr")
    end
  end
end)

T.test("a batch's clips show no progress of their own on a terminal, the batch's line alone", function()
  -- script(1) gives the tool a terminal; -q keeps even the batch's line off.
  local shown = capture(string.format("cd %s && script -qec %s /dev/null", quote(dir),
                                      quote(tool.command .. " -q -o onterm a.mp4")))
  T.check(not shown:find("frames", 1, true), "no clip's progress line, got " .. shown)
  T.equal(T.listing(path("onterm")), "a.mp4", "the clip written")
end)

-- Two moments a stop can come that a signal sent from outside hits only by
-- chance, reached by wrapping the tool's own functions in LUA_INIT (read by
-- both interpreters before the script): the rename of the finished file,
-- and the encoder emptying its look-ahead at the end.
T.writeAll(path("stop-at-rename.lua"), [[
local tool = require "narvolen_warp.tool"
local function stopFirst(f)
  return function(...)
    os.execute("kill -TERM " .. tool.process_id())
    return f(...)
  end
end
os.rename = stopFirst(os.rename)
local target = debug.getregistry()["narvolen_warp.Target"]
if target then target.__index.close = stopFirst(target.__index.close) end
]])
T.writeAll(path("stop-at-finish.lua"), [[
local tool = require "narvolen_warp.tool"
require "narvolen_warp.video"
local methods = debug.getregistry()["narvolen_warp.video.writer"].__index
local finish, endBySignal, started = methods.finish, tool.end_by_signal, nil
methods.finish = function(...)
  if not started then
    started = tool.clock()
    if os.getenv("STOP_AT_FINISH") then os.execute("kill -TERM " .. tool.process_id()) end
  end
  local done, why = finish(...)
  if done ~= false then io.stderr:write(string.format("finished after %.3f s\n", tool.clock() - started)) end
  return done, why
end
tool.end_by_signal = function(signal)
  io.stderr:write(string.format("stopped after %.3f s\n", tool.clock() - started))
  return endBySignal(signal)
end
]])

T.test("a stop as the file is renamed, or while the encoder finishes, leaves no output", function()
  os.execute("mkdir -p " .. quote(path("late")))
  local status, stdout, stderr = warp("a.mp4 late/out.mp4", "LUA_INIT=@stop-at-rename.lua")
  T.equal(status, 143, "at the rename: status (" .. stderr .. ")")
  T.equal(stdout, "", "at the rename: stdout")
  T.equal(T.listing(path("late")), "", "at the rename: files left")

  -- VP9 holds a second of frames back: its end takes most of the run.
  status, _, stderr = warp("a.mp4 late/out.webm", "LUA_INIT=@stop-at-finish.lua")
  T.equal(status, 0, stderr)
  local flush = tonumber(stderr:match("finished after ([%d.]+) s"))
  os.remove(path("late/out.webm"))
  status, _, stderr = warp("a.mp4 late/out.webm", "STOP_AT_FINISH=1 LUA_INIT=@stop-at-finish.lua")
  T.equal(status, 143, "while finishing: status (" .. stderr .. ")")
  local stopped = tonumber(stderr:match("stopped after ([%d.]+) s"))
  T.check(stopped and stopped < flush / 2,
          string.format("while finishing: stopped after %s s, the end alone takes %.3f s", tostring(stopped), flush))
  T.equal(T.listing(path("late")), "", "while finishing: files left")
end)

os.execute("rm -rf " .. quote(dir))
T.finish()
