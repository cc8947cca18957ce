-- narvolen-warp's modes: one file (INPUT OUTPUT), a batch (-o DIR
-- INPUT...) and a batch's worker; and the one line for an error that no
-- mode turned into a message itself.
local say = require "narvolen_warp.say"
local options = require "narvolen_warp.options"
local modules = require "narvolen_warp.modules"
local pictures = require "narvolen_warp.pictures"
local videos = require "narvolen_warp.videos"
local batch = require "narvolen_warp.batch"

local fail = say.fail

local cli = {}

-- Single-file mode refuses to write over its input, as batch mode does:
-- the same file by any name (device and inode).
local function refuseSameFile(found, input, output)
  if input == "-" or output == "-" then return end
  local source, message = batch.identity(found.tool, input)
  if not source then fail(1, message) end
  local target, why = batch.outputIdentity(found, output)
  if target == nil then fail(1, why) end
  if target and target.id == source.id then
    fail(1, output .. " is the input " .. input .. " (the same file): inputs are never overwritten")
  end
end

-- A folder that is not there is named as such, before any work: the
-- system's words ("No such file or directory") would read as a missing
-- input.
local function refuseMissingFolder(found, output)
  local folder = output:match("^(.*[^/])/+[^/]+$") or (output:match("^/+[^/]+$") and "/")
  if not folder then return end
  local _, _, code = found.tool.attributes(folder)
  if code == found.pixbuf.errno.ENOENT then fail(1, output .. ": the folder " .. folder .. " does not exist") end
end

local function warpOne(settings, input, output)
  local found = modules.load()
  refuseSameFile(found, input, output)
  if output ~= "-" then refuseMissingFolder(found, output) end
  batch.checkStop(found.tool.stop_on_signals(say.NAME))
  local kind = settings.format == "video" and videos or pictures
  local summary, message, code = kind.warp(found, settings, input, output, say.note)
  if not summary then
    -- A reader that closed the pipe wants no more, and no message: as
    -- SIGPIPE ends the tool when it is not ignored.
    if output == "-" and code == found.pixbuf.errno.EPIPE then os.exit(141) end
    fail(1, message)
  end
  if settings.quiet then return end
  -- With the image on standard output, the summary goes to standard error.
  local report = output == "-" and io.stderr or io.stdout
  report:write(summary, "\n")
end

local function main(args)
  if args[1] == "--batch-worker" then return batch.worker(args) end
  local settings, operands = options.parse(args)
  if settings.dir then return batch.run(settings, operands) end
  warpOne(settings, operands[1], operands[2])
end

-- Runs the tool on args. An error that main did not turn into a message
-- itself: one line, no traceback.
function cli.run(args)
  local ok, err = pcall(main, args)
  if not ok then fail(say.unexpected(err)) end
end

return cli
