-- Draws a test chart, warps it with Narvolen and writes the results as PNG.
--
--   lua5.1 examples/demo.lua OUTDIR [MODULEDIR]
--   luajit examples/demo.lua OUTDIR [MODULEDIR]
--
-- MODULEDIR is the directory holding Narvolen.so and pixbuf.so (a build
-- root); without it they are found through package.cpath / LUA_CPATH.
-- OUTDIR is created if missing.

local outdir, moduledir = arg[1], arg[2]
if not outdir or outdir == "" then
  io.stderr:write("usage: ", arg[0] or "demo.lua", " OUTDIR [MODULEDIR]\n")
  os.exit(2)
end

local here = (arg[0] or ""):match("^(.*)[/\\]") or "."
package.path = here .. "/?.lua;" .. package.path
if moduledir and moduledir ~= "" then
  package.cpath = moduledir .. "/?.so;" .. package.cpath
end

local Narvolen = require "Narvolen"
local pixbuf = require "pixbuf"
local chart = require "chart"

local function shellQuote(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- os.execute gives a status number on Lua 5.1 and true/nil on 5.2-style builds.
local function run(command)
  local status = os.execute(command)
  return status == 0 or status == true
end

if not run("mkdir -p " .. shellQuote(outdir)) then
  error("cannot create output directory " .. outdir)
end

-- Report absolute paths whatever directory the demo was started from.
if outdir:sub(1, 1) ~= "/" then
  local pipe = io.popen("pwd")
  local cwd = pipe and pipe:read("*l")
  if pipe then pipe:close() end
  if cwd and cwd ~= "" then outdir = cwd .. "/" .. outdir end
end
outdir = outdir:gsub("/+$", "")
if outdir == "" then outdir = "/" end

local WIDTH, HEIGHT = 512, 384

local function warp(func, source, frameFit, amount)
  local destination = pixbuf.new(WIDTH, HEIGHT)
  func(source, destination, WIDTH, HEIGHT, frameFit, amount)
  return destination
end

local original = chart.draw(pixbuf, WIDTH, HEIGHT)
local fitted = warp(Narvolen.PolarConversion, original, 1, 1)

local results = {
  { "01-original.png", original, "the 512 x 384 test chart" },
  { "02-conversion-fit0.png", warp(Narvolen.PolarConversion, original, 0, 1),
    "PolarConversion, frameFit 0, amount 1" },
  { "03-conversion-fit1.png", fitted, "PolarConversion, frameFit 1, amount 1" },
  { "04-roundtrip.png", warp(Narvolen.PolarInversion, fitted, 1, 1),
    "PolarInversion (frameFit 1, amount 1) of 03, back towards the original" },
  { "05-conversion-amount0.5.png", warp(Narvolen.PolarConversion, original, 1, 0.5),
    "PolarConversion, frameFit 1, amount 0.5" },
}

for _, result in ipairs(results) do
  local name, image, description = result[1], result[2], result[3]
  local path = (outdir == "/" and "" or outdir) .. "/" .. name
  local ok, message = pixbuf.save_png(image, WIDTH, HEIGHT, path)
  if not ok then error(message, 0) end
  print(path .. "\t" .. description)
end
