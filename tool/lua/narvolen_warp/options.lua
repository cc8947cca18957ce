-- narvolen-warp's command line: its usage text and its options, read
-- into one table for every mode (a single file, a batch, a batch's
-- worker).
local say = require "narvolen_warp.say"
local pictures = require "narvolen_warp.pictures"
local videos = require "narvolen_warp.videos"

local NAME = say.NAME
local fail, usageError = say.fail, say.usageError

local commandLine = {}

-- The program's version line, set by the script (the build writes the
-- version into it).
commandLine.version = function() return "(version unknown)" end

function commandLine.usage()
  return table.concat({
    "usage: " .. NAME .. " [--inverse] [--fit F] [--amount A] [--quality Q | --compression C] [--format F] [--quiet] INPUT OUTPUT",
    "       " .. NAME .. " [options] [-j N] [--quiet] -o DIR INPUT...",
    "       " .. NAME .. " [--inverse] [--fit F] [--amount A[:B]] [--crf N] [--quiet] CLIP OUTPUT.{mp4,mov,mkv,webm,gif}",
    "",
    "Warps the PNG or JPEG image INPUT with Narvolen and writes OUTPUT, as PNG",
    "when its name ends in .png and as JPEG when it ends in .jpg or .jpeg, with",
    "the channels INPUT has (grey, grey and alpha, RGB or RGBA; JPEG drops",
    "alpha). '-' for INPUT reads standard input; '-' for OUTPUT writes PNG to",
    "standard output (--format jpeg for JPEG).",
    "",
    "A video INPUT (any clip FFmpeg reads: mp4, mkv, webm, mov, animated GIF...)",
    "is warped frame by frame into OUTPUT: .mp4, .mov and .mkv get H.264, .webm",
    "VP9, .gif a GIF with a palette made for the clip. The timestamps, the",
    "duration and every audio stream the container takes are kept, and a",
    "phone's rotation is applied. A progress line shows on a terminal.",
    "",
    "With -o DIR, warps every INPUT into DIR/NAME.EXT: NAME is the INPUT's file",
    "name without its ending, EXT that of --format or else of the INPUT's own",
    "format (a clip: its own container's, else mp4). N files are warped at a",
    "time, each in a process of its own; a file",
    "that fails is named and the others go on. Inputs are never overwritten.",
    "",
    "  --inverse        PolarInversion (disc to rectangle) instead of",
    "                   PolarConversion (rectangle to disc)",
    "  --fit F          frameFit: 0 the circle through the corners, 1 the ellipse",
    "                   inscribed in the frame; values between interpolate and",
    "                   values outside extrapolate (default 1)",
    "  --amount A       0 copies, 1 is the full warp (default 1); for a video A:B",
    "                   goes from A at the first frame to B at the last",
    "  --crf N          video quality, 0 (best) to 51 for H.264 (default 23),",
    "                   0 to 63 for VP9",
    "  --quality Q      JPEG quality, 1 to 100 (default 90)",
    "  --compression C  PNG zlib level, 0 (none, fastest) to 9 (smallest; default 2)",
    "  --format F       png or jpeg, whatever OUTPUT's name",
    "  -o, --output-dir DIR",
    "                   batch mode: write into DIR (created when missing)",
    "  -j, --jobs N     batch mode: files at a time (default: the number of cores)",
    "  -q, --quiet      no summary line; in batch mode no progress line either",
    "  --help           print this and exit",
    "  --version        print the version and exit",
    "",
    "Examples:",
    "  " .. NAME .. " photo.jpg disc.png                wrap a photograph into a disc",
    "  " .. NAME .. " --inverse disc.png back.png       and unwrap it again",
    "  " .. NAME .. " --fit 0 --amount 0.5 photo.jpg half.jpg",
    "  " .. NAME .. " --format jpeg photo.jpg - > disc.jpg",
    "  " .. NAME .. " -j 4 -o discs photos/*.jpg        a batch, four files at a time",
    "  " .. NAME .. " --amount 0:1 clip.mp4 planet.mp4  a clip curling into a disc",
    "",
    "Exit status: 0 when every output was written; 1 when an input or output",
    "failed (in batch mode: any file); 2 for a usage error; 128 + N when",
    "stopped by signal N (130 for SIGINT, Ctrl-C; 143 for SIGTERM; 129 for",
    "SIGHUP). The manual page narvolen-warp(1) has the details.",
  }, "\n") .. "\n"
end

local function parseNumber(option, text)
  local value = tonumber(text)
  if value == nil or value ~= value or value == math.huge or value == -math.huge then
    usageError(string.format("%s needs a finite number, got '%s'", option, tostring(text)))
  end
  return value
end

local function formatName(format)
  format = format:lower()
  if format == "jpg" then format = "jpeg" end
  if format ~= "png" and format ~= "jpeg" then
    usageError("--format must be png or jpeg, not '" .. format .. "'")
  end
  return format
end

-- An existing directory gets the system's own words, as when writing into
-- one fails later (opening a directory for writing fails with EISDIR; "DIR/."
-- opens for reading only when DIR is one).
local function refuseDirectory(path)
  local inside = io.open(path .. "/.", "rb")
  if not inside then return end
  inside:close()
  local _, message = io.open(path, "ab")
  fail(1, message or path .. ": Is a directory")
end

-- "png" or "jpeg": --format's, else the output name's ending; "-" is PNG;
-- "video" and the container for a video's ending.
local function outputFormat(format, output)
  if format then return formatName(format) end
  if output == "-" then return "png" end
  local found = pictures.endingFormat(output)
  if found then return found end
  local container = videos.endingFormat(output)
  if container then return "video", container end
  refuseDirectory(output)
  usageError("OUTPUT '" .. output .. "' must end in .png, .jpg or .jpeg (or give --format), " ..
             "or for a video .mp4, .mov, .mkv, .webm or .gif")
end

local function checkWhole(option, value, low, high)
  if type(value) ~= "number" or value ~= math.floor(value) or value < low or value > high then
    usageError(string.format("%s must be a whole number from %d to %d, got %s", option, low, high,
                             tostring(value)))
  end
end

-- With anyFormat (a batch without --format, whose files may go either way),
-- each level applies to the files of its format.
local function checkLevels(options, anyFormat)
  if options.quality then
    if options.format ~= "jpeg" and not anyFormat then usageError("--quality applies to JPEG output only") end
    checkWhole("--quality", options.quality, 1, 100)
  end
  if options.compression then
    if options.format ~= "png" and not anyFormat then usageError("--compression applies to PNG output only") end
    checkWhole("--compression", options.compression, 0, 9)
  end
  if options.amountTo and options.format ~= "video" and not anyFormat then
    usageError("--amount A:B animates a video; a picture takes one amount")
  end
  if options.crf then
    local highest = options.container and videos.containers[options.container].crf
    if options.format ~= "video" and not anyFormat then usageError("--crf applies to video output only") end
    if highest == false then usageError("--crf applies to H.264 and VP9 output, not GIF") end
    checkWhole("--crf", options.crf, 0, highest or 63)
  end
end

-- Options that take a value, under each of their names, and the key each
-- sets. The warp's own are handed on to batch workers as written, so that
-- every worker reads the same numbers.
local VALUE_OPTIONS = {
  ["--fit"] = "fit", ["--amount"] = "amount", ["--quality"] = "quality", ["--compression"] = "compression",
  ["--format"] = "format", ["--output-dir"] = "dir", ["-o"] = "dir", ["--jobs"] = "jobs", ["-j"] = "jobs",
  ["--crf"] = "crf",
}
local TEXT_VALUES = { format = true, dir = true }
local FORWARDED = { fit = true, amount = true, quality = true, compression = true, format = true, crf = true }

-- Returns the options and the operands: INPUT and OUTPUT, or with -o DIR
-- the inputs. A batch worker (worker true) takes levels for either format.
function commandLine.parse(args, worker)
  local options = { inverse = false, fit = 1, amount = 1, forward = {} }
  local operands = {}
  local i, onlyOperands = 1, false
  while i <= #args do
    local a = args[i]
    local option, attached = a:match("^(%-%-[%w-]+)=(.*)$")
    if not option then option, attached = a:match("^(%-[oj])(.+)$") end
    option = option or a
    if onlyOperands or a == "-" or a:sub(1, 1) ~= "-" then
      operands[#operands + 1] = a
    elseif a == "--" then
      onlyOperands = true
    elseif a == "--help" or a == "-h" then
      io.stdout:write(commandLine.usage())
      os.exit(0)
    elseif a == "--version" then
      io.stdout:write(NAME, " ", commandLine.version(), "\n")
      os.exit(0)
    elseif a == "--inverse" then
      options.inverse = true
      options.forward[#options.forward + 1] = a
    elseif a == "--quiet" or a == "-q" then
      options.quiet = true
    elseif VALUE_OPTIONS[option] then
      local key, value = VALUE_OPTIONS[option], attached
      if value == nil then
        i = i + 1
        value = args[i]
        if value == nil then usageError(option .. " needs a value") end
      end
      if key == "jobs" or key == "crf" then
        options[key] = tonumber(value) or value  -- checkWhole names what is wrong with it
      elseif key == "amount" and value:find(":", 1, true) then
        local from, to = value:match("^(.-):(.*)$")
        options.amount, options.amountTo = parseNumber(option, from), parseNumber(option, to)
      else
        options[key] = TEXT_VALUES[key] and value or parseNumber(option, value)
      end
      if FORWARDED[key] then options.forward[#options.forward + 1] = "--" .. key .. "=" .. value end
    else
      usageError("unknown option '" .. a .. "'")
    end
    i = i + 1
  end
  if options.dir then
    if options.dir == "" then usageError("-o needs a directory") end
    if #operands == 0 then usageError("-o DIR needs at least one INPUT") end
    for _, input in ipairs(operands) do
      if input == "-" then usageError("standard input ('-') cannot be an INPUT of a batch") end
    end
    if options.jobs then checkWhole("-j", options.jobs, 1, 4096) end
    if options.format then options.format = formatName(options.format) end
    checkLevels(options, options.format == nil)
    return options, operands
  end
  if options.jobs then usageError("-j applies to batch mode (-o DIR) only") end
  if #operands ~= 2 then
    usageError(#operands < 2 and "expected INPUT and OUTPUT" or "too many arguments")
  end
  -- A batch's --format is for its pictures: a worker writing a clip
  -- follows the output's ending.
  if worker and videos.endingFormat(operands[2]) then options.format = nil end
  options.format, options.container = outputFormat(options.format, operands[2])
  checkLevels(options, worker)
  return options, operands
end

return commandLine
