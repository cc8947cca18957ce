---@meta pixbuf
-- Definitions of the pixbuf module for lua-language-server: pixel buffers
-- and PNG/JPEG files, the companion of Narvolen. Only editors read this
-- file; require "pixbuf" loads pixbuf.so.
--
-- A bad argument raises a Lua error in Lua's own words ("bad argument #2 to
-- 'get' (...)"); the file functions return nil, "path: reason" and, when
-- the system gave the reason, its errno number (compare it with
-- `pixbuf.errno`), as io.open does, for what goes wrong with a file.

---A pixel buffer: a full userdata whose block is the pixels, word n at byte
---offset 4n, little-endian. Buffers index the module table, so
---`buf:get(i)` is `pixbuf.get(buf, i)`.
---@class pixbuf.Buffer: userdata
local Buffer = {}

---Pixel buffers and image files.
---@class pixbuf
---@field _VERSION string "pixbuf" and the version, e.g. "pixbuf 0.1.0"
---@field errno table<string, integer> this system's ENOENT, EACCES, EISDIR and EPIPE, for the file functions' third result
local pixbuf = {}

---A zeroed buffer of `w` x `h` words. Raises for a size that is not a whole
---number or whose bytes pass 2,147,483,647.
---@param w integer
---@param h integer
---@return pixbuf.Buffer
function pixbuf.new(w, h) end

---A zeroed buffer of `n` bytes.
---@param n integer
---@return pixbuf.Buffer
function pixbuf.bytes(n) end

---The buffer's size in bytes.
---@param buf pixbuf.Buffer
---@return integer
function pixbuf.size(buf) end

---Word `i` (from 0) as a number from 0 to 4294967295. Raises for an index
---outside the buffer.
---@param buf pixbuf.Buffer
---@param i integer
---@return integer word
function pixbuf.get(buf, i) end

---Sets word `i` (from 0). Raises for an index outside the buffer or a word
---outside 0 to 4294967295.
---@param buf pixbuf.Buffer
---@param i integer
---@param word integer
function pixbuf.set(buf, i, word) end

---Sets every word.
---@param buf pixbuf.Buffer
---@param word integer
function pixbuf.fill(buf, word) end

---The number of words equal to `word`.
---@param buf pixbuf.Buffer
---@param word integer
---@return integer
function pixbuf.count(buf, word) end

---Fills the buffer with bytes from a seeded generator, the same on every
---machine.
---@param buf pixbuf.Buffer
---@param seed integer
function pixbuf.random(buf, seed) end

---A 64-bit hash of the first `bytes` bytes (all by default), as 16
---hexadecimal digits.
---@param buf pixbuf.Buffer
---@param bytes? integer
---@return string
function pixbuf.hash(buf, bytes) end

---A new buffer with the same bytes.
---@param buf pixbuf.Buffer
---@return pixbuf.Buffer
function pixbuf.copy(buf) end

---`true`, or `false`, the index of the first differing word (nil when the
---sizes differ) and a description.
---@param a pixbuf.Buffer
---@param b pixbuf.Buffer
---@return boolean same
---@return integer? index
---@return string? description
function pixbuf.equal(a, b) end

---The light userdata at byte `offset` (default 0) of `buf`.
---@param buf pixbuf.Buffer
---@param offset? integer
---@return lightuserdata
function pixbuf.light(buf, offset) end

---The null light userdata.
---@return lightuserdata
function pixbuf.null() end

---The light userdata at `address`, a whole number from 0 to 2^53 - 1 (2^32 -
---1 in a 32-bit process): how memory Lua does not own (a LuaJIT FFI
---allocation, another library's pixels) reaches Narvolen. Raises for any
---other number and for a cdata (`address as a number expected, got
---cdata`): pass `tonumber(ffi.cast("uintptr_t", p))`.
---@param address integer
---@return lightuserdata
function pixbuf.wrap(address) end

---The buffer's bytes as a Lua string.
---@param buf pixbuf.Buffer
---@return string
function pixbuf.tostring(buf) end

---A new buffer holding the bytes of `s`.
---@param s string
---@return pixbuf.Buffer
function pixbuf.fromstring(s) end

---Loads a PNG or JPEG file (`-`: standard input) as four bytes per pixel:
---grey g as g, g, g, 255, grey and alpha as g, g, g, a, RGB as r, g, b,
---255, RGBA as it is; palettes as RGB or RGBA, 16-bit samples rounded to 8
---bits, a JPEG's EXIF orientation applied. A JPEG flaw that loses no
---pixels (bytes to skip before a marker, an unknown JFIF version) is read,
---and libjpeg's warning is the sixth result; one that would leave pixels
---made up (a corrupt Huffman stream, data that ends early) fails. Only in a
---pixbuf built with libpng and libjpeg.
---@param path string
---@return pixbuf.Buffer|nil buf the pixels, or nil
---@return integer|string w the width, or "path: reason"
---@return integer? h the height, or the errno
---@return integer? channels the file's channels, 1 to 4
---@return integer? depth the file's bits per sample, 1 to 16
---@return string? warning libjpeg's words on a flaw that lost no pixels
function pixbuf.load(path) end

---Writes a PNG file through a temporary file renamed when complete; a file
---it replaces keeps its permission bits, and its owner and group where the
---process may set them, as when cp overwrites it. Through a symbolic link
---the file it names is replaced; a link to nothing is refused ("not writing
---through dangling symlink"). `channels` (default 4) picks the bytes: 1
---byte 0 (grey), 2 bytes 0 and 3 (grey and alpha), 3 bytes 0 to 2 (RGB), 4
---all (RGBA). With `hold` true, SIGINT, SIGTERM and SIGHUP wait in the
---calling thread while the temporary file exists (they act once the save is
---done), so that a stop never leaves it behind; without it they act as
---they would. Only in a pixbuf built with libpng and libjpeg.
---@param buf pixbuf.Buffer
---@param w integer
---@param h integer
---@param path string
---@param channels? integer 1 to 4 (default 4)
---@param compression? integer zlib level 0 to 9 (default 2)
---@param hold? boolean hold the stop signals during the save (default false)
---@return true|nil ok
---@return string? message "path: reason"
---@return integer? errno
function pixbuf.save_png(buf, w, h, path, channels, compression, hold) end

---Writes a JPEG file as `save_png` writes PNG; channels 1 and 2 are written
---as grey, 3 and 4 as RGB (no alpha).
---@param buf pixbuf.Buffer
---@param w integer
---@param h integer
---@param path string
---@param channels? integer 1 to 4 (default 4)
---@param quality? integer 1 to 100 (default 90)
---@param hold? boolean hold the stop signals during the save (default false)
---@return true|nil ok
---@return string? message "path: reason"
---@return integer? errno
function pixbuf.save_jpeg(buf, w, h, path, channels, quality, hold) end

---"png" or "jpeg" by the file's first eight bytes, as `load` tells them
---apart; nil and "path: empty file", "path: not a PNG or JPEG image" or the
---system's words (with the errno) otherwise. Reads from the file: meant
---for regular files.
---@param path string
---@return "png"|"jpeg"|nil format
---@return string? message "path: reason"
---@return integer? errno
function pixbuf.format(path) end

return pixbuf
