-- Draws the gallery of docs/gallery: the test chart and the photo-like
-- scene, each converted with frameFit 0 and 1, unwrapped, round-tripped,
-- and converted with amount 0, 0.25, 0.5, 0.75 and 1.
--
--   lua5.1 examples/gallery.lua OUTDIR [MODULEDIR]
--
-- MODULEDIR is the directory holding Narvolen.so and pixbuf.so (a build
-- root); without it they are found through package.cpath / LUA_CPATH. The
-- pictures are written as RGB PNG files (pixels outside the warp are black).
-- The encoder settings are fixed (zlib level 9, pixbuf's one filter, no time
-- or other ancillary chunk), so a run over unchanged code writes the very
-- bytes committed in docs/gallery.

local outdir, moduledir = arg[1], arg[2]
if not outdir or outdir == "" then
  io.stderr:write("usage: ", arg[0] or "gallery.lua", " OUTDIR [MODULEDIR]\n")
  os.exit(2)
end

local here = (arg[0] or ""):match("^(.*)[/\\]") or "."
package.path = here .. "/?.lua;" .. package.path
if moduledir and moduledir ~= "" then
  package.cpath = moduledir .. "/?.so;" .. package.cpath
end

local Narvolen = require "Narvolen"
local pixbuf = require "pixbuf"
local sources = { chart = require "chart", scene = require "scene" }

local function save(name, image, w, h, description)
  local path = outdir .. "/" .. name .. ".png"
  local ok, message = pixbuf.save_png(image, w, h, path, 3, 9)
  if not ok then error(message, 0) end
  print(path .. "\t" .. description)
end

local function warp(func, source, w, h, frameFit, amount)
  local destination = pixbuf.new(w, h)
  func(source, destination, w, h, frameFit, amount)
  return destination
end

local BIG_W, BIG_H = 256, 192      -- the main rows
local SMALL_W, SMALL_H = 160, 120  -- the amount row, five to a line

for _, kind in ipairs({ "chart", "scene" }) do
  local w, h = BIG_W, BIG_H
  local original = sources[kind].draw(pixbuf, w, h)
  local fitted = warp(Narvolen.PolarConversion, original, w, h, 1, 1)
  save(kind .. "-original", original, w, h, "the " .. kind)
  save(kind .. "-conversion-fit0", warp(Narvolen.PolarConversion, original, w, h, 0, 1), w, h,
       "PolarConversion, frameFit 0")
  save(kind .. "-conversion-fit1", fitted, w, h, "PolarConversion, frameFit 1")
  save(kind .. "-inversion", warp(Narvolen.PolarInversion, original, w, h, 1, 1), w, h,
       "PolarInversion of the original, frameFit 1")
  save(kind .. "-roundtrip", warp(Narvolen.PolarInversion, fitted, w, h, 1, 1), w, h,
       "PolarInversion of the frameFit 1 conversion")

  w, h = SMALL_W, SMALL_H
  local small = sources[kind].draw(pixbuf, w, h)
  for _, amount in ipairs({ 0, 0.25, 0.5, 0.75, 1 }) do
    save(string.format("%s-amount-%.2f", kind, amount), warp(Narvolen.PolarConversion, small, w, h, 1, amount),
         w, h, string.format("PolarConversion, frameFit 1, amount %.2f", amount))
  end
end
