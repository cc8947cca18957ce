-- What narvolen-warp says: every failure is one line on stderr and a
-- non-zero status. Each line goes out in one write, so lines of processes
-- sharing stderr do not mix.
local say = { NAME = "narvolen-warp" }

-- What the program is doing, for a message about an error it did not
-- expect (an allocation failure, an interrupt).
say.step = "starting"

function say.fail(status, message)
  io.stderr:write(say.NAME .. ": " .. message .. "\n")
  os.exit(status)
end

function say.note(message)
  io.stderr:write(say.NAME .. ": note: " .. message .. "\n")
end

function say.usageError(message)
  say.fail(2, message .. " (try '" .. say.NAME .. " --help')")
end

-- The status and the line for an error no step turned into a message. The
-- stand-alone interpreters raise "interrupted!" on a Ctrl-C that comes
-- before the stop handlers are in place.
function say.unexpected(err)
  err = tostring(err)
  if err:find("interrupted!$") then return 130, "interrupted" end
  return 1, say.step .. ": " .. err:match("^[^\n]*")
end

-- The warp function options ask for, by its name in Narvolen.
function say.warpName(options)
  return options.inverse and "PolarInversion" or "PolarConversion"
end

-- The module's refusal of an input, in its own words, without "bad
-- argument #3 to '...' (...)".
function say.refused(input, width, height, err)
  local reason = tostring(err):match("%((.*)%)$") or tostring(err)
  return string.format("%s: %d x %d pixels: %s", input, width, height, reason)
end

-- A line redrawn in place on a terminal (when shown), cleared before
-- anything else is written below it.
function say.statusLine(shown)
  local line, drawn = {}, false
  function line.show(text)
    if not shown then return end
    io.stderr:write("\r" .. text .. "\27[K")
    drawn = true
  end
  function line.clear()
    if drawn then io.stderr:write("\r\27[K") end
    drawn = false
  end
  return line
end

-- A time left for a progress line: M:SS, or H:MM:SS from an hour.
function say.clock(seconds)
  seconds = math.floor(seconds + 0.5)
  if seconds >= 3600 then
    return string.format("%d:%02d:%02d", math.floor(seconds / 3600), math.floor(seconds / 60) % 60, seconds % 60)
  end
  return string.format("%d:%02d", math.floor(seconds / 60), seconds % 60)
end

return say
