-- Paired timing of two variants of one call in one LuaJIT process: two
-- builds of Narvolen.so, two paths of one build, or one build at two sizes.
-- The variants are called in alternation, the order reversed every round,
-- and the figure is the median of the per-round ratios of time per pixel
-- (B over A), with the interquartile range: the machine's speed drifts
-- between minutes, so only calls made side by side are compared.
--
--   taskset -c 13 luajit bench/paired_timing.lua key=value ...
--     a=DIR b=DIR          directories holding Narvolen.so (b defaults to a)
--     pathA=NAME pathB=NAME  NARVOLEN_PATH for each copy (default: its own pick)
--     f=conversion|inversion  fit=1 amount=1
--     size=WxH             both variants' size, or sizeA=WxH sizeB=WxH
--     inplace=0|1          source = destination (the copy of the source);
--                          or inplaceA=, inplaceB= for one variant
--     rounds=9 calls=0     calls per variant and round (0: about 0.15 s worth)
--     pixbuf=DIR           where pixbuf.so is (default: a)
-- Prints one line: the per-pixel times of A and B (median, ns) and B / A.
local ffi = require "ffi"
ffi.cdef [[
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
typedef struct { long tv_sec; long tv_nsec; } timespec_t;
int clock_gettime(int clock, timespec_t* t);
]]

local opt = {rounds = "9", calls = "0", f = "conversion", fit = "1", amount = "1", inplace = "0"}
for _, a in ipairs(arg) do
  local k, v = a:match("^([%w]+)=(.*)$")
  assert(k, "argument not key=value: " .. a)
  opt[k] = v
end
assert(opt.a, "a=DIR is needed")
opt.b = opt.b or opt.a
opt.sizeA = opt.sizeA or opt.size or "1024x1024"
opt.sizeB = opt.sizeB or opt.size or opt.sizeA

package.cpath = (opt.pixbuf or opt.a) .. "/?.so;" .. package.cpath
local pixbuf = require "pixbuf"

local now = ffi.new("timespec_t")
local function seconds()
  ffi.C.clock_gettime(1, now)
  return tonumber(now.tv_sec) + tonumber(now.tv_nsec) * 1e-9
end

-- Each variant loads its own copy of the library file, so that each makes
-- its own choice of path at its first call.
local copies = {}
local function load(dir, path, tag)
  local base = os.tmpname()
  os.remove(base)
  local copy = base .. "-" .. tag .. ".so"
  local from = assert(io.open(dir .. "/Narvolen.so", "rb"))
  local to = assert(io.open(copy, "wb"))
  to:write(from:read("*a"))
  from:close(); to:close()
  copies[#copies + 1] = copy
  if path then ffi.C.setenv("NARVOLEN_PATH", path, 1) else ffi.C.unsetenv("NARVOLEN_PATH") end
  package.loaded.Narvolen, _G.Narvolen = nil, nil
  local open = assert(package.loadlib(copy, "luaopen_Narvolen"))
  local m = open()
  local fn = {conversion = m.PolarConversion, inversion = m.PolarInversion}
  local tiny, out = pixbuf.new(2, 2), pixbuf.new(2, 2)
  fn.conversion(tiny, out, 2, 2, 1, 1)
  ffi.C.unsetenv("NARVOLEN_PATH")
  package.loaded.Narvolen, _G.Narvolen = nil, nil
  return fn[opt.f]
end

local function variant(dir, path, size, tag, inplace)
  local w, h = size:match("^(%d+)x(%d+)$")
  w, h = tonumber(w), tonumber(h)
  local v = {call = load(dir, path, tag), w = w, h = h}
  v.src, v.dst = pixbuf.new(w, h), pixbuf.new(w, h)
  local words = ffi.cast("uint32_t*", v.src)
  local x = 12345
  for i = 0, w * h - 1 do  -- random bytes from a small LCG
    x = (x * 1103515245 + 12345) % 2147483648
    words[i] = x * 2 + i % 2
  end
  v.inplace = inplace == "1"
  if v.inplace then v.src = v.dst end
  return v
end

local A = variant(opt.a, opt.pathA, opt.sizeA, "a", opt.inplaceA or opt.inplace)
local B = variant(opt.b, opt.pathB, opt.sizeB, "b", opt.inplaceB or opt.inplace)
local fit, amount = tonumber(opt.fit), tonumber(opt.amount)

local function run(v, n)
  if v.inplace then  -- the source words are overwritten: a few fresh ones each time
    local words = ffi.cast("uint32_t*", v.src)
    for i = 0, v.w * v.h - 1, 97 do words[i] = i end
  end
  local t0 = seconds()
  for _ = 1, n do v.call(v.src, v.dst, v.w, v.h, fit, amount) end
  return (seconds() - t0) / n / (v.w * v.h) * 1e9
end

local calls = tonumber(opt.calls)
if calls == 0 then
  local t = run(A, 1) * A.w * A.h * 1e-9
  calls = math.max(1, math.floor(0.15 / t))
end
run(A, 1); run(B, 1)

local ta, tb, ratio = {}, {}, {}
for r = 1, tonumber(opt.rounds) do
  local a, b
  if r % 2 == 1 then a = run(A, calls); b = run(B, calls) else b = run(B, calls); a = run(A, calls) end
  ta[r], tb[r], ratio[r] = a, b, b / a
end
local function quantile(t, q)
  local s = {}
  for i, v in ipairs(t) do s[i] = v end
  table.sort(s)
  local p = 1 + (#s - 1) * q
  local lo = math.floor(p)
  return s[lo] + (s[math.min(lo + 1, #s)] - s[lo]) * (p - lo)
end
print(string.format("%s %s fit=%s amount=%s A=%s%s B=%s%s: A %.3f ns/px, B %.3f ns/px, B/A %.3f (IQR %.3f-%.3f), %d rounds x %d calls",
  opt.f, opt.sizeA == opt.sizeB and opt.sizeA or (opt.sizeA .. "/" .. opt.sizeB), opt.fit, opt.amount,
  opt.a, opt.pathA and (":" .. opt.pathA) or "", opt.b, opt.pathB and (":" .. opt.pathB) or "",
  quantile(ta, 0.5), quantile(tb, 0.5), quantile(ratio, 0.5), quantile(ratio, 0.25), quantile(ratio, 0.75),
  #ratio, calls))
for _, c in ipairs(copies) do os.remove(c) end
