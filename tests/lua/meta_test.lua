-- The editor definitions in meta/ against the modules as loaded: each file
-- parses in this interpreter, names every function of its module's table
-- (and no function the table lacks), declares each other field, and gives
-- every function its parameters and results.
local T = require "harness"

local script = arg and arg[0] or ""
local root = script:match("^(.*)tests/lua/meta_test%.lua$")
assert(root, "run as <root>/tests/lua/meta_test.lua, not " .. script)

-- Functions that exist only in a pixbuf built with libpng and libjpeg.
local FILE_FUNCTIONS = { load = true, save_png = true, save_jpeg = true }

-- The functions a definition file declares, with their ---@param and
-- ---@return lines, and its ---@field names.
local function declared(text, module)
  local functions, fields, pending = {}, {}, { params = {}, returns = 0 }
  for line in text:gmatch("([^\n]*)\n") do
    local param = line:match("^%-%-%-@param%s+([%w_]+)")
    if param then table.insert(pending.params, param) end
    if line:match("^%-%-%-@return") then pending.returns = pending.returns + 1 end
    local field = line:match("^%-%-%-@field%s+([%w_]+)")
    if field then fields[field] = true end
    local name, args = line:match("^function " .. module .. "%.([%w_]+)%(([^)]*)%)")
    if name then
      local listed = {}
      for a in args:gmatch("[%w_]+") do table.insert(listed, a) end
      functions[name] = { args = listed, doc = pending }
    end
    if not line:match("^%-%-%-") then pending = { params = {}, returns = 0 } end
  end
  return functions, fields
end

for _, module in ipairs({ "Narvolen", "pixbuf" }) do
  T.test(module .. ": meta/" .. module .. ".lua parses and matches the table", function()
    local path = root .. "meta/" .. module .. ".lua"
    local chunk, err = loadfile(path)
    T.check(chunk, "does not parse: " .. tostring(err))
    local text = T.readAll(path)
    T.check(text:match("^%-%-%-@meta " .. module .. "\n"), "the first line is not '---@meta " .. module .. "'")
    local functions, fields = declared(text, module)
    local loaded = require(module)
    for name, value in pairs(loaded) do
      if type(value) == "function" then
        T.check(functions[name], module .. "." .. name .. " is not defined in " .. path)
      else
        T.check(fields[name], module .. "." .. name .. " (a " .. type(value) .. ") has no ---@field")
      end
    end
    for name, f in pairs(functions) do
      T.check(type(loaded[name]) == "function" or (module == "pixbuf" and FILE_FUNCTIONS[name]
                                                    and loaded.load == nil),
              path .. " defines " .. name .. ", which the module lacks")
      T.equal(table.concat(f.doc.params, ","), table.concat(f.args, ","),
              module .. "." .. name .. ": ---@param lines against the parameters")
    end
  end)
end

T.test("Narvolen's definitions are its two functions, each returning the destination", function()
  local functions = declared(T.readAll(root .. "meta/Narvolen.lua"), "Narvolen")
  local names = {}
  for name, f in pairs(functions) do
    table.insert(names, name)
    T.equal(f.doc.returns, 1, name .. ": one ---@return")
  end
  table.sort(names)
  T.equal(table.concat(names, " "), "PolarConversion PolarInversion", "the functions defined")
end)

T.test("pixbuf._VERSION names the project's version", function()
  local cmake = T.readAll(root .. "CMakeLists.txt")
  local version = cmake:match("project%(Narvolen VERSION ([%d.]+)")
  T.equal(require("pixbuf")._VERSION, "pixbuf " .. version, "_VERSION")
end)

T.finish()
