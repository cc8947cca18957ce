-- PNG save time and size at every compression level, for choosing the
-- default. Runs under LuaJIT with the build's modules on LUA_CPATH:
--   luajit bench/png_levels.lua PHOTO [WIDTH HEIGHT [REPEATS]]
-- With WIDTH and HEIGHT, the photo is first resampled to that size
-- (bilinear, plus a little noise of the kind a camera sensor adds, so the
-- enlargement compresses like a photograph and not like a smooth blur).
local ffi = require "ffi"
local pixbuf = require "pixbuf"

local path, W, H, repeats = arg[1], tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4]) or 3
assert(path, "usage: luajit bench/png_levels.lua PHOTO [WIDTH HEIGHT [REPEATS]]")
local image, w, h = assert(pixbuf.load(path))

if W and H then
  local src = ffi.cast("uint8_t*", pixbuf.light(image))
  local big = pixbuf.new(W, H)
  local dst = ffi.cast("uint8_t*", pixbuf.light(big))
  local seed = 12345
  for y = 0, H - 1 do
    local fy = y * (h - 1) / (H - 1)
    local y0 = math.floor(fy)
    local y1, ty = math.min(y0 + 1, h - 1), fy - y0
    for x = 0, W - 1 do
      local fx = x * (w - 1) / (W - 1)
      local x0 = math.floor(fx)
      local x1, tx = math.min(x0 + 1, w - 1), fx - x0
      seed = (seed * 1103515245 + 12345) % 2147483648
      local noise = (seed % 7) - 3
      for c = 0, 2 do
        local a = src[(y0 * w + x0) * 4 + c] * (1 - tx) + src[(y0 * w + x1) * 4 + c] * tx
        local b = src[(y1 * w + x0) * 4 + c] * (1 - tx) + src[(y1 * w + x1) * 4 + c] * tx
        local v = math.floor(a * (1 - ty) + b * ty + 0.5) + noise
        dst[(y * W + x) * 4 + c] = v < 0 and 0 or v > 255 and 255 or v
      end
      dst[(y * W + x) * 4 + 3] = 255
    end
  end
  image, w, h = big, W, H
end

local out = os.tmpname()
print(string.format("%d x %d RGB, best of %d", w, h, repeats))
print("level   seconds        bytes")
for level = 0, 9 do
  local best = math.huge
  for _ = 1, repeats do
    local start = os.clock()
    assert(pixbuf.save_png(image, w, h, out, 3, level))
    best = math.min(best, os.clock() - start)
  end
  local f = assert(io.open(out, "rb"))
  local size = f:seek("end")
  f:close()
  print(string.format("%5d %9.3f %12d", level, best, size))
end
os.remove(out)
