-- A photo-like test picture drawn from nothing but arithmetic: a lake
-- landscape at sunset, with a graded sky, a sun and its glow, soft clouds,
-- two mountain ridges, their reflection in the water and a meadow in front.
-- Everything comes from a seeded value noise, so the same size gives the
-- same picture everywhere.
--
-- scene.draw(pixbuf, width, height) returns a new pixbuf buffer holding the
-- picture as opaque RGBA words (byte 0 red .. byte 3 alpha = 255).

local scene = {}

local floor, min, max, sqrt, exp = math.floor, math.min, math.max, math.sqrt, math.exp

-- A permutation of 0..255 from the Park-Miller generator: every step is
-- exact in doubles and in 64-bit integers alike.
local PERM = {}
do
  local state = 20240607
  for i = 0, 255 do PERM[i] = i end
  for i = 255, 1, -1 do
    state = state * 16807 % 2147483647
    local j = state % (i + 1)
    PERM[i], PERM[j] = PERM[j], PERM[i]
  end
end

local function lattice(ix, iy)
  return PERM[(PERM[ix % 256] + iy) % 256] / 255
end

local function smooth(t) return t * t * (3 - 2 * t) end

-- Value noise in [0, 1], one lattice cell per unit.
local function noise(x, y)
  local ix, iy = floor(x), floor(y)
  local fx, fy = smooth(x - ix), smooth(y - iy)
  local a, b = lattice(ix, iy), lattice(ix + 1, iy)
  local c, d = lattice(ix, iy + 1), lattice(ix + 1, iy + 1)
  return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy
end

local function fbm(x, y, octaves)
  local sum, amplitude, total = 0, 1, 0
  for _ = 1, octaves do
    sum = sum + amplitude * noise(x, y)
    total = total + amplitude
    x, y, amplitude = x * 2.03, y * 2.03, amplitude * 0.5
  end
  return sum / total
end

local function mix(a, b, t)
  return { a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t }
end

local function clamp01(t) return min(max(t, 0), 1) end

local SKY_TOP, SKY_LOW = { 34, 58, 124 }, { 246, 170, 110 }
local SUN = { 255, 244, 214 }
local CLOUD = { 250, 214, 200 }
local FAR, NEAR = { 96, 92, 128 }, { 46, 62, 48 }
local MEADOW_LIGHT, MEADOW_DARK = { 118, 150, 58 }, { 40, 72, 30 }

function scene.draw(pixbuf, width, height)
  assert(type(width) == "number" and width >= 1 and width == floor(width), "width must be a positive integer")
  assert(type(height) == "number" and height >= 1 and height == floor(height), "height must be a positive integer")
  local buf = pixbuf.new(width, height)
  local horizon = 0.62                     -- water line, as a fraction of the height
  local shore = 0.80                       -- where the meadow starts
  local sunX, sunY, sunR = 0.70, 0.30, 0.055
  local aspect = width / height

  -- The two ridges, as heights above the water line for each column.
  local farRidge, nearRidge = {}, {}
  for x = 0, width - 1 do
    local u = x / width
    farRidge[x] = 0.03 + 0.30 * clamp01(fbm(u * 3 + 10, 0.5, 5) * 2.2 - 0.7)
    nearRidge[x] = 0.01 + 0.16 * clamp01(fbm(u * 5 + 40, 2.5, 5) * 2.4 - 0.9) * (1.2 - 0.9 * u)
  end

  -- Colour of the sky and mountains seen at (u, v), v measured down from the top.
  local function above(u, v, x)
    local colour = mix(SKY_TOP, SKY_LOW, clamp01(v / horizon) ^ 1.6)
    local dx, dy = (u - sunX) * aspect, v - sunY
    local d = sqrt(dx * dx + dy * dy)
    colour = mix(colour, SUN, clamp01(0.65 * exp(-d * 7)))
    if d < sunR then colour = mix(colour, SUN, clamp01((sunR - d) / 0.006)) end
    local cloud = clamp01((fbm(u * 4, v * 10, 5) - 0.52) * 4) * clamp01(1 - v / horizon * 1.2)
    colour = mix(colour, CLOUD, cloud * 0.85)
    local height = horizon - v
    if height < farRidge[x] then
      local shade = 0.75 + 0.5 * fbm(u * 20, v * 20, 3)
      colour = mix(colour, { FAR[1] * shade, FAR[2] * shade, FAR[3] * shade }, 0.9)
    end
    if height < nearRidge[x] then
      local shade = 0.7 + 0.6 * fbm(u * 30 + 5, v * 30, 4)
      colour = { NEAR[1] * shade, NEAR[2] * shade, NEAR[3] * shade }
    end
    return colour
  end

  local set = buf.set
  for y = 0, height - 1 do
    local v = (y + 0.5) / height
    local row = y * width
    for x = 0, width - 1 do
      local u = (x + 0.5) / width
      local c
      if v < horizon then
        c = above(u, v, x)
      elseif v < shore then
        -- The mirror image, rippled sideways and darkened with depth.
        local depth = (v - horizon) / (shore - horizon)
        local ripple = (noise(u * 6, v * 90) - 0.5) * 0.03 * (0.3 + depth)
        local mu = clamp01(u + ripple)
        local mx = min(width - 1, floor(mu * width))
        c = mix(above(mu, 2 * horizon - v, mx), { 20, 40, 70 }, 0.25 + 0.35 * depth)
      else
        local t = (v - shore) / (1 - shore)
        local grass = fbm(u * 40, v * 25, 4)
        c = mix(MEADOW_LIGHT, MEADOW_DARK, clamp01(0.25 + 0.6 * t + 0.5 * (grass - 0.5)))
      end
      local r = floor(min(max(c[1], 0), 255) + 0.5)
      local g = floor(min(max(c[2], 0), 255) + 0.5)
      local b = floor(min(max(c[3], 0), 255) + 0.5)
      set(buf, row + x, r + g * 256 + b * 65536 + 255 * 16777216)
    end
  end
  return buf
end

return scene
