---@meta Narvolen
-- Definitions of the Narvolen module for lua-language-server (VS Code's and
-- Neovim's Lua support): parameters, results and errors of its two
-- functions. Only editors read this file; require "Narvolen" loads
-- Narvolen.so. Point the editor's "workspace.library" at this directory.

---A pixel buffer: `width` x `height` 32-bit words, row by row without
---padding; byte k of pixel n is at byte offset 4n + k. A full userdata (such
---as a `pixbuf` buffer) is checked against its size; a light userdata (for
---example `ImageData:getPointer()` in LÖVE, or `pixbuf.wrap(address)`)
---cannot be, and must address `width` x `height` x 4 bytes.
---@alias Narvolen.Buffer lightuserdata|userdata

---Warps rectangles into elliptical discs around the image centre and back,
---with 8-bit fixed-point bilinear sampling that gives the same words on
---every machine.
---@class Narvolen
local Narvolen = {}

---Wraps the rectangle `source` into a disc in `destination`: the angle
---around the centre picks the source column, the distance from the centre
---(against the reference ellipse) the source row. Row 0 lands on the
---centre, the last row on the ellipse; the columns run once around
---counter-clockwise, with the seam on the ray straight up. A pixel whose
---source point falls outside the image becomes 0. `source` and
---`destination` may be the same buffer.
---
---A `width` or `height` of 0 or less is no error: nothing is read or
---written. Otherwise the call raises a Lua error, writing nothing, for a
---buffer that is neither a non-null light userdata nor a full userdata
---(`pixel buffer expected, got table`), a full userdata smaller than
---`width` x `height` x 4 bytes (`pixel buffer too small`), a size that is
---not finite or does not fit 32 bits, an image whose bytes or squared
---diagonal pass 2,147,483,647 (`image too large`), and working memory that
---cannot be had (`not enough memory`).
---@param source Narvolen.Buffer the rectangle, only read
---@param destination Narvolen.Buffer the disc, only written
---@param width number pixels per row, truncated toward zero
---@param height number rows, truncated toward zero
---@param frameFit? number the reference ellipse: 0 the circle through the frame's corners, 1 the ellipse inscribed in the frame (default 0)
---@param amount? number 0 copies, 1 is the full warp, between blends (default 0)
---@return lightuserdata destination the destination's address
function Narvolen.PolarConversion(source, destination, width, height, frameFit, amount) end

---Unwraps the disc `source` into a rectangle in `destination`: each
---destination column is an angle, each row a normalised radius, row 0 the
---centre and the last row the reference ellipse. With the same size and
---`frameFit` and `amount` 1 it undoes `PolarConversion`, apart from
---resampling blur and the seam. Arguments, result and errors are those of
---`PolarConversion`.
---@param source Narvolen.Buffer the disc, only read
---@param destination Narvolen.Buffer the rectangle, only written
---@param width number pixels per row, truncated toward zero
---@param height number rows, truncated toward zero
---@param frameFit? number the reference ellipse: 0 the circle through the frame's corners, 1 the ellipse inscribed in the frame (default 0)
---@param amount? number 0 copies, 1 is the full warp, between blends (default 0)
---@return lightuserdata destination the destination's address
function Narvolen.PolarInversion(source, destination, width, height, frameFit, amount) end

return Narvolen
