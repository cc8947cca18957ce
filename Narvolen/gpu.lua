-- Narvolen's two warps as LÖVE 11 pixel shaders, for drawing on the GPU
-- every frame where the native module is too slow or cannot load (LÖVE on
-- Android and iOS). Plain Lua, no C module:
--
--   local gpu = require "Narvolen.gpu"
--   local canvas = gpu.warp("PolarConversion", image, frameFit, amount)
--
-- The sampling is the module's own 8-bit fixed-point bilinear, in integer
-- arithmetic on the bytes of the source; the source point of each pixel is
-- computed in pairs of float32 ("double-float", about 48 bits), because one
-- float32 alone moves too many points across a 1/256 step at 1920 pixels.
-- Everything that depends only on the size and the parameters (the frame,
-- the blend, the angle of each column) is computed here in double precision
-- and sent as such pairs. docs/api.md gives the measured bound against the
-- module's words.
--
-- Needs GLSL 3 (OpenGL 3.3 or OpenGL ES 3.0): texelFetch, integer
-- arithmetic and float32 textures. Without it gpu.warp and gpu.shader raise
-- an error saying so, and draw nothing.

local gpu = {}

local KINDS = { PolarConversion = "CONVERSION", PolarInversion = "INVERSION" }
local PI = 3.141592653589793
-- Beyond this the float32 pairs on the GPU would overflow.
local LARGEST = 1e30

-- The float32 nearest to v (ties to even), as LÖVE's send rounds it.
local function single(v)
  if v ~= v or v == 0 or v == math.huge or v == -math.huge then return v end
  local _, e = math.frexp(v)                           -- 2^(e-1) <= |v| < 2^e
  local step = math.ldexp(1, math.max(e, -125) - 24)   -- float32 spacing there
  local q = v / step                                   -- exact: a power of two
  local r = math.floor(q + 0.5)
  if r - q == 0.5 and r % 2 ~= 0 then r = r - 1 end
  return r * step
end

-- v as a pair { hi, lo } of float32 with hi + lo = v to about 48 bits;
-- beyond +-LARGEST, +-LARGEST, which keeps a point far outside the image
-- far outside and a product with 0 at 0.
local function pair(v)
  v = math.max(-LARGEST, math.min(LARGEST, v))
  local hi = single(v)
  return { hi, v - hi }
end

-- LÖVE reads the language from the code's first line; KIND is "#define
-- CONVERSION" or "#define INVERSION".
local SOURCE = [[
#pragma language glsl3
KIND
#ifdef GL_ES
precision highp float;
precision highp int;
#endif

// Set by gpu.send: the source bytes, the size, and the frame and the blend
// as float32 pairs (hi, lo), each computed in double precision.
uniform highp sampler2D narvolenSource;
uniform ivec2 narvolenSize;
uniform vec2 narvolenCentre;
uniform vec4 narvolenRadii;      // radiusX pair, radiusY pair
uniform vec2 narvolenAmount;
uniform vec2 narvolenKeep;       // 1 - amount
uniform float narvolenBlank;     // 1: every word 0
uniform float narvolenOne;       // 1.0, which the compiler cannot know
#ifdef CONVERSION
uniform vec4 narvolenInvRadii2;  // 1 / radiusX^2, 1 / radiusY^2
uniform vec2 narvolenInvPi;
uniform vec2 narvolenAtanTable[9];  // atan(i / 8) / pi
#else
uniform highp sampler2D narvolenColumns;  // sin, cos of each column's angle
uniform int narvolenSeamRow;     // width 2: the first row whose last column is outside
#endif

// Pair arithmetic. The opaque 1.0 keeps a compiler from folding
// (a + b) - a into b; the splits cut mantissa bits, so the partial products
// are exact whether or not a multiply and an add are fused.
vec2 twoSum(float a, float b) {
  float s = a + b;
  float v = s * narvolenOne - a;
  return vec2(s, (a - (s - v) * narvolenOne) + (b - v));
}
vec2 fastTwoSum(float a, float b) {
  float s = a + b;
  return vec2(s, b - (s * narvolenOne - a));
}
vec2 splitHalves(float a) {
  float h = uintBitsToFloat(floatBitsToUint(a) & 0xFFFFF000u);
  return vec2(h, a - h);
}
vec2 twoProd(float a, float b) {
  float p = a * b;
  vec2 x = splitHalves(a), y = splitHalves(b);
  return vec2(p, ((x.x * y.x - p) + x.x * y.y + x.y * y.x) + x.y * y.y);
}
vec2 add(vec2 a, vec2 b) {
  vec2 s = twoSum(a.x, b.x);
  vec2 t = twoSum(a.y, b.y);
  s = fastTwoSum(s.x, s.y + t.x);
  return fastTwoSum(s.x, s.y + t.y);
}
vec2 mul(vec2 a, vec2 b) {
  vec2 p = twoProd(a.x, b.x);
  return fastTwoSum(p.x, p.y + (a.x * b.y + a.y * b.x));
}
vec2 mulf(vec2 a, float b) {
  vec2 p = twoProd(a.x, b);
  return fastTwoSum(p.x, p.y + a.y * b);
}
vec2 div(vec2 a, vec2 b) {
  float q1 = a.x / b.x;
  vec2 r = add(a, -mulf(b, q1));
  float q2 = r.x / b.x;
  r = add(r, -mulf(b, q2));
  return add(fastTwoSum(q1, q2), vec2(r.x / b.x, 0.0));
}

// The bilinear weight table's entry (r, c), 0 to 256, from its four
// quadrants; B is 256 m n / 255^2 truncated.
int quarter(int m, int n) { return (256 * m * n) / 65025; }
int weight(int r, int c) {
  if (r < 128) return c < 128 ? quarter(r, c) : r - quarter(r, 255 - c);
  return c < 128 ? c - quarter(255 - r, c) : r + c - 254 + quarter(255 - r, 255 - c);
}

ivec4 texel(int x, int y) {
  return ivec4(texelFetch(narvolenSource, ivec2(x, y), 0) * 255.0 + 0.5);
}

// floor(256 s) for a coordinate s, or -1 outside 0 to last. A pair within
// 2^-20 of a step counts as on it: the module's double lands on such a step
// exactly where the pair's own rounding would scatter it.
int quantise(vec2 s, float last, bool snap) {
  vec2 q = s * 256.0;
  float n = floor(q.x + 0.5);
  float d = (q.x - n) + q.y;
  if (snap && abs(d) < 0.00000095367431640625) d = 0.0;
  float top = 256.0 * last;
  bool inside = (n > 0.0 || (n == 0.0 && d >= 0.0)) && (n < top || (n == top && d <= 0.0));
  return inside ? int(d < 0.0 ? n - 1.0 : n) : -1;
}

vec4 sampleBilinear(int qx, int qy) {
  int x0 = qx >> 8, y0 = qy >> 8, fx = qx & 255, fy = qy & 255;
  int x1 = min(x0 + 1, narvolenSize.x - 1), y1 = min(y0 + 1, narvolenSize.y - 1);
  ivec4 sum = weight(255 - fx, 255 - fy) * texel(x0, y0) + weight(fx, 255 - fy) * texel(x1, y0)
            + weight(255 - fx, fy) * texel(x0, y1) + weight(fx, fy) * texel(x1, y1);
  return vec4(sum >> 8) / 255.0;
}

#ifdef CONVERSION
// atan2(y, x) / pi from |y|, |x| and the signs of y and x, zeros included
// (a product's sign, which the module's doubles carry): (+-0, +0) gives
// +-0 and (+-0, -0) gives +-1, as atan2 does.
vec2 atan2Turns(vec2 ay, vec2 ax, bool yNegative, bool xNegative) {
  vec2 turns = vec2(0.0);
  if (ay.x != 0.0 || ax.x != 0.0) {
    bool steep = ay.x > ax.x || (ay.x == ax.x && ay.y > ax.y);
    vec2 num = steep ? ax : ay, den = steep ? ay : ax;
    // atan(z) = atan(c) + atan(u), u = (z - c) / (1 + z c), |u| <= 1/16
    int i = int(num.x / den.x * 8.0 + 0.5);
    float c = float(i) * 0.125;
    vec2 u = div(add(num, -mulf(den, c)), add(den, mulf(num, c)));
    float u2 = u.x * u.x;
    float tail = u.x * u2 * (-1.0 / 3.0 + u2 * (0.2 + u2 * (-1.0 / 7.0 + u2 * (1.0 / 9.0))));
    turns = add(narvolenAtanTable[i], mul(narvolenInvPi, add(u, vec2(tail, 0.0))));
    if (steep) turns = add(vec2(0.5, 0.0), -turns);
  }
  if (xNegative) turns = add(vec2(1.0, 0.0), -turns);
  return yNegative ? -turns : turns;
}

vec2 sqrtPair(vec2 a) {
  if (a.x <= 0.0) return vec2(0.0);
  float s = sqrt(a.x);
  vec2 e = add(a, -twoProd(s, s));
  return fastTwoSum(s, e.x / (2.0 * s));
}

// Angle to column, distance to row.
vec4 warpPixel(float k, float j) {
  float dx = k - narvolenCentre.x, dy = j - narvolenCentre.y;
  vec2 r = sqrtPair(add(mul(twoProd(dy, dy), narvolenInvRadii2.zw),
                        mul(twoProd(dx, dx), narvolenInvRadii2.xy)));
  vec2 y = mulf(narvolenRadii.zw, dx), x = mulf(narvolenRadii.xy, dy);
  vec2 turns = atan2Turns(y.x < 0.0 ? -y : y, x.x < 0.0 ? -x : x,
                          (dx < 0.0) != (narvolenRadii.z < 0.0), (dy < 0.0) != (narvolenRadii.x < 0.0));
  vec2 sx = add(mul(mulf(add(turns, vec2(1.0, 0.0)), float(narvolenSize.x - 1)) * 0.5, narvolenAmount),
                mulf(narvolenKeep, k));
  vec2 sy = add(mul(mulf(r, float(narvolenSize.y - 1)), narvolenAmount), mulf(narvolenKeep, j));
  int qx = quantise(sx, float(narvolenSize.x - 1), true), qy = quantise(sy, float(narvolenSize.y - 1), true);
  return (qx < 0 || qy < 0) ? vec4(0.0) : sampleBilinear(qx, qy);
}
#else
// The first and last columns point up, where the sine of the module's
// angle, +-pi rounded, is +-1.22e-16 rather than 0: the centre column plus
// that product, rounded to a double as the module rounds it, lands one
// double away from the step the centre is on, or on it.
// The spacing of the doubles next to a nonzero float32 h, on its side of 0
// (half below a power of two).
float doubleSpacing(float h, float direction) {
  uint bits = floatBitsToUint(abs(h));
  float ulp = uintBitsToFloat(((bits >> 23) - 52u) << 23);
  return (direction * h < 0.0 && (bits & 0x7FFFFFu) == 0u) ? 0.5 * ulp : ulp;
}
// A pair rounded to the nearest double, ties to even; below 2^-74 left as
// it is (the doubles' spacing there has no float32).
vec2 roundToDouble(vec2 a) {
  if (abs(a.x) < 5.293955920339377e-23) return a;
  float spacing = doubleSpacing(a.x, a.y);
  return vec2(a.x, spacing * roundEven(a.y / spacing));
}
vec2 seamColumn(float tiny) {
  return roundToDouble(vec2(narvolenCentre.x, tiny));
}

// Column to angle, row to radius.
vec4 warpPixel(float k, float j) {
  vec4 angle = texelFetch(narvolenColumns, ivec2(int(k), 0), 0);   // sin pair, cos pair
  vec2 t = div(vec2(j, 0.0), vec2(float(narvolenSize.y - 1), 0.0));
  vec2 x = add(mul(angle.xy, mul(narvolenRadii.xy, t)), vec2(narvolenCentre.x, 0.0));
  bool seam = k == 0.0 || k == float(narvolenSize.x - 1);
  if (seam) x = seamColumn(mul(angle.xy, mul(narvolenRadii.xy, t)).x);
  vec2 sx = add(mul(x, narvolenAmount), mulf(narvolenKeep, k));
  if (seam) sx = roundToDouble(sx);
  vec2 sy = add(mul(add(mul(angle.zw, mul(t, narvolenRadii.zw)), vec2(narvolenCentre.y, 0.0)), narvolenAmount),
                mulf(narvolenKeep, j));
  int qx = quantise(sx, float(narvolenSize.x - 1), !seam), qy = quantise(sy, float(narvolenSize.y - 1), true);
  // Two columns: the centre is the last column, and whether the module's
  // double leaves the image there is decided in Lua, row by row.
  if (narvolenSize.x == 2 && k == 1.0) qx = int(j) < narvolenSeamRow ? 256 : -1;
  return (qx < 0 || qy < 0) ? vec4(0.0) : sampleBilinear(qx, qy);
}
#endif

// Destination pixel (k, j) from the texture coordinates of what is drawn,
// so that the twin can be drawn anywhere, at any scale.
vec4 effect(vec4 color, Image tex, vec2 uv, vec2 screen) {
  if (narvolenBlank > 0.5) return vec4(0.0);
  vec2 pixel = floor(uv * vec2(narvolenSize));
  return warpPixel(clamp(pixel.x, 0.0, float(narvolenSize.x - 1)), clamp(pixel.y, 0.0, float(narvolenSize.y - 1)));
}
]]

-- Raises as a C function's argument check does, at the caller of the
-- public function: depth 1 when the public function itself checks, 2 from a
-- check helper.
local function badArgument(name, n, message, depth)
  error(string.format("bad argument #%d to '%s' (%s)", n, name, message), 2 + (depth or 1))
end

local function checkKind(name, kind, n)
  if KINDS[kind] == nil then
    badArgument(name, n, string.format("\"PolarConversion\" or \"PolarInversion\" expected, got %s",
                                       type(kind) == "string" and string.format("%q", kind) or type(kind)), 2)
  end
end

-- Numbers and numeric strings, as the module reads them.
local function checkNumber(name, value, n)
  local number = tonumber(value)
  if type(number) ~= "number" or (type(value) ~= "number" and type(value) ~= "string") then
    badArgument(name, n, "number expected, got " .. (value == nil and "no value" or type(value)), 2)
  end
  return number
end

-- A LÖVE object's type ("Image", "Canvas"), or Lua's for anything else.
local function typeOf(value)
  if type(value) == "userdata" then
    local ok, name = pcall(function() return value:type() end)
    if ok and type(name) == "string" then return name end
  end
  return type(value)
end

local function checkImage(name, image, n)
  if typeOf(image) ~= "Image" then badArgument(name, n, "Image expected, got " .. typeOf(image), 2) end
  if image:getFormat() ~= "rgba8" then
    badArgument(name, n, "an rgba8 Image expected, got " .. image:getFormat(), 2)
  end
  if love.graphics.isGammaCorrect() and not image:isFormatLinear() then
    badArgument(name, n, "a linear Image expected (newImage(data, { linear = true })), got an sRGB one", 2)
  end
end

local function requireGlsl3()
  if not love.graphics.getSupported().glsl3 then
    error("Narvolen.gpu: this GPU's OpenGL has no GLSL 3 (OpenGL 3.3 or OpenGL ES 3.0 needed)", 3)
  end
  if not love.graphics.getImageFormats().rgba32f or not love.graphics.getCanvasFormats().rgba8 then
    error("Narvolen.gpu: this GPU lacks rgba32f images or rgba8 canvases (OpenGL 3.3 or OpenGL ES 3.0 needed)", 3)
  end
end

local shaders = {}

-- The Shader of a kind, made on first use: draw anything whose texture
-- coordinates span 0 to 1 (the source Image itself, at any place and scale)
-- after gpu.send, and each pixel of it is that pixel of the warp.
---@param kind "PolarConversion"|"PolarInversion"
---@return love.Shader
function gpu.shader(kind)
  checkKind("shader", kind, 1)
  if not shaders[kind] then
    requireGlsl3()
    local made, shader = pcall(love.graphics.newShader, (SOURCE:gsub("KIND", "#define " .. KINDS[kind], 1)))
    if not made then error("Narvolen.gpu: the " .. kind .. " shader does not compile here: " .. tostring(shader), 2) end
    shaders[kind] = shader
  end
  return shaders[kind]
end

-- The angle of each column, as PolarInversion computes it, as a float32
-- texture of (sin hi, sin lo, cos hi, cos lo), one per width.
local columnTables = {}
local function columnTable(width)
  if not columnTables[width] then
    local data = love.image.newImageData(width, 1, "rgba32f")
    for k = 0, width - 1 do
      local phi = ((k + k) / (width - 1) - 1) * PI
      local s, c = pair(math.sin(phi)), pair(math.cos(phi))
      data:setPixel(k, 0, s[1], s[2], c[1], c[2])
    end
    columnTables[width] = love.graphics.newImage(data)
  end
  return columnTables[width]
end

local atanTable
local function atanTurnsTable()
  if not atanTable then
    atanTable = {}
    for i = 0, 8 do atanTable[i + 1] = pair(math.atan(i / 8) / PI) end
    atanTable[9] = { 0.25, 0 }
  end
  return atanTable
end

local function finite(v) return v == v and v ~= math.huge and v ~= -math.huge end

-- The frame of width x height at frameFit, as the module makes it.
local function frame(width, height, frameFit)
  local half = math.sqrt(width * width + height * height) * 0.5
  local base = half * (1 - frameFit)
  return width * 0.5, height * 0.5, frameFit * (width * 0.5) + base, frameFit * (height * 0.5) + base
end

local function vec4(a, b) return { a[1], a[2], b[1], b[2] } end

-- PolarInversion two pixels wide: the last column's source column is the
-- centre, 1, plus the product of a sine of +1.22e-16 with the radius, so
-- whether it is inside is the double rounding's call. It grows with the row,
-- so the rows outside are the last ones: the first of them, as the module
-- computes it.
local function seamRow(height, cx, rx, amount)
  local s, keep = math.sin(PI), 1 - amount
  for j = 0, height - 1 do
    local sx = ((s * (rx * (j / (height - 1)))) + cx) * amount + keep * 1
    if not (sx <= 1 and sx >= 0) then return j end
  end
  return height
end

-- What one kind's shader needs for a size and parameters: name -> value,
-- or nil where the module's own arithmetic gives NaN or an infinity in every
-- source point, and so 0 in every word.
local function uniforms(kind, width, height, frameFit, amount)
  local cx, cy, rx, ry = frame(width, height, frameFit)
  if not (finite(frameFit) and finite(amount) and finite(rx) and finite(ry)) then return nil end
  local keep = 1 - amount
  local u = {
    narvolenSize = { width, height }, narvolenCentre = { cx, cy }, narvolenOne = 1,
    narvolenAmount = pair(amount), narvolenKeep = pair(keep),
  }
  if kind == "PolarConversion" then
    local rx2, ry2 = rx * rx, ry * ry
    if rx2 == 0 or ry2 == 0 then return nil end   -- every distance infinite or NaN
    -- The angle depends on the ratio of the semi-axes alone: scaled by a
    -- power of two so that the larger is about 1, as the products dx ry and
    -- dy rx keep their bits and stay inside float32.
    local _, e = math.frexp(math.max(math.abs(rx), math.abs(ry)))
    u.narvolenRadii = vec4(pair(math.ldexp(rx, -e)), pair(math.ldexp(ry, -e)))
    u.narvolenInvRadii2 = vec4(pair(1 / rx2), pair(1 / ry2))
    u.narvolenInvPi = pair(1 / PI)
    u.narvolenAtanTable = atanTurnsTable()
  else
    if width < 2 or height < 2 then return nil end   -- 0 / 0 in every angle or radius
    u.narvolenRadii = vec4(pair(rx), pair(ry))
    u.narvolenColumns = columnTable(width)
    u.narvolenSeamRow = width == 2 and seamRow(height, cx, rx, amount) or height
  end
  return u
end

-- Sends a kind's shader what it needs to draw the warp of an Image at
-- frameFit and amount: the Image itself (the shader reads its bytes), its
-- size, and the frame and blend computed here in double precision. Call it
-- when a parameter changes; then draw the Image (or any quad whose texture
-- coordinates span 0 to 1) with the shader.
---@param shader love.Shader from gpu.shader
---@param image love.Image rgba8
---@param frameFit number
---@param amount number
function gpu.send(shader, image, frameFit, amount)
  local kind
  for k, made in pairs(shaders) do
    if made == shader then kind = k end
  end
  if not kind then badArgument("send", 1, "a Shader of gpu.shader expected, got " .. typeOf(shader)) end
  checkImage("send", image, 2)
  frameFit, amount = checkNumber("send", frameFit, 3), checkNumber("send", amount, 4)
  local width, height = image:getPixelDimensions()
  local u = uniforms(kind, width, height, frameFit, amount)
  local blank = u == nil
  u = u or { narvolenSize = { width, height } }
  u.narvolenBlank = blank and 1 or 0
  u.narvolenSource = image
  for name, value in pairs(u) do
    if shader:hasUniform(name) then
      if name == "narvolenAtanTable" then
        shader:send(name, unpack(value))
      else
        shader:send(name, value)
      end
    end
  end
end

-- Draws image through the twin of Narvolen[kind] into canvas (an rgba8
-- Canvas of the image's pixel size, made when not given) and returns the
-- canvas. LÖVE's graphics state is left as it was.
---@param kind "PolarConversion"|"PolarInversion"
---@param image love.Image rgba8
---@param frameFit number
---@param amount number
---@param canvas? love.Canvas rgba8, the image's pixel size
---@return love.Canvas
function gpu.warp(kind, image, frameFit, amount, canvas)
  checkKind("warp", kind, 1)
  checkImage("warp", image, 2)
  frameFit, amount = checkNumber("warp", frameFit, 3), checkNumber("warp", amount, 4)
  local width, height = image:getPixelDimensions()
  if canvas == nil then
    requireGlsl3()
    canvas = love.graphics.newCanvas(width, height, { format = "rgba8", dpiscale = 1 })
  elseif typeOf(canvas) ~= "Canvas" then
    badArgument("warp", 5, "Canvas expected, got " .. typeOf(canvas))
  else
    local cw, ch = canvas:getPixelDimensions()
    if cw ~= width or ch ~= height then
      badArgument("warp", 5, string.format("Canvas of %d x %d expected, got %d x %d", width, height, cw, ch))
    end
    if canvas:getFormat() ~= "rgba8" or canvas:getMSAA() > 1 then
      badArgument("warp", 5, "an rgba8 Canvas without MSAA expected, got " .. canvas:getFormat()
                     .. (canvas:getMSAA() > 1 and " with MSAA" or ""))
    end
  end
  local shader = gpu.shader(kind)
  gpu.send(shader, image, frameFit, amount)
  love.graphics.push("all")
  love.graphics.setCanvas(canvas)
  love.graphics.origin()
  love.graphics.setScissor()
  love.graphics.setShader(shader)
  -- replace with premultiplied: the shader's four bytes land as they are,
  -- alpha too; "alphamultiply" would multiply the colour by alpha.
  love.graphics.setBlendMode("replace", "premultiplied")
  love.graphics.setColor(1, 1, 1, 1)
  -- The image covers the canvas, whatever the DPI scale of either.
  love.graphics.draw(image, 0, 0, 0, canvas:getWidth() / image:getWidth(), canvas:getHeight() / image:getHeight())
  love.graphics.pop()
  return canvas
end

return gpu
