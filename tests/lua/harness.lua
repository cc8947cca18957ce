-- A small test runner that behaves alike under every Lua interpreter.
local harness = { passed = 0, failed = 0 }

local function describe(value)
  if type(value) == "string" then return string.format("%q", value) end
  return tostring(value)
end

function harness.test(name, body)
  local ok, err = xpcall(body, debug.traceback)
  if ok then
    harness.passed = harness.passed + 1
  else
    harness.failed = harness.failed + 1
    io.stderr:write("FAIL ", name, "\n", tostring(err), "\n")
  end
end

function harness.check(condition, message)
  if not condition then error(message or "check failed", 2) end
end

function harness.equal(actual, expected, message)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", message or "values differ",
                        describe(expected), describe(actual)), 2)
  end
end

-- An error message without the "file:line: " of the Lua code that raised it.
local function message_of(err)
  return (tostring(err):gsub("^[^\n]-:%d+: ", "", 1))
end

-- Calls f(...) and checks that it raises exactly `expected` (after any
-- position prefix).
function harness.raises(expected, f, ...)
  local ok, err = pcall(f, ...)
  err = message_of(err)
  if ok then error("expected error " .. describe(expected) .. ", got none", 2) end
  if err ~= expected then
    error(string.format("expected error %s, got %s", describe(expected), describe(err)), 2)
  end
end

-- Like raises, for a message given as a Lua pattern.
function harness.raises_like(pattern, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("expected an error matching " .. describe(pattern) .. ", got none", 2) end
  err = message_of(err)
  if not err:match(pattern) then
    error(string.format("expected error matching %s, got %s", describe(pattern), describe(err)), 2)
  end
end

function harness.finish()
  local interpreter = jit and jit.version or _VERSION
  local label = interpreter:gsub("%s", "-")
  print(string.format("%s: %d passed, %d failed", label, harness.passed, harness.failed))
  os.exit(harness.failed == 0 and 0 or 1)
end

-- For the tests that run programs: a word quoted for the shell, a whole
-- file read (nil when it cannot be opened) or written, and a command's
-- standard output.
function harness.quote(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end

function harness.readAll(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  return text
end

function harness.writeAll(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

function harness.capture(command)
  local pipe = assert(io.popen(command))
  local text = pipe:read("*a")
  pipe:close()
  return text
end

-- Runs a shell command line with its standard output and error sent to
-- files in dir; returns its status, stdout and stderr (the files removed).
function harness.run(line, dir)
  local out, err = dir .. "/.stdout", dir .. "/.stderr"
  local status = harness.capture(string.format("%s >%s 2>%s; echo $?", line, harness.quote(out),
                                               harness.quote(err)))
  local stdout, stderr = harness.readAll(out), harness.readAll(err)
  os.remove(out)
  os.remove(err)
  return tonumber(status), stdout, stderr
end

-- The names in dir, sorted, as one string.
function harness.listing(dir)
  local names = {}
  for name in harness.capture("ls -A " .. harness.quote(dir)):gmatch("[^\n]+") do names[#names + 1] = name end
  table.sort(names)
  return table.concat(names, " ")
end

-- Shell words that print "PID NAME;" for each process that has not ended
-- and has NARVOLEN_TEST_RUN=$mark in its environment, as everything a
-- command started with that variable starts has (a zombie's environment
-- reads empty), wherever its process group or session.
harness.LIVE_MARKED = "for f in $(grep -lzx \"NARVOLEN_TEST_RUN=$mark\" /proc/[0-9]*/environ 2>/dev/null); do " ..
  "p=${f#/proc/}; p=${p%/environ}; printf '%s %s;' \"$p\" \"$(cat /proc/$p/comm 2>/dev/null)\"; done"

-- A value for NARVOLEN_TEST_RUN that no other test running meanwhile uses:
-- the name of the test's temporary directory and a number.
function harness.runMark(dir, number) return dir:match("[^/]*$") .. "-" .. number end

-- For the tests of narvolen-warp: the script (NARVOLEN_WARP, default
-- ../../bin/narvolen-warp), the shell words that run it under the
-- interpreter running the test, the fixtures folder beside the test, and a
-- new temporary directory.
function harness.warpTool()
  local script = os.getenv("NARVOLEN_WARP") or "../../bin/narvolen-warp"
  local dir = harness.capture("mktemp -d"):gsub("%s+$", "")
  harness.check(dir ~= "", "a temporary directory")
  return { script = script, command = harness.quote(arg[-1]) .. " " .. harness.quote(script),
           fixtures = (arg[0]:match("^(.*)/") or ".") .. "/fixtures", dir = dir }
end

return harness
