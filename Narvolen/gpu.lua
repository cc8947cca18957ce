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
local function clamp(v) return math.max(-LARGEST, math.min(LARGEST, v)) end

-- The float32 nearest to v (ties to even), as LÖVE's send rounds it; with
-- bits, the nearest one of that many significant bits.
local function single(v, bits)
  if v ~= v or v == 0 or v == math.huge or v == -math.huge then return v end
  local _, e = math.frexp(v)                           -- 2^(e-1) <= |v| < 2^e
  local step = math.ldexp(1, math.max(e, -125) - (bits or 24))   -- float32 spacing there
  local q = v / step                                   -- exact: a power of two
  local r = math.floor(q + 0.5)
  if r - q == 0.5 and r % 2 ~= 0 then r = r - 1 end
  return r * step
end

-- v as a pair { hi, lo } of float32 with hi + lo = v to about 48 bits (hi
-- of the given bits, 24 without);
-- beyond +-LARGEST, +-LARGEST, which keeps a point far outside the image
-- far outside and a product with 0 at 0.
local function pair(v, bits)
  v = clamp(v)
  local hi = single(v, bits)
  return { hi, single(v - hi) }
end

-- LÖVE reads the language from the code's first line; KIND is "#define
-- CONVERSION" or "#define INVERSION". LÖVE compiles the code once for each
-- stage, with VERTEX or PIXEL defined: the vertex stage is LÖVE's own
-- transform plus the hand-over of the draw's uniforms; the pixel stage
-- defines "void effect()", LÖVE's form without parameters: its
-- four-parameter form is declared by LÖVE under mediump on OpenGL ES,
-- where a 16-bit texture coordinate could not name a pixel of a large
-- image. VaryingTexCoord is highp there.
local SOURCE = [[
#pragma language glsl3
KIND
#ifdef GL_ES
precision highp float;
precision highp int;
#endif

// Set by gpu.send. narvolenTerms holds what depends on one column or one
// row alone, computed in Lua in double precision and stored as float32
// pairs (hi, lo) or parts: texels (k, 0) (and (k, 1)) for column k, the
// next row's texel j for row j.
uniform highp sampler2D narvolenSource;
uniform highp sampler2D narvolenTerms;

// The rest is the same for every pixel of a draw. The vertex stage hands it
// to the pixel stage as flat varyings, under the uniforms' names: llvmpipe
// reads a uniform in a pixel shader lane by lane, with a bounds check each,
// where it reads a flat varying once for a whole group of pixels. A flat
// varying carries its bits unchanged, and the pixel stage cannot know its
// value, as it could not a uniform's.
#ifdef VERTEX
uniform vec2 narvolenSize;
uniform vec2 narvolenTermsScale; // 1 / the size of narvolenTerms
uniform float narvolenBlank;     // 1: every word 0
uniform float narvolenOne;       // 1.0, which the compiler cannot know
uniform vec2 narvolenSlack;      // per axis: the part of the tolerance that does not scale
#ifdef CONVERSION
uniform float narvolenRowSign;   // the sign of (height - 1) amount
uniform vec2 narvolenTurnScale;  // (width - 1) / 2 amount / pi
uniform vec2 narvolenQuarter;    // (width - 1) / 4 amount, hi cut to 21 bits
uniform vec2 narvolenNegative;   // 1 where radiusX, radiusY is negative
uniform vec2 narvolenInverseX2;  // ((height - 1) amount)^2 / radiusX^2
#else
uniform vec4 narvolenSpecial;    // columns whose sine (x, y) or cosine (z, w) is a remainder, or -1
uniform vec2 narvolenSpecialFloor;   // floor(256 term) of the columns x and y of narvolenSpecial
#endif
#endif

flat varying vec4 narvolenDraw0, narvolenDraw1, narvolenDraw2, narvolenDraw3, narvolenDraw4;

#ifdef VERTEX
vec4 position(mat4 transform_projection, vec4 vertex_position) {
  narvolenDraw0 = vec4(narvolenSize, narvolenTermsScale);
  narvolenDraw1 = vec4(narvolenBlank, narvolenOne, narvolenSlack);
#ifdef CONVERSION
  narvolenDraw2 = vec4(narvolenRowSign, 0.0, narvolenTurnScale);
  narvolenDraw3 = vec4(narvolenQuarter, narvolenNegative);
  narvolenDraw4 = vec4(narvolenInverseX2, 0.0, 0.0);
#else
  narvolenDraw2 = narvolenSpecial;
  narvolenDraw3 = vec4(narvolenSpecialFloor, 0.0, 0.0);
  narvolenDraw4 = vec4(0.0);
#endif
  return transform_projection * vertex_position;
}
#endif

#ifdef PIXEL
#define narvolenSize narvolenDraw0.xy
#define narvolenTermsScale narvolenDraw0.zw
#define narvolenBlank narvolenDraw1.x
#define narvolenOne narvolenDraw1.y
#define narvolenSlack narvolenDraw1.zw
#ifdef CONVERSION
#define narvolenRowSign narvolenDraw2.x
#define narvolenTurnScale narvolenDraw2.zw
#define narvolenQuarter narvolenDraw3.xy
#define narvolenNegative narvolenDraw3.zw
#define narvolenInverseX2 narvolenDraw4.xy
uniform vec2 narvolenAtan[33];   // atan(i / 32): indexed per pixel, so a uniform
#else
#define narvolenSpecial narvolenDraw2
#define narvolenSpecialFloor narvolenDraw3.xy
#endif

// The terms texel (x, row). texture() of a nearest-filtered image of one
// level, at the texel's centre, is the texel itself; llvmpipe runs it in
// fewer steps than texelFetch, which it prepares for a level per pixel.
vec4 term(float x, float row) {
  return texture(narvolenTerms, (vec2(x, row) + 0.5) * narvolenTermsScale);
}

// Relative error of a pair result, with room: a source point closer than
// this to a step counts as on it.
const float RELATIVE = 1.1368683772161603e-13;   // 2^-43

// Pair arithmetic. The opaque 1.0 keeps a compiler from folding
// (a + b) - a into b or regrouping a sum whose order makes it exact (Mesa
// regroups (a - x) + y as (a + y) - x without it); the splits
// cut mantissa bits, so the partial products are exact whether or not a
// multiply and an add are fused.
#ifdef NARVOLEN_UNGUARDED
#define GUARD(x) (x)
#else
#define GUARD(x) ((x) * narvolenOne)
#endif
vec2 twoSum(float a, float b) {
  float s = a + b;
  float v = GUARD(s) - a;
  return vec2(s, GUARD(a - GUARD(s - v)) + (b - v));
}
vec2 fastTwoSum(float a, float b) {
  float s = a + b;
  return vec2(s, b - (GUARD(s) - a));
}
vec2 splitHalves(float a) {
  float h = uintBitsToFloat(floatBitsToUint(a) & 0xFFFFF000u);
  return vec2(h, a - h);
}
vec2 twoProd(float a, float b) {
  float p = a * b;
  vec2 x = splitHalves(a), y = splitHalves(b);
  return vec2(p, GUARD(GUARD(GUARD(x.x * y.x - p) + x.x * y.y) + x.y * y.x) + x.y * y.y);
}
// a + b, where the error of the low parts' sum is below the tolerance.
vec2 add(vec2 a, vec2 b) {
  vec2 s = twoSum(a.x, b.x);
  return fastTwoSum(s.x, s.y + (a.y + b.y));
}
vec2 mul(vec2 a, vec2 b) {
  vec2 p = twoProd(a.x, b.x);
  return fastTwoSum(p.x, p.y + (a.x * b.y + a.y * b.x));
}

// A pair rounded to the nearest double, ties to even, as the module's last
// addition rounds its sum; below 2^-74 left as it is (no float32 there has
// the doubles' spacing). Where the warped part is small (amount near 0) the
// pair is that sum to far better than a double, and so becomes the module's.
vec2 roundToDouble(vec2 a) {
  if (abs(a.x) < 5.293955920339377e-23) return a;
  uint exponent = floatBitsToUint(a.x) >> 23 & 255u;
  bool below = a.y * a.x < 0.0 && (floatBitsToUint(a.x) & 0x7FFFFFu) == 0u;   // spacing halves below a power of two
  uint shift = below ? 1u : 0u;
  float spacing = uintBitsToFloat((exponent - 52u - shift) << 23);
  float inverse = uintBitsToFloat((306u - exponent + shift) << 23);
  return vec2(a.x, spacing * roundEven(a.y * inverse));
}

// The step index floor(256 s) of a coordinate s (a pair) with a warped part
// of size warped, or -1 outside 0 to last. A point within the tolerance of
// a step counts as on it: the module's double lands on such a step exactly
// where the pair's own rounding would scatter it. The tolerance scales
// with the warped part, so that near amount 0, where the module's point is
// the pixel's own plus a tiny offset, the offset decides.
float quantise(vec2 s, float warped, float slack, float last) {
  vec2 q = roundToDouble(s) * 256.0;
  float n = floor(q.x + 0.5);
  float d = (q.x - n) + q.y;
  if (abs(d) <= 256.0 * RELATIVE * abs(warped) + slack) d = 0.0;
  float top = 256.0 * last;
  bool inside = (n > 0.0 || (n == 0.0 && d >= 0.0)) && (n < top || (n == top && d <= 0.0));
  return inside ? (d < 0.0 ? n - 1.0 : n) : -1.0;
}

// The module's 8-bit bilinear at step indices (nx, ny). Table entry (r, c)
// is, with r' = min(r, 255 - r), c' likewise and B = 256 r' c' / 255^2
// truncated: B where r and c are below 128, r' - B or c' - B where one of
// them is, and 256 - r' - c' + B where neither is. The four corners share
// r', c' and B. The bytes come as byte / 255; the weighted sum, times
// 255 / 256, lies within 1e-4 of the module's sum / 256, whose fraction is
// a multiple of 1 / 256: the added 1 / 512 puts the floor on the right side.
vec4 sampleBilinear(float nx, float ny) {
  float x0 = floor(nx * (1.0 / 256.0)), y0 = floor(ny * (1.0 / 256.0));
  float fx = nx - 256.0 * x0, fy = ny - 256.0 * y0;
  float p = min(fx, 255.0 - fx), q = min(fy, 255.0 - fy);
  float b = float((uint(p * q) * 256u) / 65025u);
  vec2 low = vec2(b, p - b), high = vec2(q - b, 256.0 - p - q + b);   // by C below 128 or not
  bool lowX = fx < 128.0, lowY = fy < 128.0;
  vec2 near = lowX ? high : low, far = lowX ? low : high;              // R = 255 - fx, R = fx
  float w00 = lowY ? near.y : near.x, w01 = lowY ? near.x : near.y;
  float w10 = lowY ? far.y : far.x, w11 = lowY ? far.x : far.y;
  ivec2 i0 = ivec2(x0, y0), i1 = min(i0 + 1, ivec2(narvolenSize) - 1);
  vec4 sum = w00 * texelFetch(narvolenSource, i0, 0) + w10 * texelFetch(narvolenSource, ivec2(i1.x, i0.y), 0)
           + w01 * texelFetch(narvolenSource, ivec2(i0.x, i1.y), 0) + w11 * texelFetch(narvolenSource, i1, 0);
  return floor(sum * (255.0 / 256.0) + 1.0 / 512.0) * (1.0 / 255.0);
}

#ifdef CONVERSION
// atan(num / den) for 0 <= num <= den, den > 0 (or both 0, giving 0):
// atan(c) from the table for c = i / 32 nearest the ratio, plus atan(u),
// u = (num - c den) / (den + c num), |u| <= 1/64. The high parts of num and
// den have at most 18 bits, so their products with c are exact.
vec2 atanPair(vec2 num, vec2 den) {
  float i = floor(num.x / max(den.x, 1e-30) * 32.0 + 0.5);
  float c = i * (1.0 / 32.0);
  float nh = num.x - den.x * c, nl = num.y - den.y * c;            // the first exact
  vec2 dh = twoSum(den.x, num.x * c);
  float dl = dh.y + (den.y + num.y * c);
  float divisor = dh.x > 0.0 ? dh.x : 1.0;
  float q1 = (nh + nl) / divisor;
  vec2 p = twoProd(q1, divisor);
  float q2 = ((GUARD(GUARD(nh - p.x) - p.y) + nl) - q1 * dl) / divisor;
  float u2 = q1 * q1;
  float tail = q1 * u2 * (-1.0 / 3.0 + u2 * (0.2 + u2 * (-1.0 / 7.0)));
  vec2 table = narvolenAtan[int(i)];
  vec2 s = twoSum(table.x, q1);
  return fastTwoSum(s.x, s.y + (table.y + (q2 + tail)));
}

// Angle to column, distance to row. The angle, atan2(dx radiusY,
// dy radiusX), is m pi/2 + sign atan(small / large) from the signs of the
// two products (zeros included, as the module's doubles carry them) and
// which is larger; sx's warped part is then m (width - 1) amount / 4 +
// sign atan (width - 1) amount / (2 pi). The squared distance comes times
// ((height - 1) amount)^2, so that its root is sy's warped part, signed as
// (height - 1) amount is, without a product of pairs.
vec4 warpPixel(float k, float j) {
  vec4 column = term(k, 0.0);   // |dx ry/rx|, (1 - amount) k (pairs)
  vec4 row = term(j, 1.0);      // dy^2 ((height - 1) amount)^2 / ry^2, j (1 - amount)
  float dx = k - 0.5 * narvolenSize.x;
  vec2 keepK = column.zw;
  float dy = abs(j - 0.5 * narvolenSize.y);
  bool yNegative = (k < 0.5 * narvolenSize.x) != (narvolenNegative.y > 0.5);
  bool xNegative = (j < 0.5 * narvolenSize.y) != (narvolenNegative.x > 0.5);
  bool steep = column.x > dy || (column.x == dy && column.y > 0.0);
  vec2 across = column.xy, down = vec2(dy, 0.0);
  vec2 angle = atanPair(steep ? down : across, steep ? across : down);
  float m = yNegative ? (xNegative ? 0.0 : 2.0) : (xNegative ? 4.0 : 2.0);
  float sign = yNegative == xNegative ? 1.0 : -1.0;
  if (steep) { m += sign; sign = -sign; }
  vec2 warpedX = add(m * narvolenQuarter, sign * mul(angle, narvolenTurnScale));
  vec2 sx = add(warpedX, keepK);

  vec2 r2 = add(mul(vec2(dx * dx, 0.0), narvolenInverseX2), row.xy);
  float root = sqrt(max(r2.x, 0.0));
  vec2 square = twoProd(root, root);
  vec2 r = root > 0.0 ? fastTwoSum(root, (GUARD(GUARD(r2.x - square.x) - square.y) + r2.y) / (2.0 * root)) : vec2(0.0);
  vec2 warpedY = narvolenRowSign * r;
  vec2 sy = add(warpedY, row.zw);

  float qx = quantise(sx, warpedX.x, narvolenSlack.x, narvolenSize.x - 1.0);
  float qy = quantise(sy, warpedY.x, narvolenSlack.y, narvolenSize.y - 1.0);
  return (qx < 0.0 || qy < 0.0) ? vec4(0.0) : sampleBilinear(qx, qy);
}
#else
// Column to angle, row to radius: sx = sin radiusX amount j / (height - 1)
// + (centreX amount + (1 - amount) k), sy likewise with the cosine. The
// column's sine times radiusX amount / (height - 1) comes in three parts,
// the first two of at most 24 bits less those of the last row's index:
// their products with the row j are exact.
vec2 warpedPart(vec3 parts, float j) {
  vec2 s = fastTwoSum(parts.x * j, parts.y * j);
  return vec2(s.x, s.y + parts.z * j);
}

// A column whose sine or cosine is a rounding remainder (1.2e-16 at the
// seam's +-pi, 6.1e-17 at +-pi/2) has it as 0 here: its source point is the
// column's or the row's term. The module's sum with the remainder rounds
// it away or not, row by row: the row's code says, per such column (two
// bits at shift), by how many steps the module's index differs from
// floor(256 term) (-1, 0 or 1, as 0 to 2), or 3 where the module's point
// is outside. floor(256 term) comes from Lua, computed from the same float32
// pair: once per column (sine) or per row (cosine) instead of per pixel.
// Where the code is not 3, the sum is the module's own index, inside.
float special(float code, uint shift, float termFloor) {
  uint c = (uint(code) >> shift) & 3u;
  return c == 3u ? -1.0 : termFloor + float(c) - 1.0;
}

vec4 warpPixel(float k, float j) {
  vec4 sine = term(k, 0.0);     // three parts, centreX term hi
  vec4 cosine = term(k, 1.0);   // three parts, centreX term lo
  vec4 row = term(j, 2.0);      // centreY term (pair), code, its floor
  vec2 columnX = vec2(sine.w, cosine.w);
  vec2 warpedX = warpedPart(sine.xyz, j), warpedY = warpedPart(cosine.xyz, j);
  float lastX = narvolenSize.x - 1.0, lastY = narvolenSize.y - 1.0;
  float qx = quantise(add(warpedX, columnX), warpedX.x, narvolenSlack.x, lastX);
  float qy = quantise(add(warpedY, row.xy), warpedY.x, narvolenSlack.y, lastY);
  bool firstX = k == narvolenSpecial.x, firstY = k == narvolenSpecial.z;
  if (firstX || k == narvolenSpecial.y) {
    qx = special(row.z, firstX ? 0u : 2u, firstX ? narvolenSpecialFloor.x : narvolenSpecialFloor.y);
  }
  if (firstY || k == narvolenSpecial.w) qy = special(row.z, firstY ? 4u : 6u, row.w);
  return (qx < 0.0 || qy < 0.0) ? vec4(0.0) : sampleBilinear(qx, qy);
}
#endif

// Destination pixel (k, j) from the texture coordinates of what is drawn,
// so that the twin can be drawn anywhere, at any scale.
void effect() {
  if (narvolenBlank > 0.5) {
    love_PixelColor = vec4(0.0);
    return;
  }
  vec2 pixel = clamp(floor(VaryingTexCoord.st * narvolenSize), vec2(0.0), narvolenSize - 1.0);
  love_PixelColor = warpPixel(pixel.x, pixel.y);
}
#endif
]]

-- Errors name the first line outside this file, as a C function's
-- would: the caller's, however deep inside gpu.lua the check is.
local THIS_FILE = debug.getinfo(1, "S").source
local function callerLevel()
  local level = 3                 -- 1 this function, 2 the raising one, 3 its caller
  while true do
    local info = debug.getinfo(level, "S")
    if info == nil then return 1 end
    if info.source ~= THIS_FILE then return level - 1 end
    level = level + 1
  end
end

local function raise(message)
  error("Narvolen.gpu: " .. message, callerLevel())
end

local function badArgument(name, n, message)
  error(string.format("bad argument #%d to '%s' (%s)", n, name, message), callerLevel())
end

local function checkKind(name, kind, n)
  if KINDS[kind] == nil then
    badArgument(name, n, string.format("\"PolarConversion\" or \"PolarInversion\" expected, got %s",
                                       type(kind) == "string" and string.format("%q", kind) or type(kind)))
  end
end

-- Numbers and numeric strings, as the module reads them.
local function checkNumber(name, value, n)
  local number = tonumber(value)
  if type(number) ~= "number" or (type(value) ~= "number" and type(value) ~= "string") then
    badArgument(name, n, "number expected, got " .. (value == nil and "no value" or type(value)))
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
  if typeOf(image) ~= "Image" then badArgument(name, n, "Image expected, got " .. typeOf(image)) end
  if image:getFormat() ~= "rgba8" then
    badArgument(name, n, "an rgba8 Image expected, got " .. image:getFormat())
  end
  if love.graphics.isGammaCorrect() and not image:isFormatLinear() then
    badArgument(name, n, "a linear Image expected (newImage(data, { linear = true })), got an sRGB one")
  end
end

local function requireGlsl3()
  if not love.graphics.getSupported().glsl3 then
    raise("this GPU's OpenGL has no GLSL 3 (OpenGL 3.3 or OpenGL ES 3.0 needed)")
  end
  if not love.graphics.getImageFormats().rgba32f or not love.graphics.getCanvasFormats().rgba8 then
    raise("this GPU lacks rgba32f images or rgba8 canvases (OpenGL 3.3 or OpenGL ES 3.0 needed)")
  end
end

local function finite(v) return v == v and v ~= math.huge and v ~= -math.huge end

-- The frame of width x height at frameFit, as the module makes it.
local function frame(width, height, frameFit)
  local half = math.sqrt(width * width + height * height) * 0.5
  local base = half * (1 - frameFit)
  return width * 0.5, height * 0.5, frameFit * (width * 0.5) + base, frameFit * (height * 0.5) + base
end

-- The terms texture: an rgba32f ImageData of width x rows float32 and its
-- Image, one of each per shape, refilled on every send.
local ffi = package.loaded.ffi or (pcall(require, "ffi") and require("ffi")) or nil
local termCache = {}   -- "WxR" -> { data = ImageData, image = Image made on first use }

-- v cut to a float32 of at most bits significant bits (rounded, then the
-- low bits dropped): any such cut serves a split, since the parts after it
-- carry the rest.
local cell = ffi and ffi.new("union { float f; uint32_t u; }")
local function cut(v, bits)
  if not cell or v ~= v or v == math.huge or v == -math.huge then return single(v, bits) end
  cell.f = v
  cell.u = bit.band(cell.u, bit.bnot(bit.lshift(1, 24 - bits) - 1))
  return cell.f
end
local function newTerms(width, rows)
  local key = width .. "x" .. rows
  termCache[key] = termCache[key] or { data = love.image.newImageData(width, rows, "rgba32f") }
  local cached = termCache[key]
  local data = cached.data
  local floats = ffi and ffi.cast("float*", data:getPointer())
  local terms = { data = data, width = width, cached = cached }
  -- texel (x, y) = a, b, c, d (0 where nil); with keep, a channel given
  -- as nil keeps what it holds.
  function terms.set(x, y, a, b, c, d, keep)
    if not keep then a, b, c, d = a or 0, b or 0, c or 0, d or 0 end
    if floats then
      local i = 4 * (y * width + x)
      floats[i], floats[i + 1] = a or floats[i], b or floats[i + 1]
      floats[i + 2], floats[i + 3] = c or floats[i + 2], d or floats[i + 3]
    else
      local r, g, bl, al = data:getPixel(x, y)
      data:setPixel(x, y, a or r, b or g, c or bl, d or al)
    end
  end
  -- texel (x, y) = the pairs of u and v; the float store rounds the hi
  -- part as single does, at a fraction of its cost.
  function terms.setPairs(x, y, u, v)
    u, v = clamp(u), clamp(v)
    if not floats then return terms.set(x, y, pair(u)[1], pair(u)[2], pair(v)[1], pair(v)[2]) end
    local i = 4 * (y * width + x)
    floats[i], floats[i + 2] = u, v
    floats[i + 1], floats[i + 3] = u - floats[i], v - floats[i + 2]
  end
  return terms
end
local function termsImage(terms)
  local image = terms.cached.image
  if image then
    image:replacePixels(terms.data)
  else
    image = love.graphics.newImage(terms.data)
    -- Nearest, as the shader's texture() needs; OpenGL ES also samples
    -- a float32 image only so unless the GPU offers OES_texture_float_linear.
    image:setFilter("nearest", "nearest")
    terms.cached.image = image
  end
  return image
end

local atanPairs
local function atanTable()
  if not atanPairs then
    atanPairs = {}
    for i = 0, 32 do atanPairs[i + 1] = pair(math.atan(i / 32)) end
  end
  return atanPairs
end

-- Conversion, with s = (height - 1) amount: per column |dx ry / rx| (its
-- hi part cut to 18 bits, so that the shader's products with i/32 are
-- exact) and (1 - amount) k; per row s^2 dy^2 / ry^2 and j (1 - amount);
-- uniforms s^2 / rx^2, the sign of s and atan(i/32) for i = 0 to 32.
local function conversionTerms(terms, u, width, height, cx, cy, rx, ry, amount)
  local rx2, ry2, keep = rx * rx, ry * ry, 1 - amount
  local scale2 = ((height - 1) * amount) ^ 2
  local ratio = math.abs(ry / rx)
  for k = 0, width - 1 do
    local across = clamp(math.abs(k - cx) * ratio)
    local a = cut(across, 18)
    terms.setPairs(k, 0, 0, keep * k)
    terms.set(k, 0, a, cut(across - a, 24), nil, nil, true)
  end
  for j = 0, height - 1 do
    local dy = j - cy
    terms.setPairs(j, 1, scale2 * (dy * dy / ry2), j * keep)
  end
  u.narvolenAtan = atanTable()
  u.narvolenInverseX2 = pair(scale2 / rx2)
  local spread = (width - 1) * 0.5 * amount
  u.narvolenRowSign = (height - 1) * amount < 0 and -1 or 1
  u.narvolenTurnScale = pair(spread / PI)
  u.narvolenQuarter = pair(spread * 0.5, 21)
  u.narvolenNegative = { rx < 0 and 1 or 0, ry < 0 and 1 or 0 }
  u.narvolenSlack = { 0, 0 }
end

-- A column whose sine (or cosine) is a rounding remainder: the module's
-- sum of its product with the centre rounds it away or not, row by row.
local function remainder(v) return v ~= 0 and math.abs(v) < 1e-9 end

-- v as three float32 parts, the first two of the given bits.
local function thirds(v, bits)
  v = clamp(v)
  local a = cut(v, bits)
  local b = cut(v - a, bits)
  return a, b, cut(v - a - b, 24)
end

-- u + v as a pair, without rounding the sum to a double first: the
-- module adds the warped part to v (or u) before it rounds, not to their sum.
local function pairOfSum(u, v)
  u, v = clamp(u), clamp(v)
  if math.abs(u) < math.abs(v) then u, v = v, u end
  local hi = cut(u + v, 24)
  return hi, cut((u - hi) + v, 24)          -- u - hi exact: hi is u's float, or near it
end

-- floor(256 (hi + lo)) of a float32 pair, exact in double precision:
-- 256 hi - n is exact, and so is its sum with 256 lo.
local function pairFloor(hi, lo)
  local n = math.floor(256 * hi + 0.5)
  return (256 * hi - n) + 256 * lo < 0 and n - 1 or n
end

-- The code of a special column in one row: how many steps the module's
-- index differs from floor(256 term), plus 1; 3 outside.
local function specialCode(s, term, last)
  if not (s >= 0 and s <= last) then return 3 end
  return math.floor(s * 256) - pairFloor(term[1], term[2]) + 1
end

-- Inversion: per column the sine and cosine of its angle times radiusX
-- amount / (height - 1) and radiusY amount / (height - 1) in three parts,
-- and centreX amount + (1 - amount) k; per row centreY amount + j (1 -
-- amount), the special columns' codes and floor(256 centreY term).
local function inversionTerms(terms, u, width, height, cx, cy, rx, ry, amount)
  local keep = 1 - amount
  local special = { -1, -1, -1, -1 }
  local sines, cosines, columnX = {}, {}, {}
  -- Clamped as factors, so that a huge warped part and a huge column term
  -- cannot cancel to a point inside.
  local perRowX, perRowY = clamp(rx * amount / (height - 1)), clamp(ry * amount / (height - 1))
  -- The leading parts' bits and a row index's make at most 24, so that
  -- their products in the shader are exact: 12 up to 4096 rows, 11 up to
  -- 8192, 10 up to 16384.
  local _, rowBits = math.frexp(height - 1)
  local bits = math.min(12, 24 - rowBits)
  for k = 0, width - 1 do
    local phi = ((k + k) / (width - 1) - 1) * PI
    local s, c = math.sin(phi), math.cos(phi)
    sines[k], cosines[k] = s, c
    if remainder(s) then special[special[1] < 0 and 1 or 2], s = k, 0 end
    if remainder(c) then special[special[3] < 0 and 3 or 4], c = k, 0 end
    columnX[k] = { pairOfSum(cx * amount, keep * k) }
    local a, b, d = thirds(s * perRowX, bits)
    terms.set(k, 0, a, b, d, columnX[k][1])
    a, b, d = thirds(c * perRowY, bits)
    terms.set(k, 1, a, b, d, columnX[k][2])
  end
  local lastX, lastY = width - 1, height - 1
  for j = 0, height - 1 do
    local t = j / (height - 1)
    local rxt, ryt = rx * t, t * ry
    local rowY = { pairOfSum(cy * amount, j * keep) }
    local code = 0
    for slot = 1, 4 do
      local k = special[slot]
      if k >= 0 then
        local c
        if slot <= 2 then
          c = specialCode(((sines[k] * rxt) + cx) * amount + keep * k, columnX[k], lastX)
        else
          c = specialCode(((cosines[k] * ryt) + cy) * amount + j * keep, rowY, lastY)
        end
        code = code + c * 4 ^ (slot - 1)
      end
    end
    terms.set(j, 2, rowY[1], rowY[2], code, pairFloor(rowY[1], rowY[2]))
  end
  u.narvolenSpecial = special
  local floors = { 0, 0 }
  for slot = 1, 2 do
    local k = special[slot]
    if k >= 0 then floors[slot] = pairFloor(columnX[k][1], columnX[k][2]) end
  end
  u.narvolenSpecialFloor = floors
  -- The module rounds the centre's product with amount before adding the
  -- rest: an error that scales with the centre, not with the warped part.
  local slack = 256 * 2 ^ -43 * math.abs(amount)
  u.narvolenSlack = { slack * (math.abs(cx) + 1), slack * (math.abs(cy) + 1) }
end

-- What one kind's shader needs for a size and parameters: name -> value,
-- or nil where the module's own arithmetic gives NaN or an infinity in every
-- source point, and so 0 in every word.
local function uniforms(kind, width, height, frameFit, amount)
  local cx, cy, rx, ry = frame(width, height, frameFit)
  if not (finite(frameFit) and finite(amount) and finite(rx) and finite(ry)) then return nil end
  if kind == "PolarConversion" and (rx * rx == 0 or ry * ry == 0) then return nil end   -- every distance infinite or NaN
  if kind == "PolarInversion" and (width < 2 or height < 2) then return nil end        -- 0 / 0 in every angle or radius
  local u = { narvolenOne = 1 }
  local terms = newTerms(math.max(width, height), kind == "PolarConversion" and 2 or 3)
  local fill = kind == "PolarConversion" and conversionTerms or inversionTerms
  fill(terms, u, width, height, cx, cy, rx, ry, amount)
  u.narvolenTerms = termsImage(terms)
  u.narvolenTermsScale = { 1 / terms.width, 1 / terms.data:getHeight() }
  return u
end

-- Sends the shader of a kind what it needs, unchecked.
local function sendTo(shader, kind, image, frameFit, amount)
  local width, height = image:getPixelDimensions()
  local u = uniforms(kind, width, height, frameFit, amount) or {}
  u.narvolenBlank = u.narvolenOne and 0 or 1
  u.narvolenSize = { width, height }
  u.narvolenSource = image
  for name, value in pairs(u) do
    if shader:hasUniform(name) then
      if name == "narvolenAtan" then shader:send(name, unpack(value)) else shader:send(name, value) end
    end
  end
end

-- Draws image through shader into canvas, LÖVE's graphics state kept.
local function drawInto(shader, image, canvas)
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
end

-- The probe: a source of width x height bytes from a fixed-seed xorshift,
-- and per kind the words the module writes at a few pixels whose source
-- points lie close to a 1/256 step, at 1e-6 to 1e-3 of one: a source point
-- computed in one float32 would cross many of those steps.
local PROBE = {
  width = 512, height = 64,
  -- PROBE TABLE (tests/love/gpu/main.lua --probe prints it)
  PolarConversion = { frameFit = 0.5, amount = 0.9, words = {
      { 354, 3, 0xb4b4983b }, { 467, 5, 0x66772a85 }, { 366, 8, 0x70aa5571 }, { 60, 16, 0xb94d7b75 },
      { 432, 22, 0x9fba8474 }, { 496, 27, 0x404860a2 }, { 160, 30, 0x31b3c97e }, { 147, 34, 0x5d2e6c55 },
      { 275, 36, 0xc25894e0 }, { 319, 39, 0xa44f808c }, { 138, 44, 0x538dcd40 }, { 503, 49, 0x4b6339a8 },
      { 193, 55, 0xc2b0da7b }, { 391, 56, 0x39849d45 }, { 487, 57, 0xd86997d2 }, { 489, 59, 0xc0dc8295 },
  } },
  PolarInversion = { frameFit = 0.5, amount = 0.9, words = {
      { 43, 2, 0xacd29858 }, { 19, 3, 0x95103fbc }, { 494, 6, 0x9e3fd87c }, { 500, 7, 0xf3ae3b90 },
      { 347, 9, 0x574891cc }, { 213, 12, 0x92944355 }, { 105, 13, 0xd5ba7cb8 }, { 449, 13, 0x1870b348 },
      { 299, 15, 0x619174e5 }, { 352, 16, 0x2847da77 }, { 46, 17, 0x7c8ec2b4 }, { 405, 23, 0xb5828a94 },
      { 120, 27, 0x4e3bad98 }, { 348, 32, 0xaf60bb65 }, { 127, 38, 0xa2bb7a67 }, { 395, 44, 0x413d83b8 },
  } },
  -- END PROBE TABLE
}

local function probeSource(width, height)
  local data = love.image.newImageData(width, height)
  local x = 2463534242
  data:mapPixel(function()
    local bytes = {}
    for c = 1, 4 do
      x = bit.bxor(x, bit.lshift(x, 13)); x = bit.bxor(x, bit.rshift(x, 17)); x = bit.bxor(x, bit.lshift(x, 5))
      bytes[c] = bit.band(x, 255) / 255
    end
    return bytes[1], bytes[2], bytes[3], bytes[4]
  end)
  return data
end

-- The known-answer test of a kind's shader on this GPU: the probe's pixels
-- drawn through it must be the module's words. A GPU whose float32
-- arithmetic is not the pair arithmetic's (rounding to nearest, no
-- regrouped sums) moves these points across their steps.
local function checkProbe(kind, shader)
  local case = PROBE[kind]
  if case == nil or #case.words == 0 then return end
  local width, height = PROBE.width, PROBE.height
  local image = love.graphics.newImage(probeSource(width, height), { linear = true })
  image:setFilter("nearest", "nearest")
  sendTo(shader, kind, image, case.frameFit, case.amount)
  local canvas = love.graphics.newCanvas(width, height, { format = "rgba8", dpiscale = 1 })
  drawInto(shader, image, canvas)
  local drawn = canvas:newImageData()
  local wrong = 0
  for _, p in ipairs(case.words) do
    local r, g, b, a = drawn:getPixel(p[1], p[2])
    local word = math.floor(r * 255 + 0.5) + 256 * math.floor(g * 255 + 0.5)
                 + 65536 * math.floor(b * 255 + 0.5) + 16777216 * math.floor(a * 255 + 0.5)
    if word ~= p[3] then wrong = wrong + 1 end
  end
  drawn:release(); canvas:release(); image:release()
  if wrong > 0 then
    raise(string.format("this GPU's float arithmetic is not the one the twin needs: %d of the %d words of the "
                        .. "%s probe are not the module's, so the twin would not give the module's words here",
                        wrong, #case.words, kind))
  end
end

local shaders = {}

-- The Shader of a kind, made on first use: draw anything whose texture
-- coordinates span 0 to 1 (the source Image itself, at any place and scale)
-- after gpu.send, and each pixel of it is that pixel of the warp. The first
-- call of each kind also draws the known-answer probe (below).
---@param kind "PolarConversion"|"PolarInversion"
---@return love.Shader
function gpu.shader(kind)
  checkKind("shader", kind, 1)
  if not shaders[kind] then
    requireGlsl3()
    local made, shader = pcall(love.graphics.newShader, (SOURCE:gsub("KIND", "#define " .. KINDS[kind], 1)))
    if not made then raise("the " .. kind .. " shader does not compile here: " .. tostring(shader)) end
    checkProbe(kind, shader)
    shaders[kind] = shader
  end
  return shaders[kind]
end

-- The probe, for the test that keeps its table the module's.
gpu._probe = { source = probeSource, cases = PROBE }

-- Sends a kind's shader what it needs to draw the warp of an Image at
-- frameFit and amount: the Image itself (the shader reads its bytes), its
-- size, and the terms of each column and row computed here in double
-- precision. Call it when a parameter changes; then draw the Image (or any
-- quad whose texture coordinates span 0 to 1) with the shader.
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
  sendTo(shader, kind, image, frameFit, amount)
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
  sendTo(shader, kind, image, frameFit, amount)
  drawInto(shader, image, canvas)
  return canvas
end

return gpu
