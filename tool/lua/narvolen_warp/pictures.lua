-- Pictures, the kind of input narvolen-warp warps: PNG and JPEG files,
-- loaded with pixbuf, warped with Narvolen and saved through the tool's
-- save (its temporary file in the stop handlers' care). Another kind of
-- input offers the same four: endingFormat, detect, ending and warp.
local say = require "narvolen_warp.say"

local pictures = {}

-- The format an ending names, if any.
local ENDINGS = { png = "png", jpg = "jpeg", jpeg = "jpeg" }
function pictures.endingFormat(path)
  return ENDINGS[(path:match("%.([^./]*)$") or ""):lower()]
end

-- The format a file's first bytes announce ("png" or "jpeg"), or nil and
-- "path: reason" [, errno].
function pictures.detect(modules, path)
  return modules.pixbuf.format(path)
end

-- The ending of an output in `format`, keeping `ending` (the input's own)
-- when it names that format (photo.JPG stays photo.JPG).
function pictures.ending(format, ending)
  if ending and ENDINGS[ending:lower()] == format then return ending end
  return format == "jpeg" and "jpg" or "png"
end

local CHANNEL_NAMES = { "grey", "grey+alpha", "RGB", "RGBA" }
-- What a JPEG holds for each number of input channels: it has no alpha.
local JPEG_CHANNELS = { 1, 1, 3, 3 }

-- Loads input, warps it and saves output in options.format. Returns the
-- summary line, or nil and the error message; notes go to tell.
function pictures.warp(modules, options, input, output, tell)
  local Narvolen, pixbuf, tool = modules.Narvolen, modules.pixbuf, modules.tool
  say.step = "loading " .. input
  local source, width, height, channels, depth, flaw = pixbuf.load(input)
  if not source then return nil, width end
  if depth == 16 then tell(input .. ": 16 bits per sample reduced to 8") end
  if flaw then tell(input .. ": JPEG flaw skipped, no pixels lost (libjpeg: " .. flaw .. ")") end

  local name = say.warpName(options)
  say.step = string.format("%s on %d x %d pixels", name, width, height)
  local destination = pixbuf.new(width, height)
  local ok, err = pcall(Narvolen[name], source, destination, width, height, options.fit, options.amount)
  if not ok then return nil, say.refused(input, width, height, err) end

  say.step = "saving " .. output
  local saved, message, code, written
  if options.format == "jpeg" then
    if channels == 2 or channels == 4 then
      tell(output .. ": JPEG has no alpha channel: alpha dropped, colours written as they are")
    end
    saved, message, code = tool.save(destination, width, height, output, "jpeg", channels, options.quality)
    written = CHANNEL_NAMES[JPEG_CHANNELS[channels]] .. " JPEG"
  else
    saved, message, code = tool.save(destination, width, height, output, "png", channels, options.compression)
    written = CHANNEL_NAMES[channels] .. " PNG"
  end
  if not saved then return nil, message, code end
  return string.format("%s: %d x %d %s, %s, fit %s, amount %s", output, width, height, written, name,
                       tostring(options.fit), tostring(options.amount))
end

return pictures
