-- The module as a Lua program sees it: loading, arguments, results and errors.
local T = require "harness"
local unpack = unpack or table.unpack
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"

-- Calls through closures that are not tail calls, so error messages name
-- the function in every interpreter.
local warps = {
  PolarConversion = function(...) local r = Narvolen.PolarConversion(...) return r end,
  PolarInversion = function(...) local r = Narvolen.PolarInversion(...) return r end,
}
local names = { "PolarConversion", "PolarInversion" }

local function random_image(w, h, seed)
  local buf = pixbuf.new(w, h)
  pixbuf.random(buf, seed)
  return buf
end

local function garbage(w, h)
  local buf = pixbuf.new(w, h)
  pixbuf.fill(buf, 0xDEADBEEF)
  return buf
end

local function same(a, b, what)
  local equal, index = pixbuf.equal(a, b)
  T.check(equal, (what or "buffers") .. " differ at word " .. tostring(index))
end

T.test("module table", function()
  local fields = {}
  for k, v in pairs(Narvolen) do fields[#fields + 1] = k .. "=" .. type(v) end
  table.sort(fields)
  T.equal(table.concat(fields, " "), "PolarConversion=function PolarInversion=function")
  T.check(package.loaded.Narvolen == Narvolen, "package.loaded.Narvolen is the module")
  T.check(_G.Narvolen == Narvolen, "the global Narvolen is the module")
end)

T.test("a table already present is reused and filled", function()
  local saved = package.loaded.Narvolen
  package.loaded.Narvolen = nil
  local present = { marker = true }
  _G.Narvolen = present
  local again = require "Narvolen"
  package.loaded.Narvolen, _G.Narvolen = saved, saved
  T.check(again == present and present.marker, "the present table is returned")
  T.equal(type(present.PolarConversion), "function")
  T.equal(type(present.PolarInversion), "function")
end)

T.test("results: light userdata of the destination", function()
  local src, dst = random_image(6, 5, 1), garbage(6, 5)
  for _, name in ipairs(names) do
    local r = warps[name](src, dst, 6, 5, 1, 1)
    T.equal(type(r), "userdata")
    T.check(r == pixbuf.light(dst) and not rawequal(r, dst), name .. ": full userdata gives its address")
    local light = pixbuf.light(dst)
    T.check(warps[name](pixbuf.light(src), light, 6, 5, 1, 1) == light, name .. ": light userdata comes back")
  end
end)

T.test("sizes are truncated toward zero and numeric strings count", function()
  local src = random_image(4, 3, 2)
  for _, name in ipairs(names) do
    local want = garbage(4, 3)
    warps[name](src, want, 3, 2, 0.5, 1)
    for _, args in ipairs({ { 3.99, 2.5, 0.5, 1 }, { "3", "2.0", "0.5", "1" }, { 3, 2, 0.5, 1, "extra", {} } }) do
      local got = garbage(4, 3)
      warps[name](src, got, unpack(args))
      same(got, want, name)
    end
  end
end)

T.test("missing frameFit and amount read as 0: a copy", function()
  local src = random_image(7, 4, 3)
  for _, name in ipairs(names) do
    local dst = garbage(7, 4)
    warps[name](src, dst, 7, 4)
    same(dst, src, name)
  end
end)

T.test("non-positive sizes touch nothing and return the destination", function()
  local src = random_image(3, 3, 4)
  local before = pixbuf.copy(src)
  for _, name in ipairs(names) do
    for _, size in ipairs({ { 0, 3 }, { 3, 0 }, { -0.5, 3 }, { 3, -7 }, { nil, 3 }, { "x", 3 }, { -2147483648, 5 } }) do
      local dst = garbage(3, 3)
      local r = warps[name](src, dst, size[1], size[2], 1, 1)
      T.check(r == pixbuf.light(dst), name .. ": destination returned")
      T.check(warps[name](src, r, size[1], size[2]) == r, name .. ": light destination returned")
      T.equal(pixbuf.count(dst, 0xDEADBEEF), 9, name .. ": destination untouched")
    end
    T.check(warps[name]() == pixbuf.null(), name .. ": no arguments give a null light userdata")
    T.check(warps[name](nil, nil, 5, 0) == pixbuf.null(), name .. ": nil destination gives null")
    -- No other value's internal address leaks out as a buffer.
    local t = { 1, 2, 3 }
    for _, dst in ipairs({ t, "pixels", print, 42, true, coroutine.create(function() end) }) do
      T.check(warps[name](t, dst, 0, 4) == pixbuf.null(), name .. ": " .. type(dst) .. " destination gives null")
    end
    T.equal(#t, 3)
    if jit then
      local cdata = require("ffi").new("uint32_t[9]")
      T.check(warps[name](src, cdata, 3, 0) == pixbuf.null(), name .. ": cdata destination gives null")
    end
  end
  same(src, before, "source")
end)

T.test("in place equals a separate destination", function()
  for _, name in ipairs(names) do
    for _, case in ipairs({ { 9, 7, 1, 1 }, { 8, 8, 0, 1 }, { 5, 12, 0.3, 0.6 }, { 16, 9, 1.5, -0.4 } }) do
      local w, h = case[1], case[2]
      local src = random_image(w, h, w * 100 + h)
      local separate = garbage(w, h)
      warps[name](src, separate, w, h, case[3], case[4])
      local inplace = pixbuf.copy(src)
      warps[name](inplace, inplace, w, h, case[3], case[4])
      same(inplace, separate, name .. " in place")
    end
  end
end)

T.test("unaligned light userdata buffers give the same words", function()
  local w, h = 11, 6
  local src = random_image(w, h, 5)
  local shifted_src = pixbuf.fromstring("\0" .. pixbuf.tostring(src))
  for _, name in ipairs(names) do
    local aligned = garbage(w, h)
    warps[name](src, aligned, w, h, 1, 1)
    local shifted_dst = pixbuf.bytes(w * h * 4 + 3)
    warps[name](pixbuf.light(shifted_src, 1), pixbuf.light(shifted_dst, 3), w, h, 1, 1)
    T.equal(pixbuf.tostring(shifted_dst):sub(4), pixbuf.tostring(aligned), name)
  end
end)

T.test("repeated calls agree whatever ran in between", function()
  local src = random_image(13, 10, 6)
  local first, second = garbage(13, 10), garbage(13, 10)
  Narvolen.PolarConversion(src, first, 13, 10, 0.7, 0.9)
  Narvolen.PolarInversion(src, second, 13, 10, 1, 1)
  Narvolen.PolarConversion(src, second, 13, 10, 0.7, 0.9)
  same(first, second)
end)

T.test("round trip restores a smooth image away from the seam and centre", function()
  local w, h = 64, 64
  local src = pixbuf.new(w, h)
  for y = 0, h - 1 do
    for x = 0, w - 1 do pixbuf.set(src, y * w + x, 0xFF000000 + y * 4 * 256 + x * 4) end
  end
  local disc, back = garbage(w, h), garbage(w, h)
  Narvolen.PolarConversion(src, disc, w, h, 1, 1)
  Narvolen.PolarInversion(disc, back, w, h, 1, 1)
  for y = 16, h - 8 do
    for x = 8, w - 8 do
      local a, b = pixbuf.get(src, y * w + x), pixbuf.get(back, y * w + x)
      for shift = 0, 8, 8 do
        local da = math.floor(a / 2 ^ shift) % 256 - math.floor(b / 2 ^ shift) % 256
        T.check(math.abs(da) <= 8, string.format("pixel (%d, %d) moved by %d", x, y, da))
      end
    end
  end
end)

-- Every value that is no pixel buffer, in either buffer position. The table
-- has contents, so that a refusal that touched it would show.
local function bad_buffers()
  local cases = {
    { nil, "nil" }, { false, "boolean" }, { 42, "number" }, { "pixels", "string" },
    { { 1, 2, 3, x = "y" }, "table" }, { print, "function" }, { coroutine.create(function() end), "thread" },
    { pixbuf.null(), "null light userdata" },
  }
  if jit then cases[#cases + 1] = { require("ffi").new("uint32_t[64]"), "cdata" } end
  return cases
end

T.test("bad buffers raise argument errors, and a table passed as one is left as it was", function()
  local good = pixbuf.new(4, 4)
  for _, name in ipairs(names) do
    for position = 1, 2 do
      for _, case in ipairs(bad_buffers()) do
        local args = { good, good, 4, 4, 1, 1 }
        args[position] = case[1]
        T.raises(string.format("bad argument #%d to '%s' (pixel buffer expected, got %s)",
                               position, name, case[2]), warps[name], unpack(args, 1, 6))
        if type(case[1]) == "table" then
          local t, keys = case[1], 0
          for _ in pairs(t) do keys = keys + 1 end
          T.equal(keys, 4)
          T.equal(#t, 3)
          T.equal(t[1] + t[2] + t[3], 6)
          T.equal(t.x, "y")
        end
      end
      local args = { good, good, 4, 4, 1, 1 }
      args[position] = pixbuf.bytes(63)
      T.raises(string.format("bad argument #%d to '%s' (pixel buffer too small: 63 bytes, need 64)",
                             position, name), warps[name], unpack(args, 1, 6))
    end
  end
end)

T.test("sizes outside 32 bits or too large for one plane raise errors", function()
  local buf = pixbuf.new(2, 2)
  for _, name in ipairs(names) do
    for position = 3, 4 do
      for _, case in ipairs({ { 0 / 0, "%-?nan" }, { 1 / 0, "inf" }, { -1 / 0, "%-inf" },
                              { 2 ^ 31, "2147483648" }, { -2 ^ 31 - 1, "%-2147483649" }, { "1e300", "1e%+300" } }) do
        local args = { buf, buf, 2, 2, 1, 1 }
        args[position] = case[1]
        local what = position == 3 and "width" or "height"
        T.raises_like(string.format("^bad argument #%d to '%s' %%(%s must be finite and fit 32 bits, got %s%%)$",
                                    position, name, what, case[2]), warps[name], unpack(args, 1, 6))
      end
    end
    T.raises(string.format("bad argument #3 to '%s' (image too large: 32768 x 16384 x 4 = 2147483648 bytes, limit 2147483647)", name),
             warps[name], buf, buf, 32768, 16384, 1, 1)
    T.raises(string.format("bad argument #3 to '%s' (image too large: 46341^2 + 1^2 = 2147488282, limit 2147483647)", name),
             warps[name], buf, buf, 46341, 1, 1, 1)
  end
end)

T.finish()
