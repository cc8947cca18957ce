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
