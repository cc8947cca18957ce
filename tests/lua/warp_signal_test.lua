-- narvolen-warp stopped while it saves, in each way that people, scripts,
-- timeout and service managers stop a program: SIGINT, SIGTERM and SIGHUP
-- to the tool alone or to its process group, once or twice, and SIGKILL of
-- a batch's first process; and a reader that closes the pipe. Each stop
-- must end all the tool's work at once, with no file left or changed after
-- it. The installed tool, under the interpreter running this test.
--   NARVOLEN_WARP   the script to run (default ../../bin/narvolen-warp)
local T = require "harness"
local pixbuf = require "pixbuf"

local quote, readAll, capture = T.quote, T.readAll, T.capture

local tool = T.warpTool()
local root = tool.dir

local function path(name) return root .. "/" .. name end

local function seconds(nanoseconds) return tonumber(nanoseconds) / 1e9 end

-- A picture that takes seconds to save at --compression 9: gradients with
-- a little noise, which zlib's slowest level searches hard. Made once.
local function makeInput(file, w, h)
  local buf = pixbuf.new(w, h)
  local set, floor = pixbuf.set, math.floor
  local seed, i = 12345, 0
  for y = 0, h - 1 do
    local green = floor(y * 255 / h)
    for x = 0, w - 1 do
      seed = (seed * 69069 + 1) % 4294967296
      local noise = floor(seed / 134217728)  -- 0 to 31
      set(buf, i, (floor(x * 255 / w) + noise) % 256 + (green + noise) % 256 * 256 + 0xFF800000)
      i = i + 1
    end
  end
  assert(pixbuf.save_png(buf, w, h, file, 3, 0))
end

makeInput(path("big.png"), 3000, 2000)
for i = 1, 3 do os.execute(string.format("ln -s big.png %s", quote(path("big" .. i .. ".png")))) end
local WARP = tool.command .. " --compression 9 "

-- The whole run once, undisturbed: what "long before the save would have
-- ended" is measured against.
local function baseline()
  -- (date's own status is not looked at: under the AddressSanitizer
  -- runtime it is 1.)
  local out = capture(string.format("cd %s && a=$(date +%%s%%N); %s big.png whole.png >/dev/null && " ..
                                    "{ b=$(date +%%s%%N); echo $((b - a)); }; rm -f whole.png", quote(root), WARP))
  local took = seconds(out:match("%d+") or error("the undisturbed run failed"))
  print(string.format("an undisturbed run takes %.2f s", took))
  return took
end
local whole = baseline()
local bound = whole / 2

-- The output folder as names, sizes and modification times.
local function snapshot(dir)
  return capture("cd " .. quote(dir) .. " && stat -c '%n %s %Y' -- * .[!.]* 2>/dev/null | sort")
end

local SIGNALS = { INT = { 2, "interrupted" }, TERM = { 15, "terminated" }, HUP = { 1, "hung up" }, KILL = { 9 } }

-- Starts the tool (args after the common options) with its own session, so
-- that its process group is the tool's as a shell's job is, and sends the
-- signal once a temporary file in out/ shows that a save is running. Returns
-- the status, the seconds from the signal to the return and to the moment
-- no process of the run was left, and what was still running at the return.
local function stopRun(mark, args, signal, target, twice)
  local again = twice and string.format("{ sleep 0.05; kill -s %s %s 2>/dev/null; } & ", signal, target) or ""
  local result = capture(string.format(
    "cd %s && NARVOLEN_TEST_RUN=%s setsid %s %s >stdout 2>stderr & pid=$!; mark=%s; cd %s; n=0; " ..
    "until ls -A out | grep -Eq '^\\..+\\.[0-9a-f]{6}$' || [ $n -ge 1500 ]; do sleep 0.02; n=$((n+1)); done; " ..
    "a=$(date +%%s%%N); kill -s %s %s; %swait $pid; status=$?; b=$(date +%%s%%N); live=$(%s); n=0; " ..
    "while [ -n \"$(%s)\" ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done; c=$(date +%%s%%N); " ..
    "echo $status $((b - a)) $((c - a)) \"$live\"",
    quote(root), mark, WARP, args, mark, quote(root), signal, target, again, T.LIVE_MARKED, T.LIVE_MARKED))
  local status, returned, gone, live = result:match("^(%d+) (%d+) (%d+) (.*)\n$")
  T.check(status, "the run's report, got " .. result)
  return tonumber(status), seconds(returned), seconds(gone), live
end

-- signal, sent to, twice
local STOPS = {
  { "INT", "-- -$pid", false, "Ctrl-C" },
  { "INT", "-- -$pid", true, "Ctrl-C twice" },
  { "INT", "$pid", false, "SIGINT to the tool alone" },
  { "TERM", "$pid", false, "kill" },
  { "TERM", "$pid", true, "kill twice" },
  { "TERM", "-- -$pid", false, "SIGTERM to the process group (timeout)" },
  { "HUP", "-- -$pid", false, "SIGHUP to the process group (the terminal closed)" },
  { "HUP", "$pid", false, "SIGHUP to the tool alone" },
}

-- What each stopped run left, checked again once the seconds in which a
-- survivor would have written have passed.
local folders, lastReturn = {}, nil

local function checkStop(label, status, returned, gone, live, signal, stderr)
  print(string.format("%s: returned %.3f s after the signal, no process left after %.3f s", label, returned, gone))
  T.equal(status, 128 + SIGNALS[signal][1], label .. ": status")
  T.check(returned < bound, string.format("%s: returned long before the save would have ended (bound %.2f s)", label, bound))
  T.check(gone < bound, label .. ": every process of the run ended at once")
  if signal ~= "KILL" then T.equal(live, "", label .. ": processes left at the return") end
  local expected = SIGNALS[signal][2] and "narvolen-warp: " .. SIGNALS[signal][2] .. "\n" or ""
  T.equal(stderr, expected, label .. ": stderr")
end

T.test("single-file mode: every stop ends the save at once and leaves the earlier OUTPUT as it was", function()
  local earlier = readAll(path("big.png"))
  for i, stop in ipairs(STOPS) do
    local label = "single file, " .. stop[4]
    os.execute(string.format("cd %s && rm -rf out && mkdir out && cp big.png out/picture.png", quote(root)))
    local status, returned, gone, live = stopRun(T.runMark(root, i), "big.png out/picture.png", stop[1], stop[2], stop[3])
    lastReturn = os.time()
    checkStop(label, status, returned, gone, live, stop[1], readAll(path("stderr")))
    T.equal(capture("ls -A " .. quote(path("out"))), "picture.png\n", label .. ": no temporary file")
    T.check(readAll(path("out/picture.png")) == earlier, label .. ": the earlier OUTPUT as it was")
    os.execute(string.format("cd %s && mv out single%d", quote(root), i))
    folders[#folders + 1] = { label, path("single" .. i), snapshot(path("single" .. i)) }
  end
end)

T.test("batch mode: every stop, and SIGKILL of the first process, ends every worker at once", function()
  local stops = { { "KILL", "$pid", false, "SIGKILL of the first process" } }
  for _, stop in ipairs(STOPS) do stops[#stops + 1] = stop end
  for i, stop in ipairs(stops) do
    local label = "batch, " .. stop[4]
    os.execute(string.format("cd %s && rm -rf out && mkdir out", quote(root)))
    local status, returned, gone, live = stopRun(T.runMark(root, 100 + i), "-j 2 -o out big1.png big2.png big3.png", stop[1],
                                                 stop[2], stop[3])
    lastReturn = os.time()
    checkStop(label, status, returned, gone, live, stop[1], readAll(path("stderr")))
    local left = capture("ls -A " .. quote(path("out")))
    T.check(not left:find("^%.") and not left:find("\n%."), label .. ": no temporary file, got " .. left)
    for name in left:gmatch("[^\n]+") do
      T.check(pixbuf.load(path("out/" .. name)), label .. ": " .. name .. " complete")
    end
    os.execute(string.format("cd %s && mv out batch%d", quote(root), i))
    folders[#folders + 1] = { label, path("batch" .. i), snapshot(path("batch" .. i)) }
  end
end)

T.test("after the stops: no file appeared or changed in the seconds that followed", function()
  -- A worker that lived on would have renamed its output within a save's
  -- time.
  local waited = os.difftime(os.time(), lastReturn or os.time())
  if waited < whole + 1 then os.execute(string.format("sleep %d", math.ceil(whole + 1 - waited))) end
  for _, folder in ipairs(folders) do
    T.equal(snapshot(folder[2]), folder[3], folder[1] .. ": the output folder since the return")
  end
end)

T.test("batch mode: a stop while the workers start ends the batch as soon as any other stop", function()
  -- The first process records stops, then starts its workers: an
  -- interpreter that takes its time to start holds the stop in that
  -- moment, before any worker has handlers of its own. (bash's exec -a
  -- keeps the shim's name as the interpreter's, which the workers run.)
  local interpreter = capture("command -v " .. quote(arg[-1])):gsub("%s+$", "")
  os.execute(string.format("cd %s && rm -rf out shims ready && mkdir out shims && printf %s >shims/lua && " ..
                           "chmod +x shims/lua", quote(root),
                           quote("#!/bin/bash\ncase \" $* \" in *' --batch-worker '*) : >ready; sleep 0.2;; esac\n" ..
                                 "exec -a \"$0\" " .. quote(interpreter) .. " \"$@\"\n")))
  local mark = T.runMark(root, 200)
  local result = capture(string.format(
    "cd %s && NARVOLEN_TEST_RUN=%s setsid shims/lua %s --compression 9 -o out big1.png big2.png big3.png >stdout 2>stderr & " ..
    "pid=$!; mark=%s; cd %s; n=0; until [ -e ready ] || [ $n -ge 1500 ]; do sleep 0.01; n=$((n+1)); done; " ..
    "a=$(date +%%s%%N); kill -s TERM $pid; wait $pid; status=$?; b=$(date +%%s%%N); n=0; " ..
    "while [ -n \"$(%s)\" ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done; c=$(date +%%s%%N); " ..
    "echo $status $((b - a)) $((c - a))",
    quote(root), mark, quote(tool.script), mark, quote(root), T.LIVE_MARKED))
  local status, returned, gone = result:match("^(%d+) (%d+) (%d+)\n$")
  T.check(status, "the run's report, got " .. result)
  checkStop("batch, SIGTERM while the workers start", tonumber(status), seconds(returned), seconds(gone), "", "TERM",
            readAll(path("stderr")))
  T.equal(capture("ls -A " .. quote(path("out"))), "", "nothing written")
  os.execute("cd " .. quote(root) .. " && rm -rf out shims ready stdout stderr")
end)

T.test("batch mode: a worker killed outright leaves no temporary file, also beside an output's link target", function()
  -- out/big1.png links to a file elsewhere, so the save's temporary file is
  -- there, beside the file it would replace. The worker alone is killed
  -- (the argument --batch-worker is its own), and the first process, which
  -- lives on, removes what it left.
  os.execute(string.format("cd %s && rm -rf out elsewhere && mkdir out elsewhere && echo earlier >elsewhere/target.png && " ..
                           "ln -s ../elsewhere/target.png out/big1.png", quote(root)))
  local mark = T.runMark(root, 300)
  local result = capture(string.format(
    "cd %s && NARVOLEN_TEST_RUN=%s setsid %s -j 1 -o out big1.png >stdout 2>stderr & pid=$!; mark=%s; cd %s; n=0; " ..
    "until ls -A elsewhere | grep -Eq '^\\..+\\.[0-9a-f]{6}$' || [ $n -ge 1500 ]; do sleep 0.02; n=$((n+1)); done; " ..
    "for f in $(grep -lzx \"NARVOLEN_TEST_RUN=$mark\" /proc/[0-9]*/environ 2>/dev/null); do p=${f#/proc/}; " ..
    "p=${p%%/environ}; if tr '\\0' '\\n' </proc/$p/cmdline 2>/dev/null | grep -qx -- --batch-worker; then kill -KILL $p; fi; " ..
    "done; wait $pid; echo $?", quote(root), mark, WARP, mark, quote(root)))
  T.equal(tonumber(result), 1, "status")
  T.check(readAll(path("stderr")):find("narvolen-warp: big1.png: not warped: its worker ended without a result (killed by signal 9)\n", 1, true),
          "the file named, got " .. tostring(readAll(path("stderr"))))
  T.equal(capture("ls -A " .. quote(path("elsewhere"))), "target.png\n", "no temporary file beside the link's target")
  T.equal(readAll(path("elsewhere/target.png")), "earlier\n", "the earlier file as it was")
  T.equal(capture("ls -A " .. quote(path("out"))), "big1.png\n", "the link alone in the output folder")
  os.execute("cd " .. quote(root) .. " && rm -rf out elsewhere stdout stderr")
end)

T.test("batch mode: a worker killed outright has its own temporary file removed, and another run's alone", function()
  -- A single-file run writes out/big1.png; a batch that writes the same
  -- file starts meanwhile and its worker is killed while both temporary
  -- files exist. The batch removes its worker's file only: the other run
  -- renames its own and succeeds.
  os.execute(string.format("cd %s && rm -rf out && mkdir out", quote(root)))
  local single, batchMark = T.runMark(root, 400), T.runMark(root, 401)
  local temporaries = "$(ls -A out | grep -Ec '^\\..+\\.[0-9a-f]{6}$')"
  local result = capture(string.format(
    "cd %s && NARVOLEN_TEST_RUN=%s setsid %s big.png out/big1.png >single.out 2>single.err & one=$!; cd %s; n=0; " ..
    "until [ %s -ge 1 ] || [ $n -ge 1500 ]; do sleep 0.02; n=$((n+1)); done; " ..
    "NARVOLEN_TEST_RUN=%s setsid %s -j 1 -o out big1.png >stdout 2>stderr & two=$!; mark=%s; n=0; " ..
    "until [ %s -ge 2 ] || [ $n -ge 1500 ]; do sleep 0.02; n=$((n+1)); done; " ..
    "for f in $(grep -lzx \"NARVOLEN_TEST_RUN=$mark\" /proc/[0-9]*/environ 2>/dev/null); do p=${f#/proc/}; " ..
    "p=${p%%/environ}; if tr '\\0' '\\n' </proc/$p/cmdline 2>/dev/null | grep -qx -- --batch-worker; then kill -KILL $p; fi; " ..
    "done; wait $two; b=$?; wait $one; echo $b $?", quote(root), single, WARP, quote(root), temporaries, batchMark, WARP, batchMark,
    temporaries))
  T.equal(result, "1 0\n", "the batch fails its file, the other run succeeds (" .. tostring(readAll(path("single.err"))) .. ")")
  T.check(readAll(path("stderr")):find("narvolen-warp: big1.png: not warped: its worker ended without a result (killed by signal 9)\n", 1, true),
          "the file named, got " .. tostring(readAll(path("stderr"))))
  T.equal(capture("ls -A " .. quote(path("out"))), "big1.png\n", "no temporary file left")
  T.check(pixbuf.load(path("out/big1.png")), "the other run's file, complete")
  os.execute("cd " .. quote(root) .. " && rm -rf out stdout stderr single.out single.err")
end)

T.test("stop handlers that cannot be installed: the tool refuses to start", function()
  local shim = os.getenv("NARVOLEN_FAIL_SIGACTION")
  if not (shim and readAll(shim)) then
    print("skipped: a sigaction that fails (NARVOLEN_FAIL_SIGACTION names the library of the build's " ..
          "fail_sigaction target, which is not built)")
    return
  end
  local preload = "LD_PRELOAD=" .. quote(((os.getenv("LD_PRELOAD") or "") .. " " .. shim):gsub("^ ", ""))
  os.execute("cd " .. quote(root) .. " && rm -rf out && mkdir out")
  local status, stdout, stderr = T.run(string.format("cd %s && %s %s big.png out/picture.png", quote(root), preload,
                                                     tool.command), root)
  T.equal(status, 1, "the tool: status")
  T.equal(stdout, "", "the tool: stdout")
  T.equal(stderr, "narvolen-warp: cannot handle stop signals: sigaction failed\n", "the tool: stderr")
  T.equal(capture("ls -A " .. quote(path("out"))), "", "the tool: nothing written")
end)

T.test("a library save holds the stop signals only when its caller asks", function()
  -- A plain Lua host with no handlers: asked, the save keeps SIGINT,
  -- SIGTERM and SIGHUP waiting while its temporary file exists, and SIGHUP
  -- ends the process once the file is in place; not asked, SIGHUP ends it
  -- at once, as it ends any program, before the file is in place.
  T.writeAll(path("held.lua"), [[
local pixbuf = require "pixbuf"
local buf, w, h = assert(pixbuf.load("big.png"))
assert(pixbuf.save_png(buf, w, math.floor(h / 3), "out/held.png", 3, 9, arg[1] == "hold"))  -- a third: long enough
]])
  -- asked, status, what the folder holds after
  for _, case in ipairs({ { "hold", 129, "held.png\n" }, { "", 129, nil } }) do
    local label = case[1] == "hold" and "asked" or "not asked"
    os.execute("cd " .. quote(root) .. " && rm -rf out && mkdir out")
    local result = capture(string.format(
      "cd %s && %s held.lua %s 2>stderr & pid=$!; cd %s; n=0; " ..
      "until ls -A out | grep -Eq '^\\..+\\.[0-9a-f]{6}$' || [ $n -ge 1500 ]; do sleep 0.02; n=$((n+1)); done; " ..
      "kill -s HUP $pid; wait $pid; echo $?", quote(root), quote(arg[-1]), case[1], quote(root)))
    T.equal(tonumber(result), case[2], label .. ": ended by SIGHUP")
    T.equal(readAll(path("stderr")), "", label .. ": stderr")
    local left = capture("ls -A " .. quote(path("out")))
    if case[3] then
      T.equal(left, case[3], label .. ": its file in place, no temporary file")
      T.check(pixbuf.load(path("out/held.png")), label .. ": complete")
    else
      T.check(not left:find("held.png\n", 1, true) and not left:find("^held"), label .. ": ended before the file was in place, got " .. left)
    end
  end
  os.execute("cd " .. quote(root) .. " && rm -rf out held.lua stderr")
end)

T.test("a reader that closes the pipe ends the tool quietly, whether or not SIGPIPE is ignored", function()
  for _, case in ipairs({ { "", "SIGPIPE as it comes" }, { "trap '' PIPE; ", "SIGPIPE ignored" } }) do
    local result = capture(string.format("cd %s && %s{ %s big.png - 2>stderr; echo $? >status; } | head -c 100 | wc -c",
                                         quote(root), case[1], tool.command))
    T.equal(tonumber(result), 100, case[2] .. ": the reader got its bytes")
    T.equal(tonumber(readAll(path("status"))), 141, case[2] .. ": status 128 + SIGPIPE")
    T.equal(readAll(path("stderr")), "", case[2] .. ": nothing on stderr")
    T.check(not ("\n" .. capture("ls -A " .. quote(root))):find("\n%."), case[2] .. ": no temporary file")
  end
end)

os.execute("rm -rf " .. quote(root))
T.finish()
