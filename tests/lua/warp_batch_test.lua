-- narvolen-warp's batch mode (-o DIR INPUT...) as a user runs it, under the
-- interpreter running this test: that it writes what single-file mode
-- writes, goes on past a bad file, refuses a batch that would overwrite
-- anything it should not, and stops cleanly on Ctrl-C.
--   NARVOLEN_WARP   the script to run (default ../../bin/narvolen-warp)
local T = require "harness"
local pixbuf = require "pixbuf"

local quote, readAll, writeAll, capture = T.quote, T.readAll, T.writeAll, T.capture

local tool = T.warpTool()
local root, fixtures, command = tool.dir, tool.fixtures, tool.command

local function path(name) return root .. "/" .. name end

-- A fresh directory for one case.
local function fresh(name)
  os.execute("rm -rf " .. quote(path(name)) .. " && mkdir -p " .. quote(path(name)))
  return path(name)
end

-- Runs the tool with args (shell words) in directory dir, after setup
-- (shell words before the command); returns its status, stdout and stderr.
local function warp(dir, args, setup)
  return T.run(string.format("cd %s && %s %s %s", quote(dir), setup or "", command, args), root)
end

local listing = T.listing

local function randomPng(file, w, h, channels, seed)
  local buf = pixbuf.new(w, h)
  pixbuf.random(buf, seed)
  assert(pixbuf.save_png(buf, w, h, file, channels))
end

T.test("a mixed folder with a damaged file: the others as single-file mode writes them, the damaged one named", function()
  local inputs = fresh("mixed")
  os.execute(string.format("cp %s %s/photo.jpg && cp %s %s/grey.JPG", quote(fixtures .. "/rgb.jpg"), quote(inputs),
                           quote(fixtures .. "/grey.jpg"), quote(inputs)))
  randomPng(inputs .. "/rgba.png", 19, 11, 4, 1)
  randomPng(inputs .. "/scan", 9, 7, 1, 2)  -- no ending: named by its content
  local png = readAll(inputs .. "/rgba.png")
  writeAll(inputs .. "/cut.png", png:sub(1, #png - 30))
  -- The damaged file early, so that with -j 1 the later ones show that the
  -- batch went on.
  local names = { "photo.jpg", "cut.png", "grey.JPG", "rgba.png", "scan" }
  local all = {}
  for i, name in ipairs(names) do all[i] = quote("mixed/" .. name) end
  all = table.concat(all, " ")

  -- arguments; the output each input makes (nil: none); single-file mode's
  -- arguments for the same output
  local cases = {
    { "-j 1", { "photo.jpg", nil, "grey.JPG", "rgba.png", "scan.png" }, "" },
    { "-j 16 --fit 0.3 --amount=-0.7", { "photo.jpg", nil, "grey.JPG", "rgba.png", "scan.png" }, "--fit 0.3 --amount=-0.7" },
    { "--format png --inverse -j 3", { "photo.png", nil, "grey.png", "rgba.png", "scan.png" }, "--format png --inverse" },
    { "--format jpeg --quality 70", { "photo.jpg", nil, "grey.JPG", "rgba.jpg", "scan.jpg" }, "--format jpeg --quality 70" },
  }
  for _, case in ipairs(cases) do
    local out = fresh("out")
    local status, stdout, stderr = warp(root, case[1] .. " -o out " .. all)
    T.equal(status, 1, case[1] .. ": status")
    local failure = stderr:gsub("narvolen%-warp: note: [^\n]*\n", "")
    T.equal(failure, "narvolen-warp: mixed/cut.png: truncated PNG file\n", case[1] .. ": the damaged file, on its own line")
    T.check(stdout:match("^out: 4 of 5 files written, 1 failed, in [%d.]+ s %([%d.]+ pictures/s%)\n$"),
            case[1] .. ": the summary counts the failure, got " .. stdout)
    local sorted = {}
    for i = 1, #names do sorted[#sorted + 1] = case[2][i] end
    table.sort(sorted)
    T.equal(listing(out), table.concat(sorted, " "), case[1] .. ": the outputs and nothing else")
    for i = 1, #names do
      local output = case[2][i]
      if output then
        local single = path("single-" .. output)
        local args = string.format("%s %s %s", case[3], quote("mixed/" .. names[i]), quote(single))
        T.equal(warp(root, args), 0, case[1] .. ": single-file mode for " .. output)
        T.check(readAll(out .. "/" .. output) == readAll(single), case[1] .. ": " .. output .. " as single-file mode writes it")
        os.remove(single)
      end
    end
  end
end)

T.test("inputs that are no image by their first bytes, or missing, fail first and take no part in the duplicate check", function()
  local dir = fresh("kinds")
  randomPng(dir .. "/photo.png", 8, 6, 3, 9)
  writeAll(dir .. "/photo.bmp", "BM" .. string.rep("\0", 60))
  writeAll(dir .. "/photo.webp", "RIFF\0\0\0\0WEBPVP8 ")
  writeAll(dir .. "/empty.jpg", "")
  local status, stdout, stderr = warp(dir, "-j 2 -o out photo.bmp photo.png photo.webp empty.jpg gone/photo.png")
  T.equal(status, 1, "status")
  T.equal(stderr, "narvolen-warp: photo.bmp: not a PNG or JPEG image\n" ..
                  "narvolen-warp: photo.webp: not a PNG or JPEG image\nnarvolen-warp: empty.jpg: empty file\n" ..
                  "narvolen-warp: gone/photo.png: No such file or directory\n",
          "each named in single-file mode's words, in order")
  T.check(stdout:match("^out: 1 of 5 files written, 4 failed, in "), "the summary counts them, got " .. stdout)
  T.equal(listing(dir .. "/out"), "photo.png", "the image written, nothing for the others")
  T.equal(warp(dir, "-o single photo.png"), 0, "the same image alone")
  T.check(readAll(dir .. "/out/photo.png") == readAll(dir .. "/single/photo.png"), "as it is written alone")
end)

T.test("the output folder: created when missing, one clear error when it cannot take files", function()
  local dir = fresh("folders")
  randomPng(dir .. "/in.png", 8, 6, 3, 3)
  writeAll(dir .. "/file", "a regular file\n")
  local status, stdout, stderr = warp(dir, "-o new/deeper in.png")
  T.equal(status, 0, "a missing folder: " .. stderr)
  T.equal(stderr, "", "a missing folder: stderr")
  T.equal(listing(dir .. "/new/deeper"), "in.png", "a missing folder is created")

  local cases = { { "a path under a regular file", "file/sub", "Not a directory" } }
  if capture("id -u"):match("^0%s") then
    print("skipped: a folder without write permission (running as root, which writes there all the same)")
  else
    os.execute("mkdir " .. quote(dir .. "/locked") .. " && chmod 555 " .. quote(dir .. "/locked"))
    cases[2] = { "a folder without write permission", "locked", "Permission denied" }
    cases[3] = { "a missing folder in one without write permission", "locked/sub", "Permission denied" }
  end
  for _, case in ipairs(cases) do
    local before = listing(dir)
    status, stdout, stderr = warp(dir, "-o " .. quote(case[2]) .. " in.png")
    T.equal(status, 1, case[1] .. ": status")
    T.equal(stdout, "", case[1] .. ": stdout")
    T.check(stderr:match("^narvolen%-warp: cannot [%a ]+ the output directory " .. case[2]:gsub("%p", "%%%0") ..
                         ": " .. case[3] .. "\n$"), case[1] .. ": one line, got " .. stderr)
    T.equal(listing(dir), before, case[1] .. ": nothing written")
  end
  os.execute("chmod 755 " .. quote(dir .. "/locked") .. " 2>/dev/null")
end)

T.test("refused before any work: two inputs for one output, an output that is an input", function()
  local dir = fresh("refused")
  os.execute("cd " .. quote(dir) .. " && mkdir a b out")
  randomPng(dir .. "/a/x.png", 8, 6, 3, 4)
  randomPng(dir .. "/b/x.png", 8, 6, 3, 5)
  randomPng(dir .. "/in.png", 8, 6, 3, 6)
  randomPng(dir .. "/good.png", 8, 6, 3, 7)
  local cases = {
    { "two inputs, one output", "", "-o out a/x.png good.png b/x.png",
      "^narvolen%-warp: a/x%.png and b/x%.png would both write out/x%.png\n$" },
    { "one input twice", "", "-o out good.png in.png ./in.png",
      "^narvolen%-warp: in%.png and %./in%.png would both write out/in%.png\n$" },
    { "an input in the output folder", "", "-o . good.png in.png",
      "is the input in%.png %(the same file%): inputs are never overwritten\n$" },
    { "an input through a symbolic link in the output folder", "ln -s ../in.png out/in.png",
      "-o out good.png in.png", "^narvolen%-warp: out/in%.png is the input in%.png %(the same file%)" },
    { "an input through a hard link in the output folder", "ln a/x.png out/x.png", "-o out good.png a/x.png",
      "^narvolen%-warp: out/x%.png is the input a/x%.png %(the same file%)" },
    { "two outputs that are one file through a symbolic link", "echo x >out/in.png && ln -s in.png out/good.png",
      "-o out good.png in.png",
      "^narvolen%-warp: good%.png and in%.png would both write out/in%.png %(out/good%.png is the same file%)\n$" },
    -- The tool needs no stat of its own: with one that fails, every check
    -- holds.
    { "an input through a symbolic link, with a stat that fails", "ln -s ../in.png out/in.png",
      "-o out good.png in.png", "^narvolen%-warp: out/in%.png is the input in%.png %(the same file%)",
      "PATH=" .. quote(dir .. "/shims") .. ":$PATH" },
  }
  os.execute("mkdir " .. quote(dir .. "/shims") .. " && printf '#!/bin/sh\\nexit 1\\n' >" .. quote(dir .. "/shims/stat") ..
             " && chmod +x " .. quote(dir .. "/shims/stat"))
  for _, case in ipairs(cases) do
    os.execute("cd " .. quote(dir) .. " && rm -f out/* && " .. (case[2] ~= "" and case[2] or "true"))
    local before, inputBytes = listing(dir .. "/out"), readAll(dir .. "/in.png")
    local status, stdout, stderr = warp(dir, case[3], case[5])
    T.equal(status, 1, case[1] .. ": status")
    T.equal(stdout, "", case[1] .. ": stdout")
    T.check(stderr:find(case[4]), case[1] .. ": the reason, got " .. stderr)
    T.equal(listing(dir .. "/out"), before, case[1] .. ": nothing written, not even the good file")
    T.equal(readAll(dir .. "/in.png"), inputBytes, case[1] .. ": the input kept")
  end
end)

T.test("usage errors of batch mode", function()
  local cases = {
    { "-o out", "%-o DIR needs at least one INPUT" },
    { "-o out -", "standard input %('%-'%) cannot be an INPUT of a batch" },
    { "-j 0 -o out in.png", "%-j must be a whole number from 1 to 4096, got 0" },
    { "-j abc -o out in.png", "%-j must be a whole number from 1 to 4096, got abc" },
    { "-j2.5 -o out in.png", "%-j must be a whole number" },
    { "-j 2 in.png out.png", "%-j applies to batch mode %(%-o DIR%) only" },
    { "--format png --quality 50 -o out in.png", "%-%-quality applies to JPEG output only" },
  }
  for _, case in ipairs(cases) do
    local status, stdout, stderr = warp(root, case[1])
    T.equal(status, 2, case[1] .. ": status")
    T.check(stderr:match("^narvolen%-warp: [^\n]*\n$") and stderr:find(case[2]), case[1] .. ": got " .. stderr)
  end
end)

T.test("Ctrl-C: status 130, no temporary file, no worker left running", function()
  local dir = fresh("interrupt")
  randomPng(dir .. "/p.png", 1000, 800, 3, 8)
  local names = {}
  for i = 1, 24 do
    os.execute(string.format("cp %s/p.png %s/p%02d.png", quote(dir), quote(dir), i))
    names[i] = string.format("p%02d.png", i)
  end
  -- A worker that starts once the file "slow" exists spends its first
  -- seconds in LUA_INIT, where the interpreter's own SIGINT handler would
  -- meet a Ctrl-C: the workers start with the stop signals held until
  -- their handlers are in place.
  T.writeAll(dir .. "/slow.lua", "local f = io.open('slow') if f then f:close() " ..
             "local t = os.clock() while os.clock() - t < 2 do end end")
  -- signal sent, to whom, shell words before it
  local cases = {
    { "-s INT -- -$pid", "the process group (Ctrl-C)", "" },
    { "-s INT $pid", "the first process alone", "" },
    { "-s INT -- -$pid", "the process group, a worker still loading", ": >slow; sleep 1;" },
  }
  for i, case in ipairs(cases) do
    local mark = T.runMark(root, i)
    os.execute("rm -rf " .. quote(dir .. "/out") .. " " .. quote(dir .. "/slow"))
    -- A session of its own, so that the group is the tool's; the signal
    -- comes once the first output is complete.
    local result = capture(string.format(
      "cd %s && LUA_INIT=@slow.lua NARVOLEN_TEST_RUN=%s setsid %s -j 2 -o out %s >/dev/null 2>err & pid=$!; mark=%s; cd %s; n=0; " ..
      "until ls out 2>/dev/null | grep -q '^p.*png$' || [ $n -ge 600 ]; do sleep 0.05; n=$((n+1)); done; " ..
      "%s kill %s; wait $pid; echo $? \"$(%s)\"", quote(dir), mark, command, table.concat(names, " "), mark, quote(dir),
      case[3], case[1], T.LIVE_MARKED))
    local status, live = result:match("^(%d+) (.*)\n$")
    T.equal(tonumber(status), 130, case[2] .. ": status")
    T.equal(readAll(dir .. "/err"), "narvolen-warp: interrupted\n", case[2] .. ": stderr")
    T.equal(live, "", case[2] .. ": processes left as the tool ends")
    local left = listing(dir .. "/out")
    T.check(not (" " .. left):find(" .", 1, true), case[2] .. ": no temporary file, got " .. left)
    local written = 0
    for name in left:gmatch("%S+") do
      written = written + 1
      T.check(pixbuf.load(dir .. "/out/" .. name), case[2] .. ": " .. name .. " complete")
    end
    T.check(written >= 1 and written < #names, case[2] .. ": stopped part way, after " .. written .. " files")
  end
end)

T.test("the progress line: in place on a terminal, absent when piped and with --quiet", function()
  if not capture("command -v script"):find("script") then
    print("skipped: the progress line (no 'script' from util-linux to give a pseudo-terminal)")
    return
  end
  local dir = fresh("progress")
  for i = 1, 3 do randomPng(string.format("%s/in%d.png", dir, i), 16, 12, 3, 10 + i) end
  local inputs = "in1.png in2.png in3.png"
  -- Under script, stdout and stderr both go to the terminal it records.
  local function onTerminal(args)
    return capture(string.format("cd %s && script -qec %s /dev/null </dev/null", quote(dir),
                                 quote(command .. " " .. args)))
  end
  local shown = onTerminal("-j 2 -o out " .. inputs)
  T.check(shown:find("^\r0/3 files\27%[K"), "starts at 0 of 3: " .. shown)
  T.check(shown:find("\r3/3 files, [%d.]+ pictures/s, 0:00 left\27%[K"), "ends at 3 of 3 with the speed: " .. shown)
  T.check(shown:find("\r\27%[Kout: 3 of 3 files written"), "cleared before the summary: " .. shown)
  local quiet = onTerminal("--quiet -o quiet " .. inputs)
  T.equal(quiet, "", "--quiet on a terminal")
  local status, stdout, stderr = warp(dir, "-o piped " .. inputs)
  T.equal(status, 0, "piped: status")
  T.equal(stderr, "", "piped: no progress")
  T.check(stdout:match("^piped: 3 of 3 files written in [%d.]+ s %([%d.]+ pictures/s%)\n$"), "piped: " .. stdout)
end)

os.execute("rm -rf " .. quote(root))
T.finish()
