-- A test chart that shows what a warp did: 4 x 3 coloured cells, sized to
-- fill the picture whatever its size, whose hue changes across the columns
-- and whose brightness falls down the rows, each cell numbered, grid lines
-- between them and around the picture, a thick red bar along the top edge
-- and a thick blue bar down the left edge, so orientation survives a warp.
--
-- chart.draw(pixbuf, width, height) returns a new pixbuf buffer holding the
-- chart as opaque RGBA words (byte 0 red .. byte 3 alpha = 255).

local chart = {}

local floor = math.floor

local COLS, ROWS = 4, 3  -- cells across and down
local EDGE = 6           -- thickness of the red and blue edge bars
local SCALE = 2          -- each font pixel is SCALE x SCALE image pixels
local OPAQUE = 255 * 16777216

local function rgb(r, g, b)
  return r + g * 256 + b * 65536 + OPAQUE
end

local GRID = rgb(24, 24, 24)
local RED = rgb(255, 0, 0)
local BLUE = rgb(0, 0, 255)
local INK_DARK = rgb(0, 0, 0)
local INK_LIGHT = rgb(255, 255, 255)

-- 5 x 7 digits, one string per row, "1" for ink.
local FONT_ROWS = {
  [0] = { "01110", "10001", "10011", "10101", "11001", "10001", "01110" },
  { "00100", "01100", "00100", "00100", "00100", "00100", "01110" },
  { "01110", "10001", "00001", "00010", "00100", "01000", "11111" },
  { "11111", "00010", "00100", "00010", "00001", "10001", "01110" },
  { "00010", "00110", "01010", "10010", "11111", "00010", "00010" },
  { "11111", "10000", "11110", "00001", "00001", "10001", "01110" },
  { "00110", "01000", "10000", "11110", "10001", "10001", "01110" },
  { "11111", "00001", "00010", "00100", "01000", "01000", "01000" },
  { "01110", "10001", "10001", "01110", "10001", "10001", "01110" },
  { "01110", "10001", "10001", "01111", "00001", "00010", "01100" },
}
local GLYPH_W, GLYPH_H, GLYPH_GAP = 5, 7, 1

-- hue in degrees, saturation and value in [0, 1] -> 8-bit r, g, b
local function hsv(h, s, v)
  local sector = floor(h / 60) % 6
  local f = h / 60 - floor(h / 60)
  local p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
  local r, g, b
  if sector == 0 then r, g, b = v, t, p
  elseif sector == 1 then r, g, b = q, v, p
  elseif sector == 2 then r, g, b = p, v, t
  elseif sector == 3 then r, g, b = p, q, v
  elseif sector == 4 then r, g, b = t, p, v
  else r, g, b = v, p, q end
  return floor(r * 255 + 0.5), floor(g * 255 + 0.5), floor(b * 255 + 0.5)
end

local function fillRect(buf, width, height, x0, y0, w, h, word)
  local x1, y1 = math.min(x0 + w, width) - 1, math.min(y0 + h, height) - 1
  for y = math.max(y0, 0), y1 do
    local row = y * width
    for x = math.max(x0, 0), x1 do buf:set(row + x, word) end
  end
end

-- The decimal number n centred on (cx, cy), drawn only if it fits.
local function drawNumber(buf, width, height, cx, cy, n, word)
  local text = tostring(n)
  local w = (#text * (GLYPH_W + GLYPH_GAP) - GLYPH_GAP) * SCALE
  local h = GLYPH_H * SCALE
  local x0, y0 = cx - floor(w / 2), cy - floor(h / 2)
  if x0 < 0 or y0 < 0 or x0 + w > width or y0 + h > height then return end
  for i = 1, #text do
    local glyph = FONT_ROWS[text:byte(i) - 48]
    local gx = x0 + (i - 1) * (GLYPH_W + GLYPH_GAP) * SCALE
    for gy = 1, GLYPH_H do
      local bits = glyph[gy]
      for bx = 1, GLYPH_W do
        if bits:byte(bx) == 49 then
          fillRect(buf, width, height, gx + (bx - 1) * SCALE, y0 + (gy - 1) * SCALE, SCALE, SCALE, word)
        end
      end
    end
  end
end

function chart.draw(pixbuf, width, height)
  assert(type(width) == "number" and width >= 1 and width == floor(width), "width must be a positive integer")
  assert(type(height) == "number" and height >= 1 and height == floor(height), "height must be a positive integer")
  local buf = pixbuf.new(width, height)
  local cols, rows = COLS, ROWS

  -- cell colours and their label ink
  local colour, ink = {}, {}
  for r = 0, rows - 1 do
    local value = 1 - 0.55 * r / math.max(rows - 1, 1)
    for c = 0, cols - 1 do
      local red, green, blue = hsv(360 * c / cols, 0.85, value)
      local n = r * cols + c
      colour[n] = rgb(red, green, blue)
      ink[n] = (0.299 * red + 0.587 * green + 0.114 * blue > 140) and INK_DARK or INK_LIGHT
    end
  end

  -- Column x lies in cell floor(x * cols / width); a grid line runs along
  -- each cell's first column and row and along the picture's last.
  local function cellOf(x, size, count) return floor(x * count / size) end
  local function lineAt(x, size, count)
    return x == size - 1 or cellOf(x, size, count) ~= cellOf(x - 1, size, count) or x == 0
  end
  local cellOfX, lineAtX = {}, {}
  for x = 0, width - 1 do
    cellOfX[x] = cellOf(x, width, cols)
    lineAtX[x] = lineAt(x, width, cols)
  end
  local set = buf.set
  for y = 0, height - 1 do
    local row, first = y * width, cellOf(y, height, rows) * cols
    if lineAt(y, height, rows) then
      for x = 0, width - 1 do set(buf, row + x, GRID) end
    else
      for x = 0, width - 1 do
        set(buf, row + x, lineAtX[x] and GRID or colour[first + cellOfX[x]])
      end
    end
  end

  for r = 0, rows - 1 do
    for c = 0, cols - 1 do
      local n = r * cols + c
      local cx = floor((2 * c + 1) * width / (2 * cols))
      local cy = floor((2 * r + 1) * height / (2 * rows))
      drawNumber(buf, width, height, cx, cy, n, ink[n])
    end
  end

  -- the edge bars, each with a dark rule on its inner side
  fillRect(buf, width, height, EDGE, EDGE, 1, height, GRID)
  fillRect(buf, width, height, EDGE, EDGE, width, 1, GRID)
  fillRect(buf, width, height, 0, 0, EDGE, height, BLUE)
  fillRect(buf, width, height, 0, 0, width, EDGE, RED)
  return buf
end

return chart
