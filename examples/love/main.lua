-- Narvolen inside LÖVE 11: a picture warped live, straight from one
-- ImageData into another through ImageData:getPointer(), the raw pointer
-- that LÖVE hands out (RGBA, 4 bytes a pixel, rows without padding).
--
--   LUA_CPATH="$PWD/build/demo/?.so" love examples/love [PICTURE]
--
-- or with Narvolen.so (Narvolen.dll on Windows) beside this main.lua, where
-- LÖVE looks for C modules of a game run from its folder.
--
-- PICTURE is any PNG or JPEG file; without it the example draws a scene.
-- Drag with the left mouse button: across sets `amount`, up and down sets
-- `frameFit`; the arrow keys step them, I switches between PolarConversion
-- and PolarInversion, G between the module and its GPU twin
-- (Narvolen/gpu.lua, a shader drawn every frame), Escape quits. The time of
-- each warp and of each frame is shown in the corner, for both. Without the
-- module the example runs on the twin alone, as it would on a phone.
--
-- With --test OUTDIR it draws a few frames with changing parameters, then
-- writes OUTDIR/source.png, OUTDIR/warped.png and OUTDIR/call.txt (the
-- function, size, frameFit and amount of the last warp) and quits; with
-- --screenshot FILE it writes what the window shows after a few frames;
-- --gpu starts with the GPU twin.

-- A run without a window to look at ends on an error, with the message on
-- stderr, instead of showing LÖVE's error screen until someone closes it.
for _, a in ipairs(arg or {}) do
  if a == "--test" or a == "--screenshot" then
    function love.errorhandler(message)
      io.stderr:write("Narvolen example: ", tostring(message), "\n", debug.traceback(), "\n")
      os.exit(1)
    end
  end
end

-- The hint names the module file and the place it goes on the system LÖVE
-- runs on. The Windows package ships this example beside Narvolen.dll, and
-- its copy says so here, so that it gives the Windows hint wherever it runs.
local PACKAGED_FOR = nil  -- set in the Windows package
-- Without the module the example runs on the GPU twin alone where it can
-- (LÖVE on a phone), showing the hint in the corner; a test run, or a GPU
-- without GLSL 3, ends on the hint.
local found, Narvolen = pcall(require, "Narvolen")
local moduleProblem
if not found then
  local hint
  if (PACKAGED_FOR or love.system.getOS()) == "Windows" then
    hint = "Narvolen.dll was not found: put it beside this main.lua (a game run from its folder)\n"
           .. "or beside the game's .exe (a fused game)\n"
  else
    hint = "Narvolen.so was not found: put it beside this main.lua, or start LÖVE as\n"
           .. "  LUA_CPATH=\"$PWD/build/demo/?.so\" love examples/love\n"
  end
  moduleProblem = hint .. tostring(Narvolen)
end

-- The GPU twin: Narvolen/gpu.lua beside this main.lua (as the packages
-- carry it), on package.path (installed), or in the checkout.
local function loadGpu()
  local found, gpu = pcall(require, "Narvolen.gpu")
  if found then return gpu end
  local path = love.filesystem.getSource() .. "/../../Narvolen/gpu.lua"
  local chunk = loadfile(path)  -- nil where there is no such file
  if chunk then return chunk() end
  return nil, "Narvolen/gpu.lua was not found beside this main.lua"
end
local gpu, gpuProblem = loadGpu()

local source, warped, image       -- ImageData in, ImageData out, Image drawn
local sourceImage                 -- the source as an Image, for the GPU twin
local width, height
local functionName = "PolarConversion"
local frameFit, amount = 1, 1
local useGpu = false
-- Per engine: the time of the last warp (the CPU call and the upload, or
-- sending the shader its parameters) and the mean time of a frame.
local times = { module = { warp = 0, frame = 0 }, gpu = { warp = 0, frame = 0 } }
local dirty = true
local mode = { frames = 0 }       -- test and screenshot runs

-- The scene of examples/scene.lua when it is at hand (the example run from
-- the checkout), a plain gradient otherwise. It draws into a buffer through
-- buf:set(i, word), word = r + 256 g + 65536 b + 2^24 a: on a little-endian
-- machine the bytes red, green, blue, alpha of an RGBA8 ImageData.
local function drawnPicture(w, h)
  local data = love.image.newImageData(w, h)
  local ffi = require "ffi"
  local words = ffi.cast("uint32_t*", data:getPointer())
  local scenePath = love.filesystem.getSource() .. "/../scene.lua"
  local chunk = io.open(scenePath) and loadfile(scenePath)
  if chunk then
    local target = { set = function(_, i, word) words[i] = word end }
    chunk().draw({ new = function() return target end }, w, h)
  else
    data:mapPixel(function(x, y) return x / w, y / h, 1 - x / w, 1 end)
  end
  return data
end

local function loadPicture(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  local data = love.image.newImageData(love.filesystem.newFileData(bytes, path))
  assert(data:getFormat() == "rgba8", path .. ": only 8-bit pictures are warped, this one is " .. data:getFormat())
  return data
end

local function warp()
  local start = love.timer.getTime()
  if useGpu then
    gpu.send(gpu.shader(functionName), sourceImage, frameFit, amount)
  else
    Narvolen[functionName](source:getPointer(), warped:getPointer(), width, height, frameFit, amount)
    image:replacePixels(warped)
  end
  times[useGpu and "gpu" or "module"].warp = love.timer.getTime() - start
  dirty = false
end

-- Switching to the twin needs GLSL 3; without it the example stays with the
-- module and says why.
local function switchEngine()
  if not useGpu and gpu then
    local ok, problem = pcall(gpu.shader, functionName)
    if not ok then gpu, gpuProblem = nil, problem end
  end
  if gpu and not (useGpu and moduleProblem) then
    useGpu = not useGpu
    dirty = true
  end
end

local function writeFile(path, bytes)
  local file = assert(io.open(path, "wb"))
  file:write(bytes)
  file:close()
end

function love.load(args)
  for i = 1, #args do
    if args[i] == "--test" then
      mode.test, mode.frames = args[i + 1], 5
    elseif args[i] == "--screenshot" then
      mode.screenshot, mode.frames = args[i + 1], 60
    elseif args[i] == "--gpu" then
      mode.gpu = true
    elseif args[i - 1] ~= "--test" and args[i - 1] ~= "--screenshot" then
      mode.picture = args[i]
    end
  end
  if moduleProblem and mode.test then error(moduleProblem, 0) end
  if mode.test then
    local probe = io.open(mode.test .. "/call.txt", "w")
    if not probe then error("--test " .. tostring(mode.test) .. ": not a directory that can be written", 0) end
    probe:close()
  end
  source = mode.picture and loadPicture(mode.picture) or drawnPicture(640, 480)
  width, height = source:getDimensions()
  warped = love.image.newImageData(width, height)
  image = love.graphics.newImage(warped)
  sourceImage = love.graphics.newImage(source)
  if mode.screenshot then frameFit, amount = 1, 0.8 end
  if mode.gpu or moduleProblem then switchEngine() end
  if moduleProblem and not useGpu then error(moduleProblem, 0) end
  if mode.gpu and not useGpu then error("--gpu: " .. tostring(gpuProblem), 0) end
end

local function set(fit, amt)
  frameFit = math.max(-1, math.min(2, fit))
  amount = math.max(0, math.min(1, amt))
  dirty = true
end

function love.keypressed(key)
  if key == "escape" then love.event.quit() end
  if key == "i" then
    functionName = functionName == "PolarConversion" and "PolarInversion" or "PolarConversion"
    dirty = true
  end
  if key == "g" then switchEngine() end
  if key == "left" then set(frameFit, amount - 0.05) end
  if key == "right" then set(frameFit, amount + 0.05) end
  if key == "up" then set(frameFit + 0.05, amount) end
  if key == "down" then set(frameFit - 0.05, amount) end
end

function love.mousemoved(x, y)
  if love.mouse.isDown(1) then
    local w, h = love.graphics.getDimensions()
    set(1 - y / h, x / w)
  end
end

-- A test run changes the parameters every frame, so that each frame warps
-- anew, and ends on frameFit 0.75, amount 0.6.
local testSteps = { { 0, 1 }, { 1, 0.25 }, { 0.5, 0.5 }, { 1.5, 1 }, { 0.75, 0.6 } }

function love.update(dt)
  local t = times[useGpu and "gpu" or "module"]
  t.frame = t.frame == 0 and dt or 0.9 * t.frame + 0.1 * dt
  if mode.test then
    local step = testSteps[math.min(#testSteps, mode.framesDrawn or 1)]
    set(step[1], step[2])
  end
  if dirty then warp() end
end

function love.draw()
  local w, h = love.graphics.getDimensions()
  local scale = math.min(w / width, h / height)
  local x, y = (w - width * scale) / 2, (h - height * scale) / 2
  if useGpu then
    -- The twin draws the source through its shader, at any place and scale.
    love.graphics.setShader(gpu.shader(functionName))
    love.graphics.draw(sourceImage, x, y, 0, scale, scale)
    love.graphics.setShader()
  else
    love.graphics.draw(image, x, y, 0, scale, scale)
  end
  local function timeLine(name, warpName, t)
    if t.frame == 0 then return name .. ": not run yet" end
    return string.format("%s: %s %.2f ms, frame %.2f ms", name, warpName, t.warp * 1000, t.frame * 1000)
  end
  local text = string.format("%s  frameFit %.2f  amount %.2f  [%s]\n%s\n%s\n"
                             .. "drag: amount across, frameFit up and down; arrows; I: inverse; G: GPU",
                             functionName, frameFit, amount, useGpu and "GPU twin" or "module",
                             moduleProblem and "module: " .. moduleProblem:match("^[^:\n]*")
                               or timeLine("module", "warp", times.module),
                             gpu and timeLine("GPU twin", "send", times.gpu)
                               or "GPU twin: " .. tostring(gpuProblem):match("[^\n]*"))
  love.graphics.setColor(0, 0, 0, 0.6)
  love.graphics.rectangle("fill", 0, 0, 470, 72)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.print(text, 10, 6)

  if mode.frames == 0 then return end
  mode.framesDrawn = (mode.framesDrawn or 1) + 1
  if mode.framesDrawn <= mode.frames then return end
  if mode.test then
    writeFile(mode.test .. "/source.png", source:encode("png"):getString())
    writeFile(mode.test .. "/warped.png", warped:encode("png"):getString())
    writeFile(mode.test .. "/call.txt", string.format("%s %d %d %.17g %.17g\n", functionName, width, height, frameFit, amount))
    love.event.quit()
  elseif mode.screenshot and not mode.capturing then
    mode.capturing = true
    love.graphics.captureScreenshot(function(shot)
      writeFile(mode.screenshot, shot:encode("png"):getString())
      love.event.quit()
    end)
  end
end
