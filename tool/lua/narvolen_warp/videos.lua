-- Videos, the other kind of input narvolen-warp warps: any clip FFmpeg
-- reads, warped frame by frame into an .mp4, .mov, .mkv, .webm or .gif.
-- narvolen_warp.video decodes and converts ahead in threads of its own,
-- and warps (each of its workers calling Narvolen in a Lua state of its
-- own), converts back and encodes behind in others, while this thread hands
-- the frames on: the first it warps itself, so that a frame size the module
-- refuses is told in the module's words before any work. The output is
-- written as pictures are saved (tool.open_target): to a temporary file
-- beside the file OUTPUT's links lead to, named as the tool's saves name
-- theirs (".NAME.PID.xxxxxx", so that a batch removes what a killed worker
-- left), and renamed once the encoder has finished. A stop signal is
-- recorded and acted on between two frames and while the encoder finishes:
-- every thread ends, the temporary file goes, and the tool ends by the
-- signal. The rename is made with the stop signals held, after a last look
-- for a stop.
local say = require "narvolen_warp.say"
local loader = require "narvolen_warp.modules"

local videos = {}

-- The containers written, each with its codec's name and its highest CRF
-- (false: the codec has none).
local CONTAINERS = {
  mp4 = { codec = "H.264", crf = 51 }, mov = { codec = "H.264", crf = 51 }, mkv = { codec = "H.264", crf = 51 },
  webm = { codec = "VP9", crf = 63 }, gif = { codec = "GIF", crf = false },
}
videos.containers = CONTAINERS

-- The container an ending names ("mp4"), if any.
function videos.endingFormat(path)
  local ending = (path:match("%.([^./]*)$") or ""):lower()
  if CONTAINERS[ending] then return ending end
end

-- Whether this tool reads clips: its video module is there.
function videos.available()
  local ok, video = pcall(require, "narvolen_warp.video")
  return ok and type(video) == "table" and video.open ~= nil
end

-- The frames a file holds, by FFmpeg: "video", or nil and "path: reason".
function videos.detect(modules, path)
  local reader, why = loader.video(path).open(path)
  if not reader then return nil, why end
  reader:close()
  return "video"
end

-- The ending of a batch's output for a clip: the input's own when it names
-- a container (clip.MOV stays clip.MOV), else mp4.
function videos.ending(ending)
  if ending and CONTAINERS[ending:lower()] then return ending end
  return "mp4"
end

-- The line that updates in place on a terminal: frames done of the total,
-- frames per second and the time left, redrawn once a second.
local function newProgress(tool, input, total, shown)
  local line = say.statusLine(shown)
  local progress, started, drawnAt = { clear = line.clear }, tool.clock(), nil
  function progress.step(done)
    if not shown then return end
    local now = tool.clock()
    if drawnAt and now - drawnAt < 1 and done < total then return end
    drawnAt = now
    local rate = done / math.max(now - started, 1e-3)
    line.show(string.format("%s: %d/%d frames, %.1f fps, %s left", input, done, total, rate,
                            say.clock(math.max(total - done, 0) / math.max(rate, 1e-3))))
  end
  return progress
end

-- The amount at time t: options.amount at the first frame's time,
-- options.amountTo at the last's, linear between; exactly those at the ends.
local function amountAt(options, facts, t)
  if not options.amountTo then return options.amount end
  local span = facts.last - facts.first
  local f = span > 0 and (t - facts.first) / span or 1
  return options.amount * (1 - f) + options.amountTo * f
end

local function amountText(options)
  if options.amountTo then return tostring(options.amount) .. ":" .. tostring(options.amountTo) end
  return tostring(options.amount)
end

-- A message about the temporary file, told of the output it stands for.
local function forOutput(message, temporary, output)
  local at = tostring(message):find(temporary, 1, true)
  if not at then return message end
  return message:sub(1, at - 1) .. output .. message:sub(at + #temporary)
end

-- Warps every frame of reader into writer. The frames written, or nil and
-- the message; `stopped` is asked between frames.
local function warpFrames(modules, options, input, reader, writer, stopped, progress)
  local Narvolen = modules.Narvolen
  local facts = reader:facts()
  local warp = Narvolen[say.warpName(options)]
  local done = 0
  while true do
    stopped()
    local pixels, time, duration = reader:read()
    if pixels == nil then return nil, time end
    if not pixels then return done end
    local amount, submitted, failure = amountAt(options, facts, time)
    if done == 0 then
      local destination, why = writer:buffer()
      if not destination then return nil, why end
      local ok, err = pcall(warp, pixels, destination, facts.width, facts.height, options.fit, amount)
      if not ok then return nil, say.refused(input, facts.width, facts.height, err) end
      submitted, failure = writer:submit(time, duration)
    else
      submitted, failure = writer:warp(warp, reader, options.fit, amount, time, duration)
    end
    if not submitted then return nil, failure end
    done = done + 1
    progress.step(done)
  end
end

-- Waits for the writer to finish the file, looking for a stop meanwhile.
local function finish(writer, stopped)
  while true do
    stopped()
    local finished, trouble = writer:finish(0.05)
    if finished ~= false then return finished, trouble end
  end
end

-- Warps the clip input into output (a container's ending in
-- options.container). Returns the summary line, or nil and the error
-- message; notes go to tell. A stop ends the process.
function videos.warp(modules, options, input, output, tell)
  local tool, pixbuf = modules.tool, modules.pixbuf
  local video = loader.video(input)
  if output == "-" then return nil, "a video cannot be written to standard output: give OUTPUT a name" end
  if input == "-" then return nil, "a video cannot be read from standard input: give INPUT's name" end
  if pixbuf.format(input) then
    return nil, input .. ": a picture, not a video: pictures are written as .png, .jpg or .jpeg"
  end
  say.step = "opening " .. input
  local reader, why = video.open(input)
  if not reader then return nil, why end
  local facts = reader:facts()

  -- From here on a stop is recorded, and acted on between frames.
  if not tool.catch_signals() then return nil, "cannot handle stop signals" end
  local target, temporary, writer, progress
  local function discard()
    if writer then writer:close() end
    reader:close()
    if target then target:close(false) end
    target = nil
    if progress then progress.clear() end
  end
  local function stopped()
    local signal, what = tool.caught()
    if not signal then return end
    discard()
    if not options.worker then io.stderr:write(say.NAME .. ": " .. what .. "\n") end
    tool.end_by_signal(signal)
    os.exit(128 + signal)
  end

  say.step = "writing " .. output
  local folder = output:match("^(.*)/[^/]*$")
  if folder and folder ~= "" and not tool.attributes(folder) then
    discard()
    return nil, output .. ": the folder " .. folder .. " does not exist"
  end
  -- The clip is written as pictures are saved: a temporary file of this
  -- process's own beside the file OUTPUT's links lead to, renamed onto it.
  local message
  target, message = tool.open_target(output)
  if not target then
    discard()
    return nil, message
  end
  temporary = target:path()
  local notes, sounds
  writer, notes, sounds = video.create(temporary, options.container, reader, options.crf)
  if not writer then
    discard()
    return nil, forOutput(notes, temporary, output)
  end
  for _, text in ipairs(notes) do tell(output .. ": " .. text) end

  progress = newProgress(tool, input, facts.frames, not options.quiet and tool.is_terminal(2))
  local frames, failure = warpFrames(modules, options, input, reader, writer, stopped, progress)
  if not frames then
    discard()
    return nil, forOutput(failure, temporary, output)
  end
  local finished, trouble = finish(writer, stopped)
  writer = nil
  if not finished then
    discard()
    return nil, forOutput(trouble, temporary, output)
  end
  -- A stop recorded up to the rename leaves no output; one after it ends
  -- the tool by its signal, the output whole.
  local renamed, problem = target:close(true)
  target = nil
  stopped()
  if not renamed then
    discard()
    return nil, forOutput(problem, temporary, output)
  end
  discard()
  local name = say.warpName(options)
  return string.format("%s: %d frames of %d x %d, %.2f s, %s%s, %s, fit %s, amount %s", output, frames,
                       facts.width, facts.height, facts.seconds, CONTAINERS[options.container].codec,
                       sounds > 0 and " with its sound" or "", name, tostring(options.fit), amountText(options))
end

return videos
