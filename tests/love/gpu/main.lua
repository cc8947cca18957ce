-- The GPU twin against the module, word for word: every case is warped by
-- Narvolen.PolarConversion or PolarInversion on an ImageData and by
-- Narvolen.gpu into a Canvas, which is read back and compared. Each case
-- prints its share of identical words, the words that differ and its
-- largest byte difference; the run fails past the bound given on the
-- command line (the one docs/api.md states): at most BASE + (width +
-- height) / PER words differing in a case, no byte more than LARGEST levels
-- off. Shaders broken on purpose (a row, a column, the seam) must fail that
-- bound, and a shader built without its guards must fail the probe.
--
--   love tests/love/gpu --bound BASE PER LARGEST [--sizes 64x48,...]
--                       [--renderer NAME DEVICE] [--broken]
--   love tests/love/gpu --no-glsl3
--   love tests/love/gpu --probe     (prints the probe's table for gpu.lua)
--
-- --renderer fails the run unless love.graphics.getRendererInfo() names
-- that API (OpenGL, OpenGL ES) and a device containing DEVICE. Needs
-- Narvolen.so on LUA_CPATH and Narvolen/gpu.lua on LUA_PATH.

function love.errorhandler(message)
  io.stderr:write("gpu test: ", tostring(message), "\n", debug.traceback(), "\n")
  os.exit(1)
end

local ffi = require "ffi"
local Narvolen = require "Narvolen"
local gpu = require "Narvolen.gpu"

-- 256 x 8192: rows whose index has more than 12 bits.
local SIZES = { { 1, 1 }, { 2, 2 }, { 3, 5 }, { 64, 48 }, { 301, 199 }, { 640, 480 }, { 1920, 1080 }, { 256, 8192 } }
local FITS = { 0, 1, 0.5, -1, 2.5 }
local AMOUNTS = { 0, 0.5, 1, 1.5, 1e-12, 1e-9, -1e-9, 1e-7 }
local KINDS = { "PolarConversion", "PolarInversion" }
local inf, nan = math.huge, 0 / 0

local failures = 0
local function fail(message)
  failures = failures + 1
  print("FAIL " .. message)
end

-- Random bytes from a fixed-seed xorshift, alpha included.
local function randomData(w, h, seed)
  local data = love.image.newImageData(w, h)
  local words = ffi.cast("uint32_t*", data:getPointer())
  local x = ffi.new("uint32_t[1]", seed)
  for i = 0, w * h - 1 do
    x[0] = bit.bxor(x[0], bit.lshift(x[0], 13))
    x[0] = bit.bxor(x[0], bit.rshift(x[0], 17))
    x[0] = bit.bxor(x[0], bit.lshift(x[0], 5))
    words[i] = x[0]
  end
  return data
end

-- The project's landscape scene, opaque, drawn at the size.
local scene = assert(loadfile(love.filesystem.getSource() .. "/../../../examples/scene.lua"))()
local function pictureData(w, h)
  local data = love.image.newImageData(w, h)
  local words = ffi.cast("uint32_t*", data:getPointer())
  local target = { set = function(_, i, word) words[i] = word end }
  scene.draw({ new = function() return target end }, w, h)
  return data
end

-- Identical words (share), words that differ, largest byte difference.
local function compare(expected, actual, n)
  local wa = ffi.cast("const uint32_t*", expected:getPointer())
  local wb = ffi.cast("const uint32_t*", actual:getPointer())
  local a, b = ffi.cast("const uint8_t*", wa), ffi.cast("const uint8_t*", wb)
  local differ, largest = 0, 0
  for i = 0, n - 1 do
    if wa[i] ~= wb[i] then
      local word = 0
      for c = 4 * i, 4 * i + 3 do
        local d = math.abs(a[c] - b[c])
        if d > word then word = d end
      end
      differ = differ + 1
      if word > largest then largest = word end
    end
  end
  return 1 - differ / n, differ, largest
end

local bound = {}
local worst = {}   -- per size: lowest identical share, most words differing, largest difference

local function allowed(w, h) return bound.base + (w + h) / bound.per end

-- Warps one case both ways and, unless quiet, prints and judges it: within
-- the bound, or exactly the module's words where exact. Returns whether it
-- was, the label, the words that differ and the largest difference.
local function runCase(kind, source, sourceName, image, canvas, fit, amount, exact, quiet, twin)
  local w, h = source:getDimensions()
  local expected = love.image.newImageData(w, h)
  Narvolen[kind](source:getPointer(), expected:getPointer(), w, h, fit, amount)
  ;(twin or gpu).warp(kind, image, fit, amount, canvas)
  local actual = canvas:newImageData()
  local same, differ, largest = compare(expected, actual, w * h)
  actual:release()
  expected:release()
  local label = string.format("%s %dx%d %s frameFit %s amount %s", kind, w, h, sourceName, tostring(fit), tostring(amount))
  local within = largest <= bound.largest and differ <= allowed(w, h)
  if exact then within = differ == 0 end
  if quiet then return within, label, differ, largest end
  print(string.format("%-62s identical %7.3f %%  differ %6d  largest %d", label, 100 * same, differ, largest))
  if not exact then
    local key = w .. " x " .. h
    local s = worst[key] or { same = 1, differ = 0, largest = 0, cases = 0, order = math.huge, w = w, h = h }
    s.same, s.differ, s.largest = math.min(s.same, same), math.max(s.differ, differ), math.max(s.largest, largest)
    s.cases = s.cases + 1
    worst[key] = s
  end
  if not within then fail(label .. (exact and ": expected the module's words exactly" or ": past the bound")) end
  return within, label, differ, largest
end

-- gpu.lua's own text, changed: a second copy of the twin, for shaders
-- broken on purpose.
local function twinWith(from, to)
  local path = (os.getenv("LUA_PATH") or ""):match("^([^;]*)"):gsub("%?", "Narvolen/gpu")
  local text = assert(io.open(path)):read("*a")
  local changed, n = text:gsub(from, to, 1)
  assert(n == 1, "gpu.lua no longer has " .. from)
  return assert(loadstring(changed, "=gpu.lua"))()
end

-- Shaders broken on purpose must fail the bound: a row of PolarInversion or
-- a column of PolarConversion that computes its neighbour's pixel, and
-- PolarConversion's seam moved by one column (the column left of the ray
-- straight up counted as on its right). With its guards dropped (the
-- build-time switch NARVOLEN_UNGUARDED) the probe must catch the sums this
-- GPU regroups, raising at the caller's line; so must a shader that does
-- not compile.
local function checkBroken()
  local pixel = "  love_PixelColor = warpPixel%(pixel.x, pixel.y%);"
  local mutants = {
    { "a row", "PolarInversion", pixel, "  if (pixel.y == floor(0.4 * narvolenSize.y)) pixel.y += 1.0;\n%0" },
    { "a column", "PolarConversion", pixel, "  if (pixel.x == floor(0.3 * narvolenSize.x)) pixel.x += 1.0;\n%0" },
    { "the seam", "PolarConversion", "bool yNegative = %(k < 0.5 %* narvolenSize.x%)",
      "bool yNegative = (k < 0.5 * narvolenSize.x - 1.0)" },
  }
  local w, h = 301, 199
  local data = randomData(w, h, 7)
  local image = love.graphics.newImage(data)
  local canvas = love.graphics.newCanvas(w, h, { format = "rgba8", dpiscale = 1 })
  for _, m in ipairs(mutants) do
    local within, label, differ = runCase(m[2], data, "random", image, canvas, 1, 1, false, true, twinWith(m[3], m[4]))
    print(string.format("broken on purpose, %s: %s differs in %d words (bound %d)", m[1], label, differ,
                        math.floor(allowed(w, h))))
    if within then fail("a shader with " .. m[1] .. " broken passes the bound") end
  end
  local unguarded = twinWith("\nKIND\n", "\nKIND\n#define NARVOLEN_UNGUARDED\n")
  for _, kind in ipairs(KINDS) do
    local ok, message = pcall(function() unguarded.shader(kind) end)
    print("without the guards, " .. kind .. ": " .. tostring(message))
    if ok or not tostring(message):find("^main.lua:%d+: Narvolen.gpu: this GPU's float arithmetic is not the one") then
      fail("without the guards the " .. kind .. " probe did not raise the arithmetic error at the caller's line")
    end
  end
  local broken = twinWith("void effect%(%) {", "void effect() { error here;")
  local ok, message = pcall(function() broken.shader("PolarInversion") end)
  if ok or not tostring(message):find("^main.lua:%d+: Narvolen.gpu: the PolarInversion shader does not compile here") then
    fail("a shader that does not compile: " .. tostring(message))
  end
end

-- Bad input: each call raises, with these words.
local function checkErrors(image, canvas)
  local data = love.image.newImageData(4, 4)
  local wrongSize = love.graphics.newCanvas(3, 3, { format = "rgba8" })
  local wrongFormat = love.graphics.newCanvas(image:getPixelWidth(), image:getPixelHeight(), { format = "rgba16f" })
  local cases = {
    { { "Polar", image, 1, 1 }, "bad argument #1 to 'warp' (\"PolarConversion\" or \"PolarInversion\" expected, got \"Polar\")" },
    { { nil, image, 1, 1 }, "bad argument #1 to 'warp' (\"PolarConversion\" or \"PolarInversion\" expected, got nil)" },
    { { "PolarInversion", canvas, 1, 1 }, "bad argument #2 to 'warp' (Image expected, got Canvas)" },
    { { "PolarInversion", {}, 1, 1 }, "bad argument #2 to 'warp' (Image expected, got table)" },
    { { "PolarInversion", data, 1, 1 }, "bad argument #2 to 'warp' (Image expected, got ImageData)" },
    { { "PolarInversion", data:getPointer(), 1, 1 }, "bad argument #2 to 'warp' (Image expected, got userdata)" },
    { { "PolarInversion", image, "wide", 1 }, "bad argument #3 to 'warp' (number expected, got string)" },
    { { "PolarInversion", image, 1, nil }, "bad argument #4 to 'warp' (number expected, got no value)" },
    { { "PolarInversion", image, 1, true }, "bad argument #4 to 'warp' (number expected, got boolean)" },
    { { "PolarInversion", image, 1, 1, wrongSize }, "bad argument #5 to 'warp' (Canvas of 64 x 48 expected, got 3 x 3)" },
    { { "PolarInversion", image, 1, 1, wrongFormat }, "bad argument #5 to 'warp' (an rgba8 Canvas without MSAA expected, got rgba16f)" },
    { { "PolarInversion", image, 1, 1, image }, "bad argument #5 to 'warp' (Canvas expected, got Image)" },
  }
  local send = gpu.shader("PolarConversion")
  table.insert(cases, { { image, 1, 1 }, "bad argument #1 to 'send' (a Shader of gpu.shader expected, got Image)", gpu.send })
  table.insert(cases, { { send, image, 1, {} }, "bad argument #4 to 'send' (number expected, got table)", gpu.send })
  table.insert(cases, { { 7 }, "bad argument #1 to 'shader' (\"PolarConversion\" or \"PolarInversion\" expected, got number)", gpu.shader })
  for _, case in ipairs(cases) do
    -- Called from here, the message names this line, as a C function's would.
    local ok, message = pcall(function() (case[3] or gpu.warp)(unpack(case[1], 1, 5)) end)
    local where, said = tostring(message):match("^([^:]*):%d+: (.*)$")
    if ok or said ~= case[2] or where ~= "main.lua" then
      fail(string.format("error: got %s, expected main.lua:...: %s", tostring(message), case[2]))
    end
  end
  -- A numeric string is a number, as in the module.
  local ok, message = pcall(gpu.warp, "PolarInversion", image, "1", "0.5", canvas)
  if not ok then fail("a numeric string refused: " .. tostring(message)) end
end

-- gpu.warp leaves what it changes as it was.
local function checkState(image)
  local target = love.graphics.newCanvas(8, 8)
  local shader = love.graphics.newShader("vec4 effect(vec4 c, Image t, vec2 uv, vec2 s) { return c; }")
  love.graphics.setCanvas(target)
  love.graphics.setShader(shader)
  love.graphics.setBlendMode("add", "alphamultiply")
  love.graphics.setColor(0.25, 0.5, 0.75, 1)
  love.graphics.translate(3, 4)
  love.graphics.setScissor(1, 1, 4, 4)
  gpu.warp("PolarConversion", image, 1, 1)
  local r, g, b = love.graphics.getColor()
  local blend, alpha = love.graphics.getBlendMode()
  local x = love.graphics.transformPoint(0, 0)
  local sx = love.graphics.getScissor()
  if love.graphics.getCanvas() ~= target or love.graphics.getShader() ~= shader or blend ~= "add"
     or alpha ~= "alphamultiply" or r ~= 0.25 or g ~= 0.5 or b ~= 0.75 or x ~= 3 or sx ~= 1 then
    fail("gpu.warp changed the graphics state")
  end
  love.graphics.reset()
end

-- Under an OpenGL without GLSL 3 (Mesa told to offer only 2.1), every way
-- to the shaders raises the same clear error.
local function checkNoGlsl3()
  assert(not love.graphics.getSupported().glsl3, "this run was to have no GLSL 3")
  local image = love.graphics.newImage(randomData(4, 4, 1))
  local expected = "Narvolen.gpu: this GPU's OpenGL has no GLSL 3 (OpenGL 3.3 or OpenGL ES 3.0 needed)"
  for _, call in ipairs({ { gpu.warp, "PolarConversion", image, 1, 1 }, { gpu.shader, "PolarInversion" } }) do
    local ok, message = pcall(unpack(call))
    if ok or tostring(message):gsub("^[^:]*:%d+: ", "") ~= expected then
      fail("without GLSL 3: " .. tostring(message))
    end
  end
  print(string.format("without GLSL 3: %s, %d failed", expected, failures))
  os.exit(failures == 0 and 0 or 1)
end

-- The module's source point of pixel (k, j), in the module's own order of
-- operations, for choosing the probe's pixels.
local function sourcePoint(kind, w, h, fit, amount, k, j)
  local half = math.sqrt(w * w + h * h) * 0.5
  local base = half * (1 - fit)
  local cx, cy, rx, ry = w * 0.5, h * 0.5, fit * (w * 0.5) + base, fit * (h * 0.5) + base
  local keep = 1 - amount
  if kind == "PolarConversion" then
    local dx, dy = k - cx, j - cy
    local r = math.sqrt(dy * dy / (ry * ry) + dx * dx / (rx * rx))
    local theta = math.atan2(dx * ry, dy * rx)
    return (((theta / 3.141592653589793 + 1) * (w - 1)) * 0.5) * amount + keep * k,
           ((h - 1) * r) * amount + j * keep
  end
  local t = j / (h - 1)
  local phi = ((k + k) / (w - 1) - 1) * 3.141592653589793
  return ((math.sin(phi) * (rx * t)) + cx) * amount + keep * k, ((math.cos(phi) * (t * ry)) + cy) * amount + j * keep
end

-- The probe's table as the module gives it: per kind 16 pixels whose source
-- point lies 1e-6 to 1e-3 of a step from a step (spread over the image),
-- with the module's word there.
local function probeTable()
  local p = gpu._probe
  local w, h = p.cases.width, p.cases.height
  local source = p.source(w, h)
  local out = {}
  for _, kind in ipairs(KINDS) do
    local case = p.cases[kind]
    local expected = love.image.newImageData(w, h)
    Narvolen[kind](source:getPointer(), expected:getPointer(), w, h, case.frameFit, case.amount)
    local words = ffi.cast("const uint32_t*", expected:getPointer())
    local near = {}
    for j = 0, h - 1 do
      for k = 0, w - 1 do
        local sx, sy = sourcePoint(kind, w, h, case.frameFit, case.amount, k, j)
        local inside = sx >= 0 and sx <= w - 1 and sy >= 0 and sy <= h - 1
        for _, s in ipairs({ sx, sy }) do
          local d = math.abs(s * 256 - math.floor(s * 256 + 0.5))
          if inside and d > 1e-6 and d < 1e-3 then near[#near + 1] = { k, j, words[j * w + k] }; break end
        end
      end
    end
    local chosen = {}
    for i = 1, 16 do chosen[i] = near[math.floor((i - 0.5) * #near / 16) + 1] end
    out[kind] = chosen
  end
  return out
end

local function probeText(kind, words)
  local cells = {}
  for i, p in ipairs(words) do
    cells[#cells + 1] = string.format("%s{ %d, %d, 0x%08x },", (i - 1) % 4 == 0 and "\n      " or " ", p[1], p[2], p[3])
  end
  local case = gpu._probe.cases[kind]
  return string.format("  %s = { frameFit = %s, amount = %s, words = {%s\n  } },", kind, tostring(case.frameFit),
                       tostring(case.amount), table.concat(cells):gsub(" $", ""))
end

-- The table stored in gpu.lua is the module's: the same pixels and words.
local function checkProbeTable()
  local fresh = probeTable()
  for _, kind in ipairs(KINDS) do
    local stored = gpu._probe.cases[kind].words
    local same = #stored == #fresh[kind] and #stored > 0
    for i = 1, #stored do
      local a, b = stored[i], fresh[kind][i]
      same = same and a[1] == b[1] and a[2] == b[2] and a[3] == b[3]
    end
    if not same then fail("gpu.lua's " .. kind .. " probe is not the module's; love tests/love/gpu --probe prints it") end
  end
end

-- The LÖVE blocks of docs/api.md run as a reader would paste them into a
-- game: with a photo.png in the save directory, one update and one draw.
local function runDocumentedCode()
  local path = love.filesystem.getSource() .. "/../../../docs/api.md"
  local text = assert(io.open(path)):read("*a")
  love.filesystem.write("photo.png", randomData(64, 48, 3):encode("png"))
  local ran = 0
  for block in text:gmatch("\n```lua\n(.-)\n```") do
    if block:find('require "Narvolen.gpu"', 1, true) then
      local chunk = assert(loadstring(block, "=docs/api.md"))
      local ok, message = pcall(function()
        chunk()
        love.update(0.1)
        love.draw()
      end)
      if not ok then fail("docs/api.md's LÖVE code: " .. tostring(message)) end
      ran = ran + 1
    end
  end
  print(string.format("docs/api.md: %d LÖVE block(s) ran", ran))
  if ran == 0 then fail("docs/api.md shows no LÖVE code") end
  love.update, love.draw = nil, nil
end

function love.load(args)
  for i = 1, #args do
    if args[i] == "--no-glsl3" then checkNoGlsl3() end
    if args[i] == "--probe" then
      local fresh = probeTable()
      for _, kind in ipairs(KINDS) do print(probeText(kind, fresh[kind])) end
      os.exit(0)
    end
  end
  local sizes = SIZES
  for i = 1, #args do
    if args[i] == "--bound" then
      bound.base, bound.per, bound.largest = tonumber(args[i + 1]), tonumber(args[i + 2]), tonumber(args[i + 3])
    elseif args[i] == "--renderer" then
      local name, _, _, device = love.graphics.getRendererInfo()
      print(string.format("renderer: %s, %s", name, device))
      if name ~= args[i + 1] or not device:find(args[i + 2], 1, true) then
        fail(string.format("expected %s on %s, got %s on %s", args[i + 1], args[i + 2], name, device))
      end
    elseif args[i] == "--broken" then
      bound.broken = true
    elseif args[i] == "--sizes" then
      sizes = {}
      for w, h in args[i + 1]:gmatch("(%d+)x(%d+)") do sizes[#sizes + 1] = { tonumber(w), tonumber(h) } end
    end
  end
  assert(bound.largest, "usage: love tests/love/gpu --bound BASE PER LARGEST")
  local started = love.timer.getTime()
  local cases = 0
  for order, size in ipairs(sizes) do
    local w, h = size[1], size[2]
    local canvas = love.graphics.newCanvas(w, h, { format = "rgba8", dpiscale = 1 })
    for _, source in ipairs({ { "random", randomData(w, h, 2463534242 + w) }, { "picture", pictureData(w, h) } }) do
      local image = love.graphics.newImage(source[2])
      for _, kind in ipairs(KINDS) do
        for _, fit in ipairs(FITS) do
          for _, amount in ipairs(AMOUNTS) do
            runCase(kind, source[2], source[1], image, canvas, fit, amount, amount == 0 and fit >= 0 and fit <= 1)
            cases = cases + 1
          end
        end
      end
      image:release()
    end
    if worst[w .. " x " .. h] then worst[w .. " x " .. h].order = order end
  end

  -- Non-finite parameters and a zero semi-axis: the module writes 0
  -- everywhere, and so must the twin.
  local small = randomData(6, 8, 99)
  local smallImage = love.graphics.newImage(small)
  local smallCanvas = love.graphics.newCanvas(6, 8, { format = "rgba8", dpiscale = 1 })
  -- Huge parameters stay within the bound. 6 x 8 at frameFit 2.5 has a zero
  -- horizontal semi-axis (PolarInversion samples on the vertical line).
  for _, p in ipairs({ { nan, 1 }, { 1, nan }, { inf, 1 }, { 1, -inf }, { -inf, 0 }, { 2.5, 1 }, { 2.5, 0 },
                       { 1e300, 1 }, { 0.5, 1e300 }, { 1, 1e-300 }, { 0.5, 1e-25 } }) do
    for _, kind in ipairs(KINDS) do
      local finite = p[1] - p[1] == 0 and p[2] - p[2] == 0
      local exact = not finite or (p[1] == 2.5 and kind == "PolarConversion")
      runCase(kind, small, "random", smallImage, smallCanvas, p[1], p[2], exact)
      cases = cases + 1
    end
  end

  local image = love.graphics.newImage(randomData(64, 48, 5))
  checkErrors(image, love.graphics.newCanvas(64, 48, { format = "rgba8" }))
  checkState(image)
  checkProbeTable()
  if bound.broken then checkBroken() end
  runDocumentedCode()

  print("worst case per size (identical words; most words differing, and the bound; largest difference):")
  local keys = {}
  for key in pairs(worst) do keys[#keys + 1] = key end
  table.sort(keys, function(a, b) return worst[a].order < worst[b].order end)
  for _, key in ipairs(keys) do
    local s = worst[key]
    print(string.format("  %-12s %3d cases  identical %7.3f %%  differ %5d of %5d  largest %d", key, s.cases,
                        100 * s.same, s.differ, math.floor(allowed(s.w, s.h)), s.largest))
  end
  print(string.format("%d cases in %.1f s, %d failed", cases, love.timer.getTime() - started, failures))
  os.exit(failures == 0 and 0 or 1)
end
