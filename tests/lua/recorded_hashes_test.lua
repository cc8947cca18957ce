-- The recorded table of output hashes (tests/recorded_hashes.txt, or the
-- file NARVOLEN_HASH_TABLE names), through require and the module's calls:
-- the same seeded images, warped here, hash to the recorded words.
local T = require "harness"
local pixbuf = require "pixbuf"
local Narvolen = require "Narvolen"

local path = os.getenv("NARVOLEN_HASH_TABLE")
if path == nil or path == "" then path = "../recorded_hashes.txt" end

-- tonumber takes nan and inf in some interpreters only.
local special = { nan = 0 / 0, inf = 1 / 0, ["-inf"] = -1 / 0 }
local function real(text)
  if special[text] ~= nil then return special[text] end
  return tonumber(text)
end

local functions = { conversion = "PolarConversion", inversion = "PolarInversion" }

local function read_cases()
  local file = assert(io.open(path, "r"))
  local cases, number = {}, 0
  for line in file:lines() do
    number = number + 1
    if line:match("%S") and not line:match("^#") then
      local fn, w, h, seed, fit, amount, hash =
        line:match("^(%a+)%s+(%d+)%s+(%d+)%s+(%-?%d+)%s+(%S+)%s+(%S+)%s+(%x+)%s*$")
      T.check(fn and functions[fn] and real(fit) and real(amount),
              path .. ":" .. number .. ": unreadable case: " .. line)
      cases[#cases + 1] = { line = number, text = line, name = functions[fn],
                            w = tonumber(w), h = tonumber(h), seed = tonumber(seed),
                            fit = real(fit), amount = real(amount), hash = hash }
    end
  end
  file:close()
  return cases
end

T.test("every case writes the recorded words", function()
  local cases = read_cases()
  T.check(#cases > 0, "no cases read from " .. path)
  local wrong = {}
  for _, c in ipairs(cases) do
    local src, dst = pixbuf.new(c.w, c.h), pixbuf.new(c.w, c.h)
    pixbuf.random(src, c.seed)
    pixbuf.fill(dst, 0xDEADBEEF)
    Narvolen[c.name](src, dst, c.w, c.h, c.fit, c.amount)
    local hash = pixbuf.hash(dst)
    if hash ~= c.hash then
      wrong[#wrong + 1] = string.format("%s:%d: %s: got %s", path, c.line, c.text, hash)
    end
  end
  T.check(#wrong == 0, #wrong .. " of " .. #cases .. " cases differ:\n" .. table.concat(wrong, "\n"))
end)

T.test("pixbuf.random and pixbuf.hash are the table's generator and hash", function()
  -- Fixed words, so a change to either shows here and not only as a wrong
  -- table: the first splitmix64 steps from seed 0, and FNV-1a's offset
  -- basis and the hash of the byte 'a'.
  local buf = pixbuf.bytes(12)
  pixbuf.random(buf, 0)
  -- 0x7b1dcdaf, 0xe220a839, 0xa1b965f4: two of them above 2^31, which a
  -- 32-bit lua_Integer cannot hold.
  T.equal(buf:get(0), 2065550767)
  T.equal(buf:get(1), 3793791033)
  T.equal(buf:get(2), 2713282036)
  T.equal(pixbuf.hash(pixbuf.bytes(0)), "cbf29ce484222325")
  T.equal(pixbuf.hash(pixbuf.fromstring("ab"), 1), "af63dc4c8601ec8c")
  T.raises_like("^bad argument #2 to '.-' %(integer from 0 to 2 expected, got 3%)",
                pixbuf.hash, pixbuf.fromstring("ab"), 3)
end)

T.finish()
