-- The C modules narvolen-warp runs on: Narvolen, pixbuf and the tool's own
-- machinery (narvolen_warp.tool), each found on package.cpath, with one
-- line saying what to do when one cannot be loaded.
local say = require "narvolen_warp.say"

local modules = {}

-- Where the install put the C modules (set by the tool's script), for the
-- message.
modules.installedIn = nil

-- Where require would find a Lua file of that name on package.path.
local function luaFileFor(name)
  for template in package.path:gmatch("[^;]+") do
    local path = template:gsub("%?", (name:gsub("%.", "/")))
    local file = io.open(path, "rb")
    if file then file:close() return path end
  end
end

-- The module's C function `probe`, or nil when require gave something else
-- (a Lua file of the same name found first, for example).
local function isCModule(module, probe)
  local f = type(module) == "table" and module[probe]
  return type(f) == "function" and debug.getinfo(f, "S").what == "C"
end

local function requireModule(name, file, probe)
  local ok, module = pcall(require, name)
  if ok and isCModule(module, probe) then return module end
  if ok then
    local found = luaFileFor(name)
    say.fail(1, "cannot load the " .. name .. " module: require \"" .. name .. "\" gave a " .. type(module)
      .. (found and " from " .. found or "") .. ", not the C module " .. file
      .. ": a Lua file on package.path (LUA_PATH) comes first")
  end
  local reason = tostring(module):match("^[^\n]*"):gsub(":$", "")
  local hint
  if not tostring(module):find("not found:", 1, true) then
    hint = ""  -- found but not loadable: the loader's words say why
  elseif modules.installedIn then
    hint = " (the install put it in " .. modules.installedIn .. "; reinstall, or set LUA_CPATH to the directory that holds " .. file .. ")"
  else
    hint = " (set LUA_CPATH to the directory that holds " .. file .. ", e.g. LUA_CPATH='/path/to/build/?.so;;')"
  end
  say.fail(1, "cannot load the " .. name .. " module: " .. reason .. hint)
end

local loaded

-- { Narvolen = ..., pixbuf = ..., tool = ... }, loaded once.
function modules.load()
  if loaded then return loaded end
  local found = { Narvolen = requireModule("Narvolen", "Narvolen.so", "PolarConversion"),
                  pixbuf = requireModule("pixbuf", "pixbuf.so", "new") }
  if not found.pixbuf.load then say.fail(1, "this pixbuf was built without libpng and libjpeg: no image files") end
  found.tool = requireModule("narvolen_warp.tool", "narvolen_warp/tool.so", "save")
  loaded = found
  return found
end

-- The video module (narvolen_warp/video.so, built where FFmpeg's libraries
-- are), or the one line saying that video needs FFmpeg, naming input.
function modules.video(input)
  local ok, video = pcall(require, "narvolen_warp.video")
  if ok and isCModule(video, "open") then return video end
  say.fail(1, input .. ": video needs FFmpeg: this " .. say.NAME .. " was built without its video module " ..
              "narvolen_warp/video.so (FFmpeg's libraries; Debian: libavformat-dev libavcodec-dev libavfilter-dev)")
end

return modules
