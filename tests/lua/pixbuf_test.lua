-- pixbuf's address wrapping: what pixbuf.wrap takes, what it refuses, and
-- that the light userdata it makes is the memory at that address.
local T = require "harness"
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"

T.test("wrap makes the light userdata at an address", function()
  T.equal(pixbuf.wrap(0), pixbuf.null(), "address 0")
  local buf = pixbuf.new(4, 4)
  local light = pixbuf.light(buf)
  local address = tonumber(tostring(light):match(":%s*0?x?(%x+)$"), 16)  -- "0x..." or bare hex
  T.equal(pixbuf.wrap(address), light, "the address of a buffer")
  -- Narvolen writes through it into the buffer.
  local src = pixbuf.new(4, 4)
  pixbuf.fill(src, 0xFF102030)
  Narvolen.PolarConversion(src, pixbuf.wrap(address), 4, 4, 1, 0)
  T.check(pixbuf.equal(src, buf), "amount 0 copies into the wrapped memory")
end)

T.test("wrap refuses what is not a whole, non-negative number below 2^53", function()
  local function refuses(value, why)
    local ok, err = pcall(pixbuf.wrap, value)
    T.check(not ok and tostring(err):find("bad argument #1 to '[^']*' %(" .. why .. "%)$"),
            tostring(value) .. ": got " .. tostring(err))
  end
  local range = "whole number from 0 to 2%^%d+ %- 1 expected, got "  -- 2^32 - 1 on 32 bits
  refuses(1.5, range .. "1%.5")
  refuses(-1, range .. "%-1")
  refuses(2 ^ 53, range .. "9%.007199254741e%+15")
  refuses(0 / 0, range .. "[%-]?n[an][nd]")
  refuses(1 / 0, range .. "inf")
  refuses("4096", "address as a number expected, got string")
  refuses(nil, "address as a number expected, got nil")
  if jit then
    -- A cdata is refused by name: its address is not visible to C.
    refuses(require("ffi").cast("uintptr_t", 4096), "address as a number expected, got cdata")
  end
end)

T.finish()
