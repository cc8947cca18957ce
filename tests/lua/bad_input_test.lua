-- The bad-input matrix: for both functions, each argument position and each
-- kind of bad value, with positive and non-positive sizes, the outcome the
-- Lua API manual (docs/api.md) documents (its error message, or no error)
-- and a check that nothing
-- else changed: guard words around the caller's buffers, every buffer the
-- call was not asked to write, and any table passed as a buffer.
--
-- The manual's table of errors ("Limits and errors") must list exactly the
-- causes below, with the same example messages, and each example message is
-- the outcome of one case of the matrix. Run with --print-docs-table to get
-- the table as docs/api.md should hold it.
local T = require "harness"
local unpack = unpack or table.unpack
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"

local names = { "PolarConversion", "PolarInversion" }
-- Calls through closures that are not tail calls, so error messages name
-- the function in every interpreter.
local warps = {
  PolarConversion = function(...) local r = Narvolen.PolarConversion(...) return r end,
  PolarInversion = function(...) local r = Narvolen.PolarInversion(...) return r end,
}

-- The documented causes, in the manual's order: the cause as the manual puts
-- it, its example message, and a pattern every message of that cause matches.
local causes = {
  { key = "not_a_buffer",
    cause = "a buffer that is not a non-null light userdata or a full userdata",
    example = "bad argument #2 to 'PolarInversion' (pixel buffer expected, got table)",
    pattern = "^bad argument #[12] to '%a+' %(pixel buffer expected, got [%a ]+%)$" },
  { key = "too_small",
    cause = "a full userdata smaller than `width` x `height` x 4 bytes",
    example = "bad argument #1 to 'PolarConversion' (pixel buffer too small: 63 bytes, need 64)",
    pattern = "^bad argument #[12] to '%a+' %(pixel buffer too small: %d+ bytes, need %d+%)$" },
  { key = "size_range",
    cause = "a `width` or `height` that is NaN, infinite or outside 32 bits",
    example = "bad argument #3 to 'PolarConversion' (width must be finite and fit 32 bits, got inf)",
    pattern = "^bad argument #[34] to '%a+' %(%a+ must be finite and fit 32 bits, got [%-%w%+%.]+%)$" },
  { key = "too_many_bytes",
    cause = "`width` x `height` x 4 above 2,147,483,647",
    example = "bad argument #3 to 'PolarConversion' (image too large: 32768 x 16384 x 4 = 2147483648 bytes, limit 2147483647)",
    pattern = "^bad argument #3 to '%a+' %(image too large: %d+ x %d+ x 4 = %d+ bytes, limit 2147483647%)$" },
  { key = "diagonal",
    cause = "`width`^2 + `height`^2 above 2,147,483,647",
    example = "bad argument #3 to 'PolarConversion' (image too large: 46341^2 + 1^2 = 2147488282, limit 2147483647)",
    pattern = "^bad argument #3 to '%a+' %(image too large: %d+%^2 %+ %d+%^2 = %d+, limit 2147483647%)$" },
  { key = "memory",
    cause = "the working memory (at most 4.5 bytes per pixel from 1024 x 1024 up, on every path) cannot be allocated",
    example = "not enough memory",
    pattern = "^not enough memory$",
    -- Shown by out_of_memory_test.lua and the working memory failure test.
    elsewhere = true },
}
local cause_of = {}
for _, c in ipairs(causes) do cause_of[c.key] = c end

-- The manual's table as it should read.
local function docs_table()
  local lines = { "| Cause | Message |", "|---|---|" }
  for _, c in ipairs(causes) do lines[#lines + 1] = "| " .. c.cause .. " | `" .. c.example .. "` |" end
  return table.concat(lines, "\n")
end

if arg and arg[1] == "--print-docs-table" then
  print(docs_table())
  os.exit(0)
end

-- Buffers ----------------------------------------------------------------

local W, H = 4, 4            -- the positive size of most cases
local GUARD = 8              -- guard words on each side of a light buffer
local GUARD_WORD = 0xA5C3E1F7

-- A light userdata into the middle of a block with guard words around it.
local function guarded(words, seed)
  local block = pixbuf.bytes((words + 2 * GUARD) * 4)
  pixbuf.random(block, seed)
  for i = 0, GUARD - 1 do
    pixbuf.set(block, i, GUARD_WORD)
    pixbuf.set(block, GUARD + words + i, GUARD_WORD)
  end
  return { block = block, light = pixbuf.light(block, GUARD * 4), words = words }
end

local function full(bytes, seed)
  local block = pixbuf.bytes(bytes)
  pixbuf.random(block, seed)
  return block
end

-- A deep copy of a table's contents, and a comparison with it.
local function snapshot_table(t)
  local copy = {}
  for k, v in pairs(t) do copy[k] = v end
  return copy
end

local function same_table(t, copy)
  for k, v in pairs(t) do if copy[k] ~= v then return false end end
  for k, v in pairs(copy) do if t[k] ~= v then return false end end
  return true
end

-- Bad values ---------------------------------------------------------------

-- Values that are no pixel buffer, with the type name the message gives.
local function not_buffers()
  local list = {
    { "nil", nil, "nil" }, { "false", false, "boolean" }, { "true", true, "boolean" },
    { "number", 42, "number" }, { "numeric string", "64", "string" }, { "string", "pixels", "string" },
    { "table", { 1, 2, 3, x = "y" }, "table" }, { "function", print, "function" },
    { "thread", coroutine.create(function() end), "thread" },
    { "null light userdata", pixbuf.null(), "null light userdata" },
  }
  if jit then list[#list + 1] = { "cdata", require("ffi").new("uint32_t[64]"), "cdata" } end
  return list
end

-- Size values the call refuses whatever the other size is.
local size_range_values = {
  { "NaN", 0 / 0, "%-?nan" }, { "inf", 1 / 0, "inf" }, { "-inf", -1 / 0, "%-inf" },
  { "2^31", 2 ^ 31, "2147483648" }, { "-2^31-1", -2 ^ 31 - 1, "%-2147483649" },
  { "1e300", 1e300, "1e%+300" }, { "string 1e300", "1e300", "1e%+300" },
  { "string 0x80000000", "0x80000000", "2147483648" },
}

-- Size values that read as 0 or less: no error, nothing touched.
local nonpositive_values = {
  { "nil", nil }, { "false", false }, { "table", {} }, { "string", "x" }, { "function", print },
  { "0", 0 }, { "-0", -0.0 }, { "0.99", 0.99 }, { "-0.5", -0.5 }, { "-1", -1 },
  { "-2^31", -2 ^ 31 }, { "string -7", "-7" },
}

-- frameFit and amount values: never an error; a non-number reads as 0.
local parameter_values = {
  { "nil", nil, 0 }, { "false", false, 0 }, { "table", {}, 0 }, { "string", "x", 0 },
  { "function", print, 0 }, { "numeric string", "0.5", 0.5 }, { "NaN", 0 / 0 },
  { "inf", 1 / 0 }, { "-inf", -1 / 0 }, { "1e308", 1e308 }, { "-1e308", -1e308 },
}

-- Cases ----------------------------------------------------------------------

-- A case: function name, label, arguments (built fresh by make()), and the
-- outcome: { cause = key, message = exact or pattern = lua pattern } for an
-- error, { noop = true } or { writes = 2 } (the destination position) else.
local cases = {}
local function add(case) cases[#cases + 1] = case end

for _, name in ipairs(names) do
  -- Buffer positions: every non-buffer and short full userdata, with positive
  -- sizes (an error) and non-positive ones (no error, nothing touched).
  for position = 1, 2 do
    local other = 3 - position
    local function with(value, w, h)
      return function(b)
        local args = { nil, nil, w, h, 1, 1 }
        args[other] = b.light
        args[position] = value
        return args
      end
    end
    for _, bad in ipairs(not_buffers()) do
      add { name = name, label = string.format("#%d %s", position, bad[1]), value = bad[2],
            make = with(bad[2], W, H),
            outcome = { cause = "not_a_buffer", message = string.format(
              "bad argument #%d to '%s' (pixel buffer expected, got %s)", position, name, bad[3]) } }
      for _, size in ipairs({ { 0, H }, { W, -3 } }) do
        add { name = name, label = string.format("#%d %s, size %s x %s", position, bad[1], size[1], size[2]),
              value = bad[2], make = with(bad[2], size[1], size[2]), outcome = { noop = true } }
      end
    end
    for _, bytes in ipairs({ 0, 1, 63 }) do
      add { name = name, label = string.format("#%d full userdata of %d bytes", position, bytes),
            make = function(b) local args = with(nil, W, H)(b) args[position] = full(bytes, bytes) return args end,
            outcome = { cause = "too_small", message = string.format(
              "bad argument #%d to '%s' (pixel buffer too small: %d bytes, need 64)", position, name, bytes) } }
      add { name = name, label = string.format("#%d full userdata of %d bytes, size 0 x 0", position, bytes),
            make = function(b) local args = with(nil, 0, 0)(b) args[position] = full(bytes, bytes) return args end,
            outcome = { noop = true } }
    end
  end
  -- Both buffers bad: the source is named first.
  add { name = name, label = "#1 and #2 tables",
        make = function() return { {}, {}, W, H, 1, 1 } end,
        outcome = { cause = "not_a_buffer", message = string.format(
          "bad argument #1 to '%s' (pixel buffer expected, got table)", name) } }

  -- Size positions: values outside 32 bits, against a positive and a
  -- non-positive other size, and with no buffers at all (sizes come first).
  for position = 3, 4 do
    local what = position == 3 and "width" or "height"
    for _, bad in ipairs(size_range_values) do
      for _, other in ipairs({ 4, 0, -9 }) do
        add { name = name, label = string.format("#%d %s, other size %d", position, bad[1], other),
              make = function(b)
                local args = { b.light, b.light2, other, other, 1, 1 }
                args[position] = bad[2]
                return args
              end,
              outcome = { cause = "size_range", pattern = string.format(
                "^bad argument #%d to '%s' %%(%s must be finite and fit 32 bits, got %s%%)$",
                position, name, what, bad[3]) } }
      end
      add { name = name, label = string.format("#%d %s, no buffers", position, bad[1]),
            make = function() local args = { nil, nil, W, H } args[position] = bad[2] return args end,
            outcome = { cause = "size_range", pattern = string.format(
              "^bad argument #%d to '%s' %%(%s must be finite and fit 32 bits, got %s%%)$",
              position, name, what, bad[3]) } }
    end
    for _, value in ipairs(nonpositive_values) do
      add { name = name, label = string.format("#%d %s", position, value[1]),
            make = function(b)
              local args = { b.light, b.light2, W, H, 1, 1 }
              args[position] = value[2]
              return args
            end,
            outcome = { noop = true } }
    end
  end
  -- Sizes whose image or diagonal leaves 32 bits, checked before the buffers.
  for _, size in ipairs({ { 32768, 16384, "too_many_bytes", "32768 x 16384 x 4 = 2147483648 bytes" },
                          { 65536, 8192, "too_many_bytes", "65536 x 8192 x 4 = 2147483648 bytes" },
                          { 2147483647, 2147483647, "too_many_bytes",
                            "2147483647 x 2147483647 x 4 = 18446744056529682436 bytes" },
                          { 46341, 1, "diagonal", "46341^2 + 1^2 = 2147488282" },
                          { 1, 46341, "diagonal", "1^2 + 46341^2 = 2147488282" },
                          { 32768, 32768, "too_many_bytes", "32768 x 32768 x 4 = 4294967296 bytes" } }) do
    for _, buffers in ipairs({ "small buffers", "tables" }) do
      add { name = name, label = string.format("size %d x %d, %s", size[1], size[2], buffers),
            make = function(b)
              if buffers == "tables" then return { {}, { 1 }, size[1], size[2], 1, 1 } end
              return { b.light, full(16, 1), size[1], size[2], 1, 1 }
            end,
            outcome = { cause = size[3], message = string.format(
              "bad argument #3 to '%s' (image too large: %s, limit 2147483647)", name, size[4]) } }
    end
  end
  -- Under the limits: the largest accepted sizes still meet the buffer checks
  -- before any memory is taken.
  add { name = name, label = "size 46340 x 1 with a short buffer",
        make = function(b) return { b.light, full(64, 2), 46340, 1, 1, 1 } end,
        outcome = { cause = "too_small", message = string.format(
          "bad argument #2 to '%s' (pixel buffer too small: 64 bytes, need 185360)", name) } }

  -- frameFit and amount: no error; a non-number reads as 0.
  for position = 5, 6 do
    for _, value in ipairs(parameter_values) do
      add { name = name, label = string.format("#%d %s", position, value[1]),
            make = function(b)
              local args = { b.light, b.light2, W, H, 0.7, 0.8 }
              args[position] = value[2]
              return args
            end,
            same_as = value[3] and function(b)
              local args = { b.light, b.light2, W, H, 0.7, 0.8 }
              args[position] = value[3]
              return args
            end,
            outcome = { writes = 2 } }
      add { name = name, label = string.format("#%d %s, size 0 x %d", position, value[1], H),
            make = function(b)
              local args = { b.light, b.light2, 0, H, 0.7, 0.8 }
              args[position] = value[2]
              return args
            end,
            outcome = { noop = true } }
    end
  end
  -- Extra arguments of any kind are ignored.
  local extras = { {}, "x", 0 / 0, print, pixbuf.null() }
  add { name = name, label = "extra arguments",
        make = function(b) return { b.light, b.light2, W, H, 1, 1, unpack(extras) } end,
        same_as = function(b) return { b.light, b.light2, W, H, 1, 1 } end,
        outcome = { writes = 2 } }
  add { name = name, label = "extra arguments, size -1 x -1",
        make = function(b) return { b.light, b.light2, -1, -1, 1, 1, unpack(extras) } end,
        outcome = { noop = true } }
end

-- Running a case ---------------------------------------------------------------

local function message_of(err)
  return (tostring(err):gsub("^[^\n]-:%d+: ", "", 1))
end

local produced = {}  -- messages produced, to find each documented example among them

-- Runs make() against fresh guarded buffers and checks the outcome; returns
-- the destination's words when the call wrote it.
local function run(case, make)
  local b1, b2 = guarded(W * H, 11), guarded(W * H, 12)
  local buffers = { light = b1.light, light2 = b2.light }
  local args = make(buffers)
  local n = 0
  for i = 1, 12 do if args[i] ~= nil then n = i end end
  local tables = {}
  for i = 1, n do
    if type(args[i]) == "table" then tables[#tables + 1] = { args[i], snapshot_table(args[i]) } end
  end
  local blocks = { { b1.block, pixbuf.copy(b1.block) }, { b2.block, pixbuf.copy(b2.block) } }
  for i = 1, n do
    if pcall(pixbuf.size, args[i]) then blocks[#blocks + 1] = { args[i], pixbuf.copy(args[i]) } end
  end

  local ok, result = pcall(warps[case.name], unpack(args, 1, n))
  local o = case.outcome
  if o.cause then
    T.check(not ok, "expected an error, the call returned")
    local message = message_of(result)
    produced[message] = true
    if o.message then T.equal(message, o.message, "message") end
    if o.pattern then T.check(message:match(o.pattern), "message " .. message .. " does not match " .. o.pattern) end
    T.check(message:match(cause_of[o.cause].pattern), "message " .. message .. " is not of its cause " .. o.cause)
  else
    T.check(ok, "expected no error, got " .. tostring(result))
    T.equal(type(result), "userdata", "result type")
  end
  if o.noop then
    -- A userdata destination comes back as given, anything else as null.
    local destination = args[2]
    local expected = pixbuf.null()
    if type(destination) == "userdata" then
      expected = pcall(pixbuf.size, destination) and pixbuf.light(destination) or destination
    end
    T.check(result == expected, "a no-op returns " .. tostring(expected) .. ", got " .. tostring(result))
  end

  -- Nothing changed but the destination of a call that wrote.
  local written = o.writes and args[o.writes]
  for _, block in ipairs(blocks) do
    if written == b2.light and block[1] == b2.block then
      for i = 0, GUARD - 1 do
        T.equal(pixbuf.get(b2.block, i), GUARD_WORD, "guard word before the destination")
        T.equal(pixbuf.get(b2.block, GUARD + W * H + i), GUARD_WORD, "guard word after the destination")
      end
    else
      local same, at = pixbuf.equal(block[1], block[2])
      T.check(same, "a buffer the call was not to write changed at word " .. tostring(at))
    end
  end
  for _, t in ipairs(tables) do T.check(same_table(t[1], t[2]), "a table passed in changed") end
  if written then
    T.check(result == written, "the destination is returned")
    return pixbuf.tostring(b2.block)
  end
end

for _, case in ipairs(cases) do
  T.test(case.name .. " " .. case.label, function()
    local words = run(case, case.make)
    if case.same_as then T.equal(words, run(case, case.same_as), "as with the numeric reading") end
  end)
end

T.test("each documented cause has one case per example message", function()
  for _, c in ipairs(causes) do
    if not c.elsewhere then T.check(produced[c.example], "no case gives the example: " .. c.example) end
    T.check(c.example:match(c.pattern), "the example does not match its cause: " .. c.example)
  end
end)

-- The errors table of docs/api.md, between "### Limits and errors" and the
-- next heading, equals the table made from the causes above.
T.test("docs/api.md's errors table matches the matrix", function()
  local script = arg and arg[0] or ""
  local root = script:match("^(.*)tests/lua/bad_input_test%.lua$")
  T.check(root, "run as <root>/tests/lua/bad_input_test.lua, not " .. script)
  local file = assert(io.open(root .. "docs/api.md"))
  local text = file:read("*a")
  file:close()
  local section = text:match("\n### Limits and errors\n(.-)\n#")
  T.check(section, "docs/api.md has no section 'Limits and errors'")
  local rows = {}
  for line in section:gmatch("[^\n]+") do
    if line:match("^|") then rows[#rows + 1] = line end
  end
  local expected = docs_table()
  if table.concat(rows, "\n") ~= expected then
    error("docs/api.md's errors table differs from the matrix; it should read:\n" .. expected)
  end
end)

print(string.format("bad-input matrix: %d cases", #cases))
T.finish()
