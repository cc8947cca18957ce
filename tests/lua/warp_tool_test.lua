-- narvolen-warp as a user runs it, under the interpreter running this test:
-- what it writes for each kind of input, and that every bad input gets one
-- line on stderr, a non-zero status and no output file.
--   NARVOLEN_WARP   the script to run (default ../../bin/narvolen-warp)
local T = require "harness"
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"
local machinery = require "narvolen_warp.tool"  -- the tool's own

local quote, readAll, writeAll, capture = T.quote, T.readAll, T.writeAll, T.capture

local tool = T.warpTool()
local dir, fixtures = tool.dir, tool.fixtures

-- Runs the tool with `args` (a string for the shell), after `setup` (shell
-- words before the command: variables, ulimit); returns its status, stdout
-- and stderr.
local function warp(args, setup)
  return T.run(string.format("%s %s %s", setup or "", tool.command, args), dir)
end

-- The names in the directory (the tool's captured output is removed).
local function listing() return T.listing(dir) end

local function path(name) return dir .. "/" .. name end

-- A random w x h image saved with `channels` channels; returns its path.
local function randomPng(name, w, h, channels, seed)
  local buf = pixbuf.new(w, h)
  pixbuf.random(buf, seed)
  assert(pixbuf.save_png(buf, w, h, path(name), channels))
  return path(name)
end

-- What the tool should write: the module's result on the loaded input,
-- saved with the input's channels.
local function expected(input, name, fit, amount, inverse)
  local src, w, h, channels = assert(pixbuf.load(input))
  local dst = pixbuf.new(w, h)
  Narvolen[inverse and "PolarInversion" or "PolarConversion"](src, dst, w, h, fit, amount)
  assert(pixbuf.save_png(dst, w, h, path(name), channels))
  return path(name)
end

T.test("images load as four bytes per pixel and save with the channels asked for", function()
  local buf = pixbuf.new(3, 2)
  pixbuf.fill(buf, 0x44332211)  -- bytes 11 22 33 44
  for channels, word in ipairs({ 0xFF111111, 0x44111111, 0xFF332211, 0x44332211 }) do
    assert(pixbuf.save_png(buf, 3, 2, path("c.png"), channels))
    local loaded, w, h, got = pixbuf.load(path("c.png"))
    T.equal(w * 10 + h, 32, "size")
    T.equal(got, channels, "channels")
    T.equal(pixbuf.count(loaded, word), 6, channels .. " channels")
  end
  os.remove(path("c.png"))
  local grey, w, h, channels = pixbuf.load(fixtures .. "/grey.jpg")
  T.equal(channels, 1, "grey JPEG")
  for i = 0, w * h - 1 do
    local word = pixbuf.get(grey, i)
    T.check(word % 256 * 0x010101 + 0xFF000000 == word, "grey JPEG pixels are g, g, g, 255")
  end
end)

T.test("pixbuf tells a file's format, the tool's machinery its identity and the leftovers of a killed save", function()
  local png = randomPng("facts.png", 3, 2, 3, 40)
  os.execute(string.format("cd %s && ln -s facts.png soft.png && ln facts.png hard.png && : >empty.png && " ..
                           "echo text >notes.txt && mkdir sub && mkfifo pipe", quote(dir)))
  local facts = assert(machinery.attributes(png))
  T.equal(facts.mode, "file", "a regular file")
  T.equal(facts.size, #readAll(png), "its size")
  T.check(facts.identity:match("^%d+:%d+$"), "identity is device:inode, got " .. facts.identity)
  T.equal(machinery.attributes(path("soft.png"), "identity"), facts.identity, "the same file through a symbolic link")
  T.equal(machinery.attributes(path("hard.png"), "identity"), facts.identity, "the same file through a hard link")
  T.check(machinery.attributes(path("notes.txt"), "identity") ~= facts.identity, "another file")
  T.equal(machinery.attributes(path("sub"), "mode"), "directory")
  T.equal(machinery.attributes(path("pipe"), "mode"), "named pipe")
  T.raises_like("no attribute 'colour'", machinery.attributes, png, "colour")

  local missing = path("missing.png")
  local cases = {
    -- call, its results
    { { pixbuf.format(png) }, { "png" } },
    { { pixbuf.format(fixtures .. "/rgb.jpg") }, { "jpeg" } },
    { { pixbuf.format(path("empty.png")) }, { nil, path("empty.png") .. ": empty file" } },
    { { pixbuf.format(path("notes.txt")) }, { nil, path("notes.txt") .. ": not a PNG or JPEG image" } },
    { { pixbuf.format(missing) }, { nil, missing .. ": No such file or directory", pixbuf.errno.ENOENT } },
    { { machinery.attributes(missing) }, { nil, missing .. ": No such file or directory", pixbuf.errno.ENOENT } },
    { { pixbuf.load(missing) }, { nil, missing .. ": No such file or directory", pixbuf.errno.ENOENT } },
    { { pixbuf.load(path("sub")) }, { nil, path("sub") .. ": Is a directory", pixbuf.errno.EISDIR } },
    { { pixbuf.save_png(pixbuf.new(1, 1), 1, 1, path("none/x.png")) },
      { nil, path("none/x.png") .. ": No such file or directory", pixbuf.errno.ENOENT } },
    { { machinery.make_directories("") }, { nil, ": No such file or directory", pixbuf.errno.ENOENT } },
  }
  for i, case in ipairs(cases) do
    for k = 1, 3 do T.equal(case[1][k], case[2][k], "case " .. i .. ", result " .. k) end
  end

  -- A save through a symbolic link leaves its temporary file beside the file
  -- it replaces, named by its writer's process id: those of writer 4242,
  -- and no other name, are its leftovers.
  os.execute(string.format("cd %s && ln -s sub/t.png t.png && cd sub && : >t.png && " ..
                           ": >.t.png.4242.0a1b2c && : >.t.png.4242.ffffff && : >.t.png.42.0a1b2c && " ..
                           ": >.t.png.14242.0a1b2c && : >.t.png.0a1b2c && : >.t.png.4242.0A1B2C && " ..
                           ": >.t.png.4242.0a1b2 && : >.t.png.4242.0a1b2cd && : >.u.png.4242.0a1b2c && " ..
                           ": >t.png.4242.0a1b2c", quote(dir)))
  local found = assert(machinery.temporary_files(path("t.png"), 4242))
  table.sort(found)
  T.equal(table.concat(found, " "), path("sub/.t.png.4242.0a1b2c") .. " " .. path("sub/.t.png.4242.ffffff"),
          "the leftovers")
  T.equal(#assert(machinery.temporary_files(png, 4242)), 0, "none")
  os.execute("cd " .. quote(dir) .. " && rm -rf facts.png soft.png hard.png empty.png notes.txt sub pipe t.png")
end)

T.test("a worker takes a command line of any length and its end is reported", function()
  -- More words than a C function's guaranteed share of the Lua stack.
  local argv = { "sh", "-c", 'exit "$#"', "sh" }
  for i = 1, 200 do argv[#argv + 1] = "word" .. i end
  local pool = machinery.workers(1)
  local pid = assert(pool:start(argv))
  local ended, how, code = pool:wait()
  T.equal(ended, pid, "the worker reaped")
  T.equal(how, "exited")
  T.equal(code, 200, "every word arrived")
end)

T.test("the output is the module's warp, in the input's channels", function()
  local cases = {
    { "grey.png", 1, "", 1, 1 },
    { "ga.png", 2, "--inverse", 1, 1 },
    { "rgb.png", 3, "--fit 0 --amount 0.5", 0, 0.5 },
    { "rgba.png", 4, "--inverse --fit=0.25 --amount=-0.5", 0.25, -0.5 },
    { fixtures .. "/rgb.jpg", 3, "--fit 0", 0, 1 },
    { fixtures .. "/grey.jpg", 1, "--inverse --amount 0.75", 1, 0.75 },
  }
  for i, case in ipairs(cases) do
    local input = case[1]
    if not input:find("/") then input = randomPng(input, 13, 9, case[2], i) end
    local want = expected(input, "want.png", case[4], case[5], case[3]:find("inverse"))
    local status, stdout, stderr = warp(case[3] .. " " .. quote(input) .. " " .. quote(path("out.png")))
    T.equal(status, 0, input .. ": status (" .. tostring(stderr) .. ")")
    T.equal(stderr, "", input .. ": stderr")
    T.check(stdout:find("out.png: ", 1, true), input .. ": reports the output")
    local got, w, h, channels = pixbuf.load(path("out.png"))
    local ref, _, _, refChannels = pixbuf.load(want)
    T.equal(channels, refChannels, input .. ": channels kept")
    T.equal(channels, case[2], input .. ": channels of the input")
    T.check(pixbuf.equal(got, ref), input .. ": the module's words")
    os.remove(path("out.png"))
    os.remove(want)
    if not input:find("/fixtures/") then os.remove(input) end
  end
  T.equal(listing(), "", "nothing else left behind")
end)

T.test("--help prints the usage and succeeds", function()
  local status, stdout, stderr = warp("--help")
  T.equal(status, 0)
  T.check(stdout:find("^usage: narvolen%-warp %[%-%-inverse%] %[%-%-fit F%] %[%-%-amount A%] " ..
                      "%[%-%-quality Q | %-%-compression C%] %[%-%-format F%] %[%-%-quiet%] INPUT OUTPUT\n" ..
                      "       narvolen%-warp %[options%] %[%-j N%] %[%-%-quiet%] %-o DIR INPUT%.%.%.\n"), stdout)
  -- Every option the tool takes is listed.
  for _, option in ipairs({ "--inverse", "--fit", "--amount", "--quality", "--compression", "--format", "-o, --output-dir",
                            "-j, --jobs", "-q, --quiet", "--crf", "--help", "--version" }) do
    T.check(stdout:find("\n  " .. option:gsub("%p", "%%%0") .. " "), "--help lists " .. option)
  end
  T.equal(stderr, "")
end)

T.test("--version prints the project's version", function()
  local cmake = readAll(tool.script:gsub("bin/narvolen%-warp$", "CMakeLists.txt"))
  local version = cmake and cmake:match("project%(Narvolen VERSION ([%w.-]+)")
  T.check(version, "the version in CMakeLists.txt beside the script")
  local status, stdout, stderr = warp("--version")
  T.equal(status, 0, "status")
  -- Run from the source tree, unconfigured, it says so.
  T.equal(stdout, "narvolen-warp " .. version .. " (source tree)\n", "stdout")
  T.equal(stderr, "", "stderr")
end)

-- A PNG whose header claims 20000 x 20000 grey pixels: loadable, given the
-- memory.
local BIG_PNG = "\137\080\078\071\013\010\026\010\000\000\000\013\073\072\068\082\000\000\078\032\000" ..
  "\000\078\032\008\000\000\000\000\198\027\025\229\000\000\000\012\073\068\065\084\120\156\099\096" ..
  "\160\012\000\000\000\064\000\001\183\052\124\239\000\000\000\000\073\069\078\068\174\066\096\130"

-- A PNG whose header claims 65536 x 32768 grey pixels: too large to load.
local HUGE_PNG = "\137\080\078\071\013\010\026\010\000\000\000\013\073\072\068\082\000\001\000\000\000\000" ..
  "\128\000\008\000\000\000\000\013\083\133\083\000\000\000\011\073\068\065\084\120\156\099\096\064\005" ..
  "\000\000\016\000\001\057\189\143\101\000\000\000\000\073\069\078\068\174\066\096\130"

T.test("bad input: one line on stderr, non-zero status, no output file", function()
  local png = readAll(randomPng("whole.png", 40, 30, 3, 7))
  writeAll(path("truncated.png"), png:sub(1, math.floor(#png / 2)))
  local jpeg = readAll(fixtures .. "/rgb.jpg")
  writeAll(path("truncated.jpg"), jpeg:sub(1, math.floor(#jpeg / 2)))
  writeAll(path("notes.txt"), "not an image\n")
  writeAll(path("huge.png"), HUGE_PNG)
  assert(pixbuf.save_png(pixbuf.new(46341, 1), 46341, 1, path("wide.png"), 1))
  os.execute("mkdir " .. quote(path("folder.png")) .. " " .. quote(path("folder")))
  os.execute("ln -s whole.png " .. quote(path("link.png")))
  os.execute("ln -s loop.png " .. quote(path("loop.png")))
  os.execute("ln -s gone.png " .. quote(path("dangling.png")))
  -- A stat that fails, as one without GNU's options does: the tool needs
  -- none, and its same-file check holds all the same.
  os.execute("mkdir " .. quote(path("shims")) .. " && printf '#!/bin/sh\nexit 1\n' >" .. quote(path("shims/stat")) ..
             " && chmod +x " .. quote(path("shims/stat")))
  local inputs = listing()

  local function q(name) return quote(path(name)) end
  local cases = {
    { "missing file", q("missing.png") .. " OUT", 1, "missing%.png: No such file or directory" },
    { "a directory", q("folder.png") .. " OUT", 1, "folder%.png: Is a directory" },
    { "not an image", q("notes.txt") .. " OUT", 1, "notes%.txt: not a PNG or JPEG image" },
    { "an endless stream", "/dev/zero OUT", 1, "/dev/zero: not a PNG or JPEG image" },
    { "truncated PNG", q("truncated.png") .. " OUT", 1, "truncated%.png: truncated PNG file" },
    { "truncated JPEG", q("truncated.jpg") .. " OUT", 1, "truncated%.jpg: truncated JPEG file" },
    { "too large to load", q("huge.png") .. " OUT", 1, "huge%.png: 65536 x 32768 pixels exceed 2147483647 bytes" },
    { "too large to warp", q("wide.png") .. " OUT", 1,
      "wide%.png: 46341 x 1 pixels: image too large: 46341%^2 %+ 1%^2 = 2147488282, limit 2147483647" },
    { "unknown option", "--spin " .. q("whole.png") .. " OUT", 2, "unknown option '%-%-spin'" },
    { "--fit not a number", "--fit wide " .. q("whole.png") .. " OUT", 2, "%-%-fit needs a finite number, got 'wide'" },
    { "--amount not a number", "--amount=1x " .. q("whole.png") .. " OUT", 2, "%-%-amount needs a finite number, got '1x'" },
    { "--amount not finite", "--amount 1e999 " .. q("whole.png") .. " OUT", 2, "%-%-amount needs a finite number" },
    { "--fit without a value", q("whole.png") .. " OUT --fit", 2, "%-%-fit needs a value" },
    { "one operand", q("whole.png"), 2, "expected INPUT and OUTPUT" },
    { "output is a directory", q("whole.png") .. " " .. q("folder.png"), 1, "folder%.png: Is a directory" },
    { "output is a directory without an ending", q("whole.png") .. " " .. q("folder"), 1, "/folder: Is a directory\n$" },
    { "output format unknown", q("whole.png") .. " " .. q("out.tif"), 2, "must end in %.png, %.jpg or %.jpeg" },
    { "--format unknown", "--format gif " .. q("whole.png") .. " OUT", 2, "%-%-format must be png or jpeg" },
    { "--quality for PNG", "--quality 80 " .. q("whole.png") .. " OUT", 2, "%-%-quality applies to JPEG output only" },
    { "--quality out of range", "--quality 0 " .. q("whole.png") .. " " .. q("out.jpg"), 2,
      "%-%-quality must be a whole number from 1 to 100, got 0" },
    { "--compression for JPEG", "--compression 1 " .. q("whole.png") .. " " .. q("out.jpg"), 2,
      "%-%-compression applies to PNG output only" },
    { "--compression out of range", "--compression 10 " .. q("whole.png") .. " OUT", 2,
      "%-%-compression must be a whole number from 0 to 9, got 10" },
    { "a full disk", "--format png " .. q("whole.png") .. " /dev/full", 1, "/dev/full: No space left on device" },
    { "output is the input", q("whole.png") .. " " .. q("whole.png"), 1,
      "whole%.png is the input .*whole%.png %(the same file%): inputs are never overwritten" },
    { "output is the input through a symbolic link", q("whole.png") .. " " .. q("link.png"), 1,
      "link%.png is the input .*whole%.png %(the same file%): inputs are never overwritten" },
    { "output is the input, with a stat that fails", q("whole.png") .. " " .. q("whole.png"), 1,
      "whole%.png is the input .*whole%.png %(the same file%)", "PATH=" .. quote(path("shims")) .. ":$PATH" },
    { "output whose identity cannot be read", q("whole.png") .. " " .. q("loop.png"), 1,
      "loop%.png: Too many levels of symbolic links" },
    { "output in a missing folder", q("whole.png") .. " " .. q("none/deeper/out.png"), 1,
      "none/deeper/out%.png: the folder .*none/deeper does not exist\n$" },
    -- As cp refuses it: the link stays as it was, nothing is made where it points.
    { "output a symbolic link to nothing", q("whole.png") .. " " .. q("dangling.png"), 1,
      "dangling%.png: not writing through dangling symlink\n$" },
    { "module not found", q("whole.png") .. " OUT", 1,
      "cannot load the Narvolen module: module 'Narvolen' not found %(set LUA_CPATH to the directory that holds Narvolen%.so",
      "LUA_CPATH=" .. quote(dir .. "/nowhere/?.so") },
    -- The editor definitions are Lua files of the modules' names.
    { "a Lua file of the module's name first", q("whole.png") .. " OUT", 1,
      "cannot load the Narvolen module: require \"Narvolen\" gave a table from [^\n]*meta/Narvolen%.lua, "
        .. "not the C module Narvolen%.so",
      "LUA_PATH=" .. quote(tool.script:gsub("bin/narvolen%-warp$", "meta") .. "/?.lua;;") },
  }
  -- Without the AddressSanitizer runtime (which cannot live within an
  -- address-space limit): 20000 x 20000 pixels do not fit in 400 MiB.
  if not (os.getenv("LD_PRELOAD") or ""):find("asan") then
    writeAll(path("big.png"), BIG_PNG)
    inputs = listing()
    cases[#cases + 1] = { "not enough memory", q("big.png") .. " OUT", 1,
                          "^narvolen%-warp: loading .*big%.png: not enough memory\n$", "ulimit -v 409600;" }
  end
  for _, case in ipairs(cases) do
    local status, stdout, stderr = warp((case[2]:gsub("OUT", quote(path("out.png")))), case[5])
    T.equal(status, case[3], case[1] .. ": status")
    T.equal(stdout, "", case[1] .. ": stdout")
    T.check(stderr:match("^narvolen%-warp: [^\n]*\n$"), case[1] .. ": one line, got " .. stderr)
    T.check(stderr:find(case[4]), case[1] .. ": message, got " .. stderr)
    T.equal(listing(), inputs, case[1] .. ": files left")
    T.check(readAll(path("whole.png")) == png, case[1] .. ": the input unchanged")
  end

  -- A failed run leaves an existing output as it was.
  writeAll(path("out.png"), "previous contents")
  T.equal(warp(q("truncated.png") .. " " .. q("out.png")), 1)
  T.equal(readAll(path("out.png")), "previous contents", "existing output kept")
  os.execute("rm -rf " .. quote(dir) .. "/* " .. quote(dir) .. "/.[!.]*")
end)

-- The 1-based position of the first marker `code` in JPEG bytes, walking
-- the segments from the start.
local function markerAt(bytes, code)
  local at = 3
  while at < #bytes do
    if bytes:byte(at + 1) == code then return at end
    at = at + 2 + bytes:byte(at + 2) * 256 + bytes:byte(at + 3)
  end
  error("no marker " .. code)
end

T.test("JPEG flaws: those that lose no pixels read with one note, those that make pixels up fail", function()
  local good = readAll(fixtures .. "/rgb.jpg")
  local sos = markerAt(good, 0xDA)
  local scan = sos + 2 + good:byte(sos + 2) * 256 + good:byte(sos + 3)  -- the entropy-coded data
  local middle = math.floor((scan + #good) / 2)
  local flipped = (good:byte(scan + 1) + 128) % 256  -- its top bit flipped
  local spectral = sos + 5 + 2 * good:byte(sos + 4)  -- Ss, Se, Ah/Al
  local want = expected(fixtures .. "/rgb.jpg", "want.png", 1, 1)
  -- what, the bytes, libjpeg's warning in the note (false: no note), or the
  -- failure and whether load's read_damaged reads the file anyway
  local cases = {
    { "bytes before a marker", good:sub(1, sos - 1) .. "\0\0\0\0" .. good:sub(sos),
      "Corrupt JPEG data: 4 extraneous bytes before marker 0xda" },
    { "an unknown JFIF version", good:sub(1, 11) .. "\2" .. good:sub(13), "Warning: unknown JFIF revision number 2.01" },
    { "spectral selection in a sequential file", good:sub(1, spectral - 1) .. "\1\62\0" .. good:sub(spectral + 3),
      "Invalid SOS parameters for sequential JPEG" },
    { "an unknown APP9 marker", good:sub(1, 2) .. "\255\233\0\6abcd" .. good:sub(3), false },
    { "an unsupported marker", good:sub(1, 2) .. "\255\245\0\4ab" .. good:sub(3), nil,
      "bad JPEG file %(libjpeg: Unsupported marker type 0xf5%)", false },
    { "a corrupt Huffman stream", good:sub(1, middle) .. ("\255\0"):rep(4) .. good:sub(middle + 9), nil,
      "bad JPEG file %(libjpeg: Corrupt JPEG data: bad Huffman code%)", true },
    { "data cut short by a marker", good:sub(1, middle) .. "\255\217", nil,
      "bad JPEG file %(libjpeg: Corrupt JPEG data: premature end of data segment%)", true },
    -- bytes left over at the end of the scan: the decoder lost step (how
    -- many libjpeg counts depends on how far it read ahead)
    { "a bit flipped inside the scan", good:sub(1, scan) .. string.char(flipped) .. good:sub(scan + 2), nil,
      "bad JPEG file %(libjpeg: Corrupt JPEG data: %d+ extraneous bytes before marker 0xd9%)", true },
    { "bytes between the scan and EOI", good:sub(1, -3) .. ("U"):rep(16) .. good:sub(-2), nil,
      "bad JPEG file %(libjpeg: Corrupt JPEG data: %d+ extraneous bytes before marker 0xd9%)", true },
  }
  local wantWords = pixbuf.load(want)
  for _, case in ipairs(cases) do
    local input, output = path("flawed.jpg"), path("out.png")
    writeAll(input, case[2])
    local status, stdout, stderr = warp(quote(input) .. " " .. quote(output))
    if case[3] ~= nil then
      T.equal(status, 0, case[1] .. ": status (" .. stderr .. ")")
      local loaded, _, _, _, _, warning, damaged = pixbuf.load(input, { read_damaged = true })
      T.equal(warning, case[3] or nil, case[1] .. ": load's warning")
      T.equal(damaged, nil, case[1] .. ": not damaged")
      T.check(loaded and pixbuf.equal(loaded, pixbuf.load(fixtures .. "/rgb.jpg")), case[1] .. ": every pixel as stored")
      T.check(pixbuf.equal(pixbuf.load(output), wantWords), case[1] .. ": the warp of the flawless file")
      T.equal(stderr, case[3] and "narvolen-warp: note: " .. input ..
                                    ": JPEG flaw skipped, no pixels lost (libjpeg: " .. case[3] .. ")\n" or "",
              case[1] .. ": one note")
      T.check(stdout:find("out.png: 24 x 16 RGB PNG", 1, true), case[1] .. ": the summary, got " .. stdout)
    else
      T.equal(status, 1, case[1] .. ": status")
      T.check(stderr:match("^narvolen%-warp: [^\n]*\n$") and stderr:find(case[4]), case[1] .. ": one line, got " .. stderr)
      T.equal(readAll(output), nil, case[1] .. ": no output")
      local anyway, w, _, _, _, warning, damaged = pixbuf.load(input, { read_damaged = true })
      if case[5] then
        T.check(anyway and damaged == true and ("bad JPEG file (libjpeg: " .. warning .. ")"):find(case[4]),
                case[1] .. ": read on request, damaged, got " .. tostring(warning or w))
      else
        T.equal(anyway, nil, case[1] .. ": refused even on request")
      end
    end
    os.remove(output)
  end
  os.remove(path("flawed.jpg"))
  os.remove(want)
end)

T.test("a replaced output keeps its permission bits and owner, also through a symbolic link", function()
  local input = randomPng("in.png", 6, 4, 3, 41)
  local root = capture("id -u"):match("^0%s")
  local cases = {
    -- output, what makes it first, the permissions after, the owner after (as root)
    { "new.png", "umask 027;", "rw-r-----" },
    { "kept.png", "echo old >kept.png && chmod 640 kept.png && chown 65534:65534 kept.png 2>/dev/null;",
      "rw-r-----", 65534 },
    { "link.png", "mkdir -p real && echo old >real/target.png && chmod 604 real/target.png && " ..
      "ln -s real/target.png link.png;", "rw----r--" },
    { "odd.png", "echo old >odd.png && chmod 2755 odd.png;", "rwxr-sr-x" },
  }
  for _, case in ipairs(cases) do
    local status, _, stderr = T.run(string.format("cd %s && %s %s %s %s", quote(dir), case[2], tool.command,
                                                  quote(input), case[1]), dir)
    T.equal(status, 0, case[1] .. ": status (" .. stderr .. ")")
    local facts = assert(machinery.attributes(path(case[1])))
    T.equal(facts.permissions, case[3], case[1] .. ": permissions")
    if case[4] and root then T.equal(facts.uid, case[4], case[1] .. ": owner") end
    T.check(pixbuf.load(path(case[1])), case[1] .. ": the new image")
  end
  T.equal(capture("cd " .. quote(dir) .. " && test -L link.png && readlink link.png"), "real/target.png\n",
          "the link stays a link to the file it named")
  os.execute("cd " .. quote(dir) .. " && rm -rf in.png new.png kept.png link.png odd.png real")
  T.equal(listing(), "", "no temporary file left")
end)

T.test("CMYK and YCCK JPEG load as RGB, as ImageMagick reads them", function()
  if not capture("command -v convert"):find("convert") then
    print("skipped: CMYK JPEG against ImageMagick (no 'convert'; scripts/setup.sh --test installs imagemagick)")
    return
  end
  -- ImageMagick writes CMYK as YCCK; the committed fixture is plain CMYK.
  local source = randomPng("source.png", 48, 32, 3, 21)
  os.execute(string.format("convert %s -blur 0x3 -colorspace CMYK %s", quote(source), quote(path("ycck.jpg"))))
  for _, file in ipairs({ fixtures .. "/cmyk.jpg", path("ycck.jpg") }) do
    os.execute(string.format("convert %s -colorspace sRGB -depth 8 %s", quote(file), quote(path("magick.png"))))
    local ours, w, h, channels = assert(pixbuf.load(file))
    local theirs = assert(pixbuf.load(path("magick.png")))
    T.equal(channels, 3, file .. ": RGB")
    local sum = 0
    for i = 0, w * h - 1 do
      local a, b = pixbuf.get(ours, i), pixbuf.get(theirs, i)
      T.check(a >= 0xFF000000, file .. ": opaque")
      for _ = 1, 3 do
        sum = sum + (a % 256 - b % 256) ^ 2
        a, b = math.floor(a / 256), math.floor(b / 256)
      end
    end
    local rmse = math.sqrt(sum / (w * h * 3))
    print(string.format("%s: RMSE %.2f against ImageMagick", file:match("[^/]*$"), rmse))
    T.check(rmse < 2, file .. ": within an RMSE of 2, got " .. rmse)
    T.equal(warp(quote(file) .. " " .. quote(path("warped.png"))), 0, file .. ": the tool warps it")
  end
  os.execute("cd " .. quote(dir) .. " && rm -f source.png ycck.jpg magick.png warped.png")
end)

T.test("standard input and output, and a FIFO whose contents change", function()
  local before = listing()
  local input = randomPng("in.png", 21, 14, 3, 11)
  local want = expected(input, "want.png", 1, 1)
  local wantWords = pixbuf.load(want)
  local function same(file, what)
    local got, w, h = pixbuf.load(file)
    T.check(got and w == 21 and pixbuf.equal(got, wantWords), what)
  end

  local status, _, stderr = warp("- " .. quote(path("out.png")) .. " <" .. quote(input))
  T.equal(status, 0, "from standard input: " .. tostring(stderr))
  same(path("out.png"), "from standard input")

  local status2, stdout, stderr2 = warp(quote(input) .. " -")
  T.equal(status2, 0, "to standard output")
  T.check(stdout:sub(1, 8) == "\137PNG\r\n\26\n", "PNG on standard output")
  T.check(stderr2:find("^%-: 21 x 14 RGB PNG"), "the summary goes to stderr: " .. stderr2)
  writeAll(path("out.png"), stdout)
  same(path("out.png"), "to standard output")
  local _, jpeg = warp("--format jpeg " .. quote(input) .. " -")
  T.check(jpeg:sub(1, 3) == "\255\216\255", "--format jpeg on standard output")

  -- The FIFO serves a small picture twice, then a larger one: the tool
  -- reads one picture once (a writer that opens the FIFO before the tool
  -- sees the end adds its picture after the first, which the tool ignores).
  -- The writers run in a process group of their own, ended afterwards.
  local small = randomPng("small.png", 2, 2, 3, 12)
  local large = randomPng("large.png", 256, 256, 3, 13)
  local fifo = path("fifo")
  os.execute("mkfifo " .. quote(fifo))
  local serve = string.format("cat %s >%s; cat %s >%s; cat %s >%s", quote(small), quote(fifo), quote(small),
                              quote(fifo), quote(large), quote(fifo))
  local result = capture(string.format(
    "setsid sh -c %s & w=$!; %s %s %s >/dev/null 2>%s; s=$?; kill -- -$w 2>/dev/null; wait; echo $s",
    quote(serve), tool.command, quote(fifo), quote(path("out.png")), quote(path("err"))))
  T.equal(tonumber(result), 0, "FIFO: " .. tostring(readAll(path("err"))))
  local got, w, h = pixbuf.load(path("out.png"))
  T.check(got and w == 2 and h == 2, "FIFO: the first picture served")
  for _, name in ipairs({ "in.png", "want.png", "out.png", "small.png", "large.png", "fifo", "err" }) do
    os.remove(path(name))
  end
  T.equal(listing(), before, "nothing else left behind")
end)

T.test("the output format follows the output name, with notes for what changes", function()
  local rgb = randomPng("rgb.png", 40, 30, 3, 21)
  local rgba = randomPng("rgba.png", 40, 30, 4, 22)
  local cases = {
    -- input, arguments, output, format magic, channels, note on stderr, what the summary says was written
    { rgb, "", "out.jpg", "\255\216\255", 3, nil, "RGB JPEG" },
    { rgb, "--quality 95", "OUT.JPEG", "\255\216\255", 3, nil, "RGB JPEG" },
    { rgb, "--compression 9", "out.PNG", "\137PNG", 3, nil, "RGB PNG" },
    { rgba, "", "a.jpg", "\255\216\255", 3, "a%.jpg: JPEG has no alpha channel: alpha dropped", "RGB JPEG" },
    { fixtures .. "/ga.png", "", "ga.jpg", "\255\216\255", 1, "ga%.jpg: JPEG has no alpha channel", "grey JPEG" },
    { fixtures .. "/rgba16.png", "", "deep.png", "\137PNG", 4, "rgba16%.png: 16 bits per sample reduced to 8", "RGBA PNG" },
  }
  for _, case in ipairs(cases) do
    local status, stdout, stderr = warp(case[2] .. " " .. quote(case[1]) .. " " .. quote(path(case[3])))
    T.equal(status, 0, case[3] .. ": status (" .. tostring(stderr) .. ")")
    local bytes = readAll(path(case[3])) or ""
    T.equal(bytes:sub(1, #case[4]), case[4], case[3] .. ": format")
    local _, _, _, channels = pixbuf.load(path(case[3]))
    T.equal(channels, case[5], case[3] .. ": channels")
    T.check(stdout:find("^" .. path(case[3]):gsub("%p", "%%%0") .. ": %d+ x %d+ " .. case[7] .. ", "),
            case[3] .. ": the summary names what was written, got " .. stdout)
    if case[6] then
      T.check(stderr:match("^narvolen%-warp: note: [^\n]*\n$") and stderr:find(case[6]), case[3] .. ": note, got " .. stderr)
    else
      T.equal(stderr, "", case[3] .. ": no note")
    end
    os.remove(path(case[3]))
  end

  -- The levels take effect.
  local function size(args, name)
    T.equal(warp(args .. " " .. quote(rgb) .. " " .. quote(path(name))), 0, args)
    local n = #readAll(path(name))
    os.remove(path(name))
    return n
  end
  T.check(size("--quality 20", "q.jpg") < size("--quality 95", "q.jpg"), "--quality")
  T.check(size("--compression 9", "c.png") < size("--compression 0", "c.png"), "--compression")
  os.remove(rgb)
  os.remove(rgba)
end)

T.test("Ctrl-C: one line, status 130 and no temporary file", function()
  local before = listing()
  local input = randomPng("in.png", 1500, 1500, 3, 31)
  local fifo = path("fifo")
  os.execute("mkfifo " .. quote(fifo))
  -- The signal comes as soon as the picture is in, so the tool is loading,
  -- warping or saving when it arrives.
  local status = capture(string.format("%s %s %s >/dev/null 2>%s & pid=$!; cat %s >%s; kill -INT $pid; wait $pid; echo $?",
    tool.command, quote(fifo), quote(path("out.png")), quote(path("err")), quote(input), quote(fifo)))
  T.equal(tonumber(status), 130, "status")
  T.equal(readAll(path("err")), "narvolen-warp: interrupted\n")
  os.remove(path("out.png"))  -- complete, if the signal came while saving
  os.remove(path("err"))
  os.remove(fifo)
  os.remove(input)
  T.equal(listing(), before, "no temporary file")
end)

os.execute("rm -rf " .. quote(dir))
T.finish()
