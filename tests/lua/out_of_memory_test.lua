-- Run with an address-space limit that leaves room for the image but not
-- for a copy of it, the working memory of an in-place call (the test
-- command sets it with ulimit -v).
local T = require "harness"
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"

T.test("working memory that cannot be had raises 'not enough memory' and leaves the destination", function()
  local w, h = 4096, 8192  -- 128 MiB per copy or plane
  local buf = pixbuf.new(w, h)
  pixbuf.fill(buf, 0x11223344)
  for _, name in ipairs({ "PolarConversion", "PolarInversion" }) do
    local ok, err = pcall(Narvolen[name], buf, buf, w, h, 1, 1)
    T.equal(ok, false, name .. " failed")
    T.equal(err, "not enough memory", name)
    T.equal(pixbuf.count(buf, 0x11223344), w * h, name .. ": destination untouched")
  end
  collectgarbage()
  -- The memory of the failed calls was released: a small call still works.
  local small = pixbuf.new(8, 8)
  T.check(Narvolen.PolarConversion(small, small, 8, 8, 1, 1) == pixbuf.light(small))
end)

T.finish()
