-- Batch mode (-o DIR INPUT...): the first process plans the jobs, refuses
-- the batch if two would write one file or one would write over an input,
-- and runs the others, N at a time, each in a worker it starts and reaps
-- itself (narvolen_warp.tool's workers): this script again with
-- --batch-worker, which warps one file and reports on its standard output,
-- in one write, "note TEXT" lines and then "done" or "fail TEXT". The first
-- process knows each worker's process id and how it ended, so it removes
-- exactly what a worker that was killed left: the temporary file that
-- carries that worker's id.
--
-- Stopping: the first process records SIGINT, SIGTERM and SIGHUP and
-- passes each on to its workers as SIGTERM; a worker ends at once and
-- removes its temporary file, and the first process ends by the signal once
-- every worker is reaped. Each worker also gets SIGTERM when the first
-- process ends, however it ends (SIGKILL too), where the system offers it.
local say = require "narvolen_warp.say"
local options = require "narvolen_warp.options"
local modules = require "narvolen_warp.modules"
local pictures = require "narvolen_warp.pictures"
local videos = require "narvolen_warp.videos"

local NAME, fail = say.NAME, say.fail

local batch = {}

-- The tool's stop handlers, or the one line saying why there are
-- none.
local function checkStop(ok, why)
  if not ok then fail(1, "cannot handle stop signals: " .. tostring(why)) end
end
batch.checkStop = checkStop

-- TEXT on one line: "%", CR and LF %-escaped.
local function escape(text)
  return (text:gsub("[%%\r\n]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function unescape(text)
  return (text:gsub("%%(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end))
end

-- A worker: --batch-worker PARENT [options] -- INPUT OUTPUT. It ends with
-- the first process, or now if that has already gone.
function batch.worker(args)
  local parent, rest = tonumber(args[2]), {}
  for i = 3, #args do rest[#rest + 1] = args[i] end
  local settings, operands = options.parse(rest, true)
  -- The first process draws the progress and says a stop; a worker records.
  settings.quiet, settings.worker = true, true
  local found = modules.load()
  local tool = found.tool
  -- A stop ends the worker at once; the first process reports it.
  checkStop(tool.stop_on_signals())
  if parent and tool.end_with_parent(parent) == false then tool.end_by_signal(15) end
  local records = {}
  local function record(kind, text)
    records[#records + 1] = kind .. (text and " " .. escape(text) or "") .. "\n"
  end
  local kind = settings.format == "video" and videos or pictures
  local ok, summary, message = pcall(kind.warp, found, settings, operands[1], operands[2],
                                     function(text) record("note", text) end)
  if not ok then
    local status
    status, message = say.unexpected(summary)
    if status == 130 then os.exit(130) end
  end
  if ok and summary then record("done") else record("fail", message) end
  io.stdout:write(table.concat(records))
  io.stdout:flush()
  os.exit(ok and summary and 0 or 1)
end

-- A file's identity, symbolic links followed: { id = "device:inode",
-- regular = whether it is a regular file }; or nil, "name: reason" and the
-- errno.
local function identity(tool, name)
  local facts, message, code = tool.attributes(name)
  if not facts then return nil, message, code end
  return { id = facts.identity, regular = facts.mode == "file" }
end
batch.identity = identity

-- The identity of a file about to be written: false when there is none to
-- overwrite, nil and why when it cannot be told (which refuses the write:
-- the check never passes unknowing).
local function outputIdentity(found, name)
  local info, message, code = identity(found.tool, name)
  if not info and code == found.pixbuf.errno.ENOENT then return false end
  return info, message
end
batch.outputIdentity = outputIdentity

-- DIR/NAME.EXT for input, keeping the input's own ending when it names the
-- format (photo.JPG stays photo.JPG).
local function outputPath(dir, input, format)
  local base = input:gsub("/+$", ""):match("([^/]*)$")
  local stem, ending = base:match("^(.+)%.([^.]*)$")
  local kept = format == "video" and videos.ending(ending) or pictures.ending(format, ending)
  return (dir:sub(-1) == "/" and dir or dir .. "/") .. (stem or base) .. "." .. kept
end

-- The jobs, in the order given. An input whose identity cannot be read, or
-- a regular file that is no image by its first bytes, fails at once
-- (job.result, job.reason, in single-file mode's words) and writes nothing.
-- Refuses the whole batch, each conflict on a line of its own, when two of
-- the others would write the same output (by name, or an existing file by
-- any name) or an output is one of the inputs (the same file by any name),
-- and fails a job whose existing output cannot be told apart from them.
local function planBatch(found, settings, inputs)
  local known = {}
  local jobs, writer, refused = {}, {}, {}
  for i, input in ipairs(inputs) do
    local info, refusal = identity(found.tool, input)
    local content
    if info and info.regular then content, refusal = pictures.detect(found, input) end
    -- No picture: a clip, where this tool reads clips.
    if refusal and info and info.regular and videos.available() then
      local clip, why = videos.detect(found, input)
      if clip then
        content, refusal = "video", nil
      elseif videos.endingFormat(input) then
        refusal = why  -- named as a clip: FFmpeg's reason says more
      end
    end
    known[input] = info
    if refusal then
      jobs[i] = { input = input, result = "fail", reason = refusal }
    else
      local format = content == "video" and "video" or settings.format or content
      local output = outputPath(settings.dir, input, format or pictures.endingFormat(input) or "png")
      if writer[output] then
        refused[#refused + 1] = writer[output] .. " and " .. input .. " would both write " .. output
      end
      writer[output] = writer[output] or input
      jobs[i] = { input = input, output = output }
    end
  end
  local inputById = {}
  for _, input in ipairs(inputs) do
    if known[input] then inputById[known[input].id] = inputById[known[input].id] or input end
  end
  local writerById = {}
  for _, job in ipairs(jobs) do
    if job.output then
      local existing, why = outputIdentity(found, job.output)
      local same = existing and inputById[existing.id]
      local other = existing and writerById[existing.id]
      if same then
        refused[#refused + 1] = job.output .. " is the input " .. same .. " (the same file): inputs are never overwritten"
      elseif other then
        refused[#refused + 1] = other.input .. " and " .. job.input .. " would both write " .. job.output ..
                                " (" .. other.output .. " is the same file)"
      elseif existing == nil then
        job.result, job.reason = "fail", why
      end
      if existing then writerById[existing.id] = other or job end
    end
  end
  if #refused > 0 then
    for i = 1, #refused - 1 do io.stderr:write(NAME .. ": " .. refused[i] .. "\n") end
    fail(1, refused[#refused])
  end
  return jobs
end

-- Creates dir when missing and checks that a file can be made in it, so a
-- folder that cannot take the outputs gives one error, before any work.
local function prepareDirectory(found, dir)
  local probe = dir .. "/." .. NAME .. "-probe-" .. found.tool.process_id()
  local file, message, code = io.open(probe, "wb")
  if not file and code == found.pixbuf.errno.ENOENT then  -- make it, with its parents
    local made, why = found.tool.make_directories(dir)
    if not made then fail(1, "cannot create the output directory " .. dir .. ": " .. why:match(".*: (.*)$")) end
    file, message = io.open(probe, "wb")
  end
  if not file then
    fail(1, "cannot write into the output directory " .. dir .. ": " .. (message:match(".*: (.*)$") or message))
  end
  file:close()
  os.remove(probe)
end

-- The line that updates in place on a terminal: files done of the total,
-- pictures per second and the time left, redrawn at most once a second.
local function newProgress(run, shown)
  local line = say.statusLine(shown)
  local progress, drawnAt = { clear = line.clear }, nil
  function progress.draw(force)
    if not shown or (not force and drawnAt == os.time()) then return end
    drawnAt = os.time()
    local text = string.format("%d/%d files", run.finished, run.total)
    local rate = run.finished / math.max(run.tool.clock() - run.started, 1e-3)
    if run.finished > 0 then
      text = text .. string.format(", %.1f pictures/s, %s left", rate, say.clock((run.total - run.finished) / rate))
    end
    line.show(text)
  end
  -- A message between the progress lines.
  function progress.say(text)
    progress.clear()
    io.stderr:write(NAME .. ": " .. text .. "\n")
    progress.draw(true)
  end
  return progress
end

-- The words that start a worker for job: the interpreter with its own
-- options, this script, --batch-worker and the warp's options as written.
local function workerCommand(run, job)
  local first = -1
  while arg[first - 1] do first = first - 1 end
  local words = {}
  for k = first, 0 do words[#words + 1] = arg[k] end
  words[#words + 1] = "--batch-worker"
  words[#words + 1] = tostring(run.tool.process_id())
  for _, option in ipairs(run.settings.forward) do words[#words + 1] = option end
  words[#words + 1] = "--"
  words[#words + 1] = job.input
  words[#words + 1] = job.output
  return words
end

-- A worker ended: its records, and for one that ended without a result
-- (killed) the temporary files it left, which carry its id.
local function workerEnded(run, job, how, code, text)
  for line in text:gmatch("[^\n]+") do
    local kind, rest = line:match("^(%l+) ?(.*)$")
    if kind == "note" then
      run.progress.say("note: " .. unescape(rest))
    elseif (kind == "done" or kind == "fail") and not job.result then
      job.result = kind
      run.finished = run.finished + 1
      if kind == "fail" then
        run.failed = run.failed + 1
        run.progress.say(unescape(rest))
      end
      run.progress.draw(run.finished == run.total)
    else
      run.progress.clear()
      io.stderr:write(line, "\n")
      run.progress.draw(true)
    end
  end
  if not job.result then
    job.ended = how == "killed" and "killed by signal " .. code or "exit status " .. code
    for _, leftover in ipairs(run.tool.temporary_files(job.output, job.pid) or {}) do os.remove(leftover) end
  end
end

-- The one line, and the tool ends by the signal, so that its status is
-- 128 + the signal's number.
local function endStopped(run, signal, what)
  run.progress.clear()
  io.stderr:write(NAME .. ": " .. what .. "\n")
  run.tool.end_by_signal(signal)
  os.exit(128 + signal)
end

-- After a stop signal: every worker gets SIGTERM (the handler has sent it
-- already), ends at once and removes its temporary file, and is reaped. A
-- second signal only sends SIGTERM again.
local function stopBatch(run, pool, signal, what)
  pool:stop()
  for pid, how, code, text in function() return pool:wait(false) end do
    workerEnded(run, run.byPid[pid], how, code, text)
  end
  endStopped(run, signal, what)
end

-- Starts a worker for each pending job while fewer than count run, and
-- reaps each as it ends, until none is left or a stop is recorded.
local function runWorkers(run, pending, count)
  local tool = run.tool
  local pool = tool.workers(count)
  run.byPid = {}
  local nextJob = 1
  while true do
    while nextJob <= #pending and pool:running() < count and not tool.caught() do
      local job = pending[nextJob]
      nextJob = nextJob + 1
      local pid, message = pool:start(workerCommand(run, job))
      if pid then
        job.pid, run.byPid[pid] = pid, job
      else
        job.result, run.finished, run.failed = "fail", run.finished + 1, run.failed + 1
        run.progress.say(job.input .. ": not warped: cannot start its worker: " .. message)
      end
    end
    local pid, how, code, text = pool:wait(true)
    if pid == nil then break end
    if pid == false then stopBatch(run, pool, tool.caught()) end
    workerEnded(run, run.byPid[pid], how, code, text)
  end
end

-- Jobs that failed before they ran, in order, and the others.
local function sayRefused(run)
  local pending = {}
  for _, job in ipairs(run.jobs) do
    if job.result then
      run.finished, run.failed = run.finished + 1, run.failed + 1
      run.progress.say(job.reason)
    else
      pending[#pending + 1] = job
    end
  end
  return pending
end

function batch.run(settings, inputs)
  say.step = "starting the batch"
  local found = modules.load()  -- a missing module is one error here, not one per file
  local tool = found.tool
  checkStop(tool.stop_on_signals(NAME))  -- until the workers start, nothing to wait for
  local jobs = planBatch(found, settings, inputs)
  prepareDirectory(found, settings.dir)
  local run = { jobs = jobs, total = #jobs, finished = 0, failed = 0, started = tool.clock(), tool = tool,
                settings = settings }
  run.progress = newProgress(run, not settings.quiet and tool.is_terminal(2))
  run.progress.draw(true)
  local pending = sayRefused(run)
  if #pending > 0 then
    checkStop(tool.catch_signals())
    runWorkers(run, pending, math.min(settings.jobs or tool.processors(), #pending))
    local signal, what = tool.caught()  -- one that came as the last worker ended
    if signal then endStopped(run, signal, what) end
    checkStop(tool.stop_on_signals(NAME))  -- no worker left to wait for
  end
  for _, job in ipairs(jobs) do
    if not job.result then  -- a worker killed
      run.failed, run.finished = run.failed + 1, run.finished + 1
      run.progress.say(job.input .. ": not warped: its worker ended without a result (" .. job.ended .. ")")
    end
  end
  run.progress.clear()
  if not settings.quiet then
    local seconds = tool.clock() - run.started
    local written = run.total - run.failed
    io.stdout:write(string.format("%s: %d of %d files written%s in %.1f s (%.1f pictures/s)\n", settings.dir,
                                  written, run.total, run.failed > 0 and ", " .. run.failed .. " failed," or "",
                                  seconds, written / math.max(seconds, 1e-3)))
  end
  if run.failed > 0 then os.exit(1) end
end

return batch
