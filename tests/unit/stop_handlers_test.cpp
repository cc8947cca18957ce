// narvolen-warp's stop handlers once the Lua state that installed them is
// closed. An interpreter closes its state before the process ends, and
// closing it unloads the tool's module; a signal that comes after that must
// still find the handler (a batch sends its workers SIGTERM while they may
// be exiting).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/lua_compat.h"

namespace {

// Loads the tool's module into a fresh state, runs `install` (a call on the
// module, such as "catch_signals()"), and closes the state again.
void InstallAndClose(const std::string& install) {
  lua_State* L = luaL_newstate();
  if (L == nullptr) std::abort();
  luaL_openlibs(L);
  const std::string chunk = "package.cpath = '" NARVOLEN_MODULE_DIR "/?.so'\n"
                            "assert(require('narvolen_warp.tool')." + install + ")";
  if (luaL_dostring(L, chunk.c_str()) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  lua_close(L);
}

TEST(StopHandlersDeathTest, OutliveTheStateThatInstalledThem) {
  // Recorded: the process goes on and ends as it would have.
  EXPECT_EXIT(
      {
        InstallAndClose("catch_signals()");
        raise(SIGTERM);
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
  // Ending: by the signal itself, with its line.
  EXPECT_EXIT(
      {
        InstallAndClose("stop_on_signals('tool')");
        raise(SIGTERM);
        std::exit(7);
      },
      testing::KilledBySignal(SIGTERM), "^tool: terminated\n$");
}

}  // namespace
