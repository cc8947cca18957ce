-- Narvolen from a LuaJIT FFI program:
--   LUA_CPATH='build/demo/?.so' luajit examples/luajit_ffi.lua   # after scripts/demo.sh
--
-- The module's C API cannot see inside a cdata (neither its C type nor its
-- size), so a cdata is never taken as a pixel buffer. Two ways work:
--   1. buffers from pixbuf.new, which the FFI can view as uint32_t arrays;
--   2. memory owned by C code (ffi.new, malloc, another library's pixels),
--      handed over as a light userdata made from its address with
--      pixbuf.wrap. The size is then the caller's word: the memory must hold
--      width * height words, and its owner must stay alive during the call.
local ffi = require "ffi"
local Narvolen = require "Narvolen"
local pixbuf = require "pixbuf"

local W, H = 64, 48

-- 1. pixbuf buffers, filled and read through the FFI.
local source, warped = pixbuf.new(W, H), pixbuf.new(W, H)
local sourceWords = ffi.cast("uint32_t*", source)
for y = 0, H - 1 do
  for x = 0, W - 1 do
    sourceWords[y * W + x] = 0xFF000000 + (y * 5) * 0x10000 + (x * 4) * 0x100 + (x + y) % 256
  end
end
Narvolen.PolarConversion(source, warped, W, H, 1, 1)
local warpedWords = ffi.cast("uint32_t*", warped)

-- 2. Memory that C owns: a malloc'd block, as another library hands one out,
-- and an FFI array. `foreign` and `result` are locals used after the call,
-- so the collector cannot free them while Narvolen works on them.
ffi.cdef [[
void* malloc(size_t size);
void free(void* block);
]]
local foreign = ffi.gc(ffi.cast("uint32_t*", ffi.C.malloc(W * H * 4)), ffi.C.free)
assert(foreign ~= nil, "out of memory")
ffi.copy(foreign, sourceWords, W * H * 4)
local result = ffi.new("uint32_t[?]", W * H)

local function address(cdata) return pixbuf.wrap(tonumber(ffi.cast("uintptr_t", cdata))) end
Narvolen.PolarConversion(address(foreign), address(result), W, H, 1, 1)

for i = 0, W * H - 1 do
  assert(result[i] == warpedWords[i], "word " .. i .. " differs")
end
print(string.format("%d x %d: the same words through pixbuf buffers and through FFI memory", W, H))
