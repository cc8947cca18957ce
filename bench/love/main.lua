-- Times the GPU twin's shaders against a shader that only copies the
-- texture, side by side in one run: each round draws every shader in turn
-- into the same rgba8 canvas, several times, and waits for the GPU by
-- reading back one pixel. Prints the median time of a draw per shader and
-- the median of the per-round ratios to the copy.
--
--   love bench/love [--size 1920x1080] [--rounds 15] [--draws 10] [--twin PATH]...
--
-- Each --twin names a gpu.lua to time (default: the checkout's), so that an
-- earlier version can be timed beside the current one in the same run.

function love.errorhandler(message)
  io.stderr:write("gpu bench: ", tostring(message), "\n", debug.traceback(), "\n")
  os.exit(1)
end

local function readArgs(args)
  local o = { width = 1920, height = 1080, rounds = 15, draws = 10, twins = {} }
  for i = 1, #args do
    if args[i] == "--size" then
      local w, h = args[i + 1]:match("^(%d+)x(%d+)$")
      o.width, o.height = tonumber(w), tonumber(h)
    elseif args[i] == "--rounds" then o.rounds = tonumber(args[i + 1])
    elseif args[i] == "--draws" then o.draws = tonumber(args[i + 1])
    elseif args[i] == "--twin" then o.twins[#o.twins + 1] = args[i + 1]
    end
  end
  if #o.twins == 0 then o.twins[1] = love.filesystem.getSource() .. "/../../Narvolen/gpu.lua" end
  return o
end

-- The copy: the texel under each pixel of the drawn image, nearest.
local COPY = [[
vec4 effect(vec4 color, Image tex, vec2 uv, vec2 screen) {
  return Texel(tex, uv);
}
]]

local function median(values)
  local sorted = { unpack(values) }
  table.sort(sorted)
  local n = #sorted
  return n % 2 == 1 and sorted[(n + 1) / 2] or (sorted[n / 2] + sorted[n / 2 + 1]) / 2
end

-- --dump: one warp of the kind KIND names through GPU_LUA, for Mesa to
-- print its shaders.
local function dump()
  local gpu = assert(loadfile(os.getenv("GPU_LUA")))()
  local image = love.graphics.newImage(love.image.newImageData(64, 48))
  gpu.warp(os.getenv("KIND"), image, 1, 1)
  love.event.quit()
end

function love.load(args)
  for i = 1, #args do
    if args[i] == "--dump" then return dump() end
  end
  local o = readArgs(args)
  local data = love.image.newImageData(o.width, o.height)
  data:mapPixel(function(x, y) return (x % 251) / 255, (y % 241) / 255, ((x + y) % 239) / 255, 1 end)
  local image = love.graphics.newImage(data)
  image:setFilter("nearest", "nearest")
  local canvas = love.graphics.newCanvas(o.width, o.height, { format = "rgba8", dpiscale = 1 })
  local copy = love.graphics.newShader(COPY)

  local entries = { { name = "copy", shader = copy } }
  for n, path in ipairs(o.twins) do
    local gpu = assert(loadfile(path))()
    for _, kind in ipairs({ "PolarConversion", "PolarInversion" }) do
      local shader = gpu.shader(kind)
      gpu.send(shader, image, 1, 1)
      local label = #o.twins > 1 and string.format("%s (%d: %s)", kind, n, path) or kind
      entries[#entries + 1] = { name = label, shader = shader }
    end
  end

  local function timeDraws(shader)
    canvas:newImageData(1, 1, 0, 0, 1, 1)   -- nothing left to wait for
    local start = love.timer.getTime()
    love.graphics.setCanvas(canvas)
    love.graphics.setShader(shader)
    love.graphics.setBlendMode("replace", "premultiplied")
    for _ = 1, o.draws do love.graphics.draw(image) end
    love.graphics.setCanvas()
    canvas:newImageData(1, 1, 0, 0, 1, 1)   -- waits for the draws
    love.graphics.setShader()
    return (love.timer.getTime() - start) / o.draws
  end

  for _, e in ipairs(entries) do timeDraws(e.shader); e.times, e.ratios = {}, {} end   -- warm
  for _ = 1, o.rounds do
    local copyTime
    for _, e in ipairs(entries) do
      local t = timeDraws(e.shader)
      copyTime = copyTime or t
      e.times[#e.times + 1] = t
      e.ratios[#e.ratios + 1] = t / copyTime
    end
  end
  local renderer = { love.graphics.getRendererInfo() }
  print(string.format("%s; %s; %d x %d, %d rounds of %d draws; LP_NUM_THREADS=%s",
                      renderer[2], renderer[4], o.width, o.height, o.rounds, o.draws, os.getenv("LP_NUM_THREADS") or "-"))
  print("| shader | ms per draw (median) | min-max | x copy (median of rounds) |")
  print("|---|---|---|---|")
  for _, e in ipairs(entries) do
    local lo, hi = math.min(unpack(e.times)), math.max(unpack(e.times))
    print(string.format("| %s | %.2f | %.2f-%.2f | %.2f |", e.name, 1000 * median(e.times), 1000 * lo, 1000 * hi,
                        median(e.ratios)))
  end
  love.event.quit()
end
