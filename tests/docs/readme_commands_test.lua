-- The readme check: every shell command shown in README.md and docs/*.md
-- (the lines of their ```sh blocks), every ```lua block, and the examples of
-- narvolen-warp --help and of its manual page either run here, as a new user
-- would type them, or are named below with the test that runs them and a
-- line of that test's file that shows it. A command shown and in neither
-- list fails the check, and so does an entry no document shows any more.
--
-- It works in a fresh copy of the source tree with a HOME of its own, and
-- starts as the README does, with scripts/demo.sh, which builds build/demo.
-- Two stand-ins save a second build: build/install (the README's CMake
-- build) is build/demo, configured alike, and build/?.so (building.md's
-- plain build) are build/demo's modules.
--   lua5.1 readme_commands_test.lua SOURCE_DIR FIXTURES_DIR
local source, fixtures = arg[1], arg[2]
assert(source and fixtures, "usage: readme_commands_test.lua SOURCE_DIR FIXTURES_DIR")

-- A command either runs here (true), or is run by the named test, as the
-- given file of the source tree shows with the given text.
local function by(test, file, text) return { test = test, file = file, text = text } end
local COMMANDS = {
  ["scripts/demo.sh"] = true,
  ["scripts/test.sh"] = by("the whole test run (CI's .ci/run)", ".ci/run", "scripts/test.sh"),
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp out/demo/01-original.png out/disc.png'] = true,
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp --inverse out/disc.png out/back.png'] = true,
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp --fit 0 -o out/discs out/demo/*.png'] = true,
  ['LUA_CPATH="build/demo/?.so" luajit examples/luajit_ffi.lua'] = true,
  ['LUA_CPATH="$PWD/build/demo/?.so" love examples/love'] =
    by("love_example", "tests/love/love_example_test.sh", 'run_example "$source_dir/examples/love" "$module_dir/?.so"'),
  ['LUA_CPATH="$PWD/build/demo/?.so" love examples/love docs/gallery/scene-original.png'] =
    by("love_example", "tests/love/love_example_test.sh", 'docs/gallery/scene-original.png'),
  ["cp build/demo/Narvolen.so examples/love/ && love examples/love"] =
    by("love_example", "tests/love/love_example_test.sh", '"$module_dir/Narvolen.so" "$work/beside/"'),
  ['LUA_CPATH="$PWD/build/demo/?.so" xvfb-run -a love examples/love --screenshot docs/love-example.png'] =
    by("love_example", "tests/love/love_example_test.sh", "--screenshot"),
  ['LUA_CPATH="$PWD/build/demo/?.so" xvfb-run -a love examples/love --screenshot out/love.png'] =
    by("love_example", "tests/love/love_example_test.sh", "--screenshot"),
  ["luarocks make --local"] = by("luarocks_make.5.1 and .5.4 (with --tree)", "tests/install/luarocks_test.sh", "luarocks make"),
  ['eval "$(luarocks path)"'] = true,
  ['man "$(luarocks show --rock-dir narvolen)/share/man/man1/narvolen-warp.1"'] =
    by("luarocks_make.5.1 and .5.4", "tests/install/luarocks_test.sh", "luarocks show"),
  ["cmake -S . -B build/install -DNARVOLEN_LUA=5.1 -DNARVOLEN_BUILD_TESTS=OFF -DNARVOLEN_BUILD_BENCH=OFF"] =
    by("plain_build", "tests/install/plain_build_test.sh", 'cmake -S "$source_dir" -B "$work/build"'),
  ['cmake --build build/install -j "$(nproc)"'] =
    by("plain_build", "tests/install/plain_build_test.sh", 'cmake --build "$work/build"'),
  ["cmake --install build/install --prefix ~/.local"] = true,
  ['export LUA_CPATH="$HOME/.local/lib/lua/5.1/?.so;;" LUA_PATH="$HOME/.local/share/lua/5.1/?.lua;;" PATH="$HOME/.local/bin:$PATH"'] = true,
  ["lua5.1 -e 'print(require \"Narvolen\".PolarConversion)'"] = true,
  ["lua5.1 -e 'print(require \"Narvolen.gpu\".warp)'"] = true,
  ["narvolen-warp --help"] = true,
  ["narvolen-warp --version"] = true,
  ["man narvolen-warp"] = true,
  -- docs/cli.md
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp out/demo/03-conversion-fit1.png out/unwrapped.jpg'] = true,
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp --amount 0.5 --format jpeg out/demo/01-original.png - > out/half.jpg'] = true,
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp --version'] = true,
  ['LUA_CPATH="build/demo/?.so" lua5.1 bin/narvolen-warp -j 2 --format jpeg --quality 80 -o out/jpeg out/demo/*.png'] = true,
  -- docs/api.md
  ['NARVOLEN_PATH=avx2 LUA_CPATH="build/demo/?.so" lua5.1 examples/demo.lua out/avx2'] = true,
  -- docs/building.md
  ["scripts/setup.sh"] = true,
  ["cmake -S . -B build -DNARVOLEN_LUA=5.1"] =
    by("plain_build", "tests/install/plain_build_test.sh", 'cmake -S "$source_dir" -B "$work/build"'),
  ["cmake --build build"] = by("plain_build", "tests/install/plain_build_test.sh", 'cmake --build "$work/build"'),
  ["LUA_CPATH=\"build/?.so\" lua5.1 -e 'print(require \"Narvolen\")'"] = true,
  ["scripts/setup.sh --test --aarch64"] = by("the whole test run", "scripts/test.sh", "scripts/setup.sh --test --aarch64"),
  ["cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake"] =
    by("the whole test run (build aarch64)", "scripts/test.sh", "run_build aarch64"),
  ["cmake --build build/aarch64 && (cd build/aarch64 && ctest)"] =
    by("the whole test run (build aarch64)", "scripts/test.sh", "run_build aarch64"),
  ["scripts/windows.sh"] = by("the whole test run (build 7)", "scripts/test.sh", "scripts/windows.sh"),
  ["scripts/windows.sh --package"] = by("the whole test run (build 7)", "scripts/test.sh", "scripts/windows.sh --package"),
  ['WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all LUA_CPATH="build/windows/?.dll" /usr/lib/wine/wine64 build/windows/luajit/luajit.exe -e "print(require \'Narvolen\'.PolarConversion)"'] =
    by("the Windows build's Lua suites under luajit.exe", "tests/windows.cmake", "WINEDEBUG=-all"),
  ["scripts/macos.sh"] = by("the whole test run (build 8)", "scripts/test.sh", "scripts/macos.sh"),
  ["scripts/macos.sh --package"] = by("the whole test run (build 8)", "scripts/test.sh", "scripts/macos.sh --package"),
  ["tests/macos/check_macho.sh build/macos/Narvolen.so"] =
    by("the whole test run (build 8)", "scripts/test.sh", "tests/macos/check_macho.sh build/macos/Narvolen.so"),
  ["scripts/release.sh"] = by("luarocks_release_rock", "tests/install/release_rock_test.sh", "scripts/release.sh"),
  ["luarocks install dist/narvolen-0.1.0-1.src.rock --local"] =
    by("luarocks_release_rock (with --tree)", "tests/install/release_rock_test.sh", "install \"$dist/$name-1.src.rock\""),
  -- docs/tests.md
  ["NARVOLEN_FUZZ_SECONDS=600 scripts/test.sh"] = by("the whole test run (build asan)", "scripts/test.sh", "NARVOLEN_FUZZ_SECONDS"),
  ["cmake -S . -B build/release -DNARVOLEN_BUILD_TESTS=ON && cmake --build build/release -j 8"] =
    by("the whole test run (build release)", "scripts/test.sh", "run_build release"),
  ["(cd build/release && ctest -j 8 -R 'lua5.1\\.')"] = by("the whole test run", "scripts/test.sh", "ctest -j"),
  ["build/asan/tests/fuzz/maps_fuzzer -fork=4 -max_total_time=3600 out/corpus tests/fuzz/corpus/maps_fuzzer"] =
    by("maps_fuzzer in the asan build", "tests/fuzz/CMakeLists.txt", "-max_total_time="),
  -- docs/gallery.md
  ["scripts/gallery.sh"] = true,
  -- docs/performance.md: the benchmark takes many minutes and its figures
  -- want a quiet machine; what it runs is built and run in every test run.
  ["scripts/bench.sh"] = by("not timed here: the benchmark is built in the release build",
                            "scripts/test.sh", "-DNARVOLEN_BUILD_BENCH=ON"),
  ["NARVOLEN_BENCH_CPU=12 scripts/bench.sh --update-docs build/release --narvolen_rounds=5"] =
    by("not timed here: the benchmark is built in the release build", "scripts/test.sh", "-DNARVOLEN_BUILD_BENCH=ON"),
  ["taskset -c 12 luajit bench/paired_timing.lua a=build/release pathA=avx2 pathB=avx3 size=1024x1024 f=inversion"] =
    by("not timed here: a paired timing wants a quiet CPU", "bench/paired_timing.lua", "pathA=NAME pathB=NAME"),
  ["COUNT=20 ROUNDS=1 scripts/batch_bench.sh build/demo"] = true,
  -- docs/cli.md: other hosts, which the test starts one of.
  ["parallel --sshlogin :,4/server1,server2 --transferfile {} --return {.}.png --cleanup narvolen-warp --quiet {} {.}.png ::: photos/*.jpg"] =
    by("parallel_hosts", "tests/docs/parallel_hosts_test.sh", "--transferfile {} --return {.}.png --cleanup"),
}
-- Commands run after another, to set up what the next ones find.
local AFTER = {
  ["scripts/demo.sh"] = "ln -s demo build/install && ln -s demo/Narvolen.so demo/pixbuf.so build/",
}

-- The Lua tests' helpers, beside this folder: quoting, a whole file read, a
-- command's output.
package.path = ((arg[0]:match("^(.*)/") or ".") .. "/../lua/?.lua;") .. package.path
local T = require "harness"
local quote, readAll, capture = T.quote, T.readAll, T.capture

local failed = 0
local function fail(message)
  io.stderr:write("FAIL ", message, "\n")
  failed = failed + 1
end
local function succeeded(status) return status == 0 or status == true end

-- The blocks of a document, in order: { kind = "sh" or "lua", lines = {...} }.
local function blocks(path)
  local found, current = {}, nil
  for line in (readAll(path) or ""):gmatch("([^\n]*)\n") do
    local fence, kind = line:match("^(%s*)```(%a*)%s*$")
    if current then
      if fence then
        table.insert(found, current)
        current = nil
      else
        table.insert(current.lines, line:sub(#current.indent + 1))
      end
    elseif fence and (kind == "sh" or kind == "lua") then
      current = { kind = kind, lines = {}, indent = fence, file = path }
    end
  end
  return found
end

-- The commands of a shell block: continuation lines joined, comments after
-- two spaces dropped, empty lines skipped.
local function commands(block)
  local list, pending = {}, ""
  for _, line in ipairs(block.lines) do
    line = pending .. line
    if line:match("\\$") then
      pending = line:gsub("%s*\\$", " ")
    else
      pending = ""
      line = line:gsub("%s%s+#.*$", ""):gsub("%s+$", "")
      if line ~= "" then table.insert(list, (line:gsub("%s+", " "))) end
    end
  end
  return list
end

local work = capture("mktemp -d"):gsub("%s+$", "")
assert(work ~= "", "a temporary directory")
local tree, home = work .. "/tree", work .. "/home"
assert(os.execute(string.format("mkdir -p %s %s && tar -C %s --exclude='./build*' --exclude=./out --exclude=./.git -cf - . | tar -C %s -xf -",
                                quote(tree), quote(home), quote(source), quote(tree))) == 0, "a copy of the tree")
local environment = string.format("env -u LUA_PATH -u LUA_CPATH HOME=%s MANPAGER=cat PAGER=cat", quote(home))

-- Runs a shell script in the copy (or in `where`); returns whether it
-- succeeded and its output.
local runs = 0
local function run(script, where)
  runs = runs + 1
  local file = string.format("%s/run%d.sh", work, runs)
  local f = assert(io.open(file, "w"))
  f:write("set -eE -o pipefail\ntrap 'echo \"failed: $BASH_COMMAND\" >&2' ERR\ncd ", quote(where or tree), "\n", script, "\n")
  f:close()
  local log = file .. ".log"
  local ok = succeeded(os.execute(string.format("%s bash %s > %s 2>&1", environment, quote(file), quote(log))))
  return ok, readAll(log) or ""
end

-- Every document's blocks, the README first, each document's in one shell
-- as a reader types them into one terminal (a Lua block runs at its place).
local documents = { source .. "/README.md" }
for name in capture("ls " .. quote(source .. "/docs") .. "/*.md"):gmatch("[^\n]+") do table.insert(documents, name) end
local shown, chunks = {}, 0
for _, document in ipairs(documents) do
  local name = document:sub(#source + 2)
  local script = {}
  for _, block in ipairs(blocks(document)) do
    if block.kind == "lua" and table.concat(block.lines, "\n"):find('require "Narvolen.gpu"', 1, true) then
      -- LÖVE code, which the GPU twin's test game runs inside LÖVE.
      print(string.format("%s: a LÖVE block: run by love_gpu_twin (tests/love/gpu/main.lua)", name))
    elseif block.kind == "lua" then
      chunks = chunks + 1
      local chunk = string.format("%s/block%d.lua", work, chunks)
      local f = assert(io.open(chunk, "w"))
      f:write(table.concat(block.lines, "\n"), "\n")
      f:close()
      local interpreters = table.concat(block.lines, "\n"):find('require "ffi"') and { "luajit" } or { "lua5.1", "luajit" }
      for _, interpreter in ipairs(interpreters) do
        table.insert(script, "echo " .. quote("+ a Lua block under " .. interpreter))
        table.insert(script, string.format('LUA_CPATH="build/demo/?.so" %s %s', interpreter, quote(chunk)))
      end
    else
      for _, command in ipairs(commands(block)) do
        shown[command] = true
        local how = COMMANDS[command]
        if how == true then
          table.insert(script, "echo " .. quote("+ " .. command))
          table.insert(script, command)
          if AFTER[command] then table.insert(script, AFTER[command]) end
        elseif how then
          local text = readAll(source .. "/" .. how.file)
          if not (text and text:find(how.text, 1, true)) then
            fail(string.format("%s: '%s' is said to be run by %s, but %s does not show '%s'",
                               name, command, how.test, how.file, how.text))
          end
          print(string.format("%s: '%s': run by %s", name, command, how.test))
        else
          fail(string.format("%s shows '%s', which neither runs here nor names the test that runs it", name, command))
        end
      end
    end
  end
  if #script > 0 then
    print("== the commands of " .. name)
    local ok, output = run(table.concat(script, "\n"))
    io.write(output)
    if not ok then fail(string.format("a command of %s failed (above)", name)) end
  end
end
for command in pairs(COMMANDS) do
  if not shown[command] then fail("no document shows '" .. command .. "' any more") end
end

-- The gallery drawn again by scripts/gallery.sh left the copy's tree clean.
if shown["scripts/gallery.sh"] then
  local ok, output = run("diff -r " .. quote(source .. "/docs/gallery") .. " docs/gallery")
  if not ok then fail("scripts/gallery.sh changed docs/gallery:\n" .. output) end
end

-- The examples of --help and of the manual page, with the installed tool
-- (the README's CMake install put it into ~/.local/bin), in a folder with a
-- photograph, a folder of them, a folder of scans and a short clip.
local examples = {}
local help = capture(environment .. " lua5.1 " .. quote(source .. "/bin/narvolen-warp") .. " --help")
for line in help:match("\nExamples:\n(.-)\n\n"):gmatch("[^\n]+") do
  table.insert(examples, (line:gsub("^%s+", ""):gsub("%s%s+%S.*$", "")))
end
local page = readAll(source .. "/bin/narvolen-warp.1")
for literal in page:gmatch("\n%.Bd %-literal[^\n]*\n(.-)\n%.Ed") do
  for line in literal:gmatch("[^\n]+") do table.insert(examples, line) end
end
local ex = work .. "/examples"
local setup = string.format([[mkdir -p %s/photos %s/scans && cd %s
cp %s/rgb.jpg photo.jpg && cp %s/rgb.jpg photos/a.jpg && cp %s/grey.jpg photos/b.jpg
cp %s/ga.png %s/interlaced.png scans/ && ln -s %s/build %s/bin .
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 clip.mp4]], ex, ex, ex, quote(fixtures),
  quote(fixtures), quote(fixtures), quote(fixtures), quote(fixtures), quote(tree), quote(tree))
local script = { setup, 'export PATH="$HOME/.local/bin:$PATH"' }
for _, example in ipairs(examples) do
  table.insert(script, "echo " .. quote("+ " .. example))
  table.insert(script, example)
end
local ok, output = run(table.concat(script, "\n"), work)
io.write(output)
if not ok then fail("the examples of --help and the manual page failed") end
if #examples < 5 then fail("only " .. #examples .. " examples found in --help and the manual page") end

os.execute("rm -rf " .. quote(work))
print(string.format("readme check: %d failed", failed))
os.exit(failed == 0 and 0 or 1)
