// narvolen_warp.tool: the machinery of narvolen-warp as Lua functions, for
// the tool alone: its stop signals, its saves tied to them, the workers it
// starts and reaps, and the facts of files and of the machine it needs.
// POSIX only; the Lua side lives beside it in tool/lua/narvolen_warp/.
//
// Lua errors unwind with longjmp, so nothing with a destructor lives here:
// arguments are checked before anything is allocated, and what must outlive
// a call that can raise belongs to a userdata that frees it when collected.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "module/image_limits.h"
#include "compat/lua_compat.h"
#include "pixbuf/image_file.h"
#include "tool/file_facts.h"
#include "tool/stop_signals.h"
#include "tool/workers.h"

namespace {

const char kWorkersType[] = "narvolen_warp.Workers";
const char kBufferType[] = "pixbuf.Buffer";  // pixbuf's buffers, as pixbuf names them

double CheckWhole(lua_State* L, int arg, double low, double high) {
  const double value = luaL_checknumber(L, arg);
  luaL_argcheck(L, value >= low && value <= high && value == std::floor(value), arg, "whole number out of range");
  return value;
}

// ---- Stopping -----------------------------------------------------------------

int Installed(lua_State* L, narvolen::StopMode mode, const char* name) {
  if (!narvolen::CatchStopSignals(mode, name)) {
    lua_pushnil(L);
    lua_pushliteral(L, "sigaction failed");
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// stop_on_signals([name]) -> true, or nil and why: from now on each stop
// signal ends the process at once, by that signal, after removing the
// temporary file of a save in progress and, with a name, writing "name:
// interrupted" (or "terminated", "hung up") to stderr.
int StopOnSignals(lua_State* L) {
  return Installed(L, narvolen::StopMode::kEnd, luaL_optstring(L, 1, nullptr));
}

// catch_signals() -> true, or nil and why: from now on the signals are
// recorded (caught) and passed on to the workers as SIGTERM; a save in
// progress, and every later one until clear_caught(), fails.
int CatchSignals(lua_State* L) { return Installed(L, narvolen::StopMode::kRecord, nullptr); }

// caught() -> the number of the first signal recorded and what it means
// ("interrupted", "terminated", "hung up"), or nothing.
int Caught(lua_State* L) {
  const int signal = narvolen::CaughtSignal();
  if (signal == 0) return 0;
  lua_pushinteger(L, signal);
  lua_pushstring(L, narvolen::StopSignalDescription(signal));
  return 2;
}

int ClearCaught(lua_State*) {
  narvolen::ClearCaughtSignal();
  return 0;
}

// end_by_signal(signal): ends the process by that signal's default action.
int EndBySignal(lua_State* L) {
  narvolen::EndBySignal(static_cast<int>(CheckWhole(L, 1, 1, 64)));
  return 0;
}

// end_with_parent(pid) -> true once SIGTERM is to come when the parent
// ends and the parent is still `pid`; false when it has gone already; nil
// and why where the system has no such signal.
int EndWithParent(lua_State* L) {
  const int result = narvolen::EndWithParent(static_cast<pid_t>(CheckWhole(L, 1, 1, 2147483647.0)));
  if (result < 0) {
    lua_pushnil(L);
    lua_pushliteral(L, "no parent-death signal on this system");
    return 2;
  }
  lua_pushboolean(L, result);
  return 1;
}

// save(buffer, width, height, path, format, channels, level) -> true, or
// nil, "path: reason" [, errno]: pixbuf's save ("png" or "jpeg"; level the
// PNG compression or the JPEG quality) with its temporary file in the stop
// handlers' care.
int Save(lua_State* L) {
  void* block = luaL_checkudata(L, 1, kBufferType);
  const size_t size = narvolen::UserdataSize(L, 1);
  const double width = CheckWhole(L, 2, 1, 2147483647.0), height = CheckWhole(L, 3, 1, 2147483647.0);
  luaL_argcheck(L, width * height * 4 <= static_cast<double>(size), 1, "buffer too small for the size given");
  const char* path = luaL_checkstring(L, 4);
  static const char* const kFormats[] = {"png", "jpeg", nullptr};
  const bool png = luaL_checkoption(L, 5, nullptr, kFormats) == 0;
  narvolen::SaveOptions options;
  options.format = png ? narvolen::ImageFormat::kPng : narvolen::ImageFormat::kJpeg;
  options.channels = static_cast<int>(CheckWhole(L, 6, 1, 4));
  if (!lua_isnoneornil(L, 7)) {
    if (png) options.compression = static_cast<int>(CheckWhole(L, 7, 0, 9));
    else options.quality = static_cast<int>(CheckWhole(L, 7, 1, 100));
  }
  options.hooks = narvolen::StopSaveHooks();
  char message[narvolen::kImageMessageSize];
  int error = 0;
  if (!narvolen::SaveImage(path, static_cast<const uint8_t*>(block), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height), options, message, &error))
    return narvolen::FileFailure(L, path, message, error);
  lua_pushboolean(L, 1);
  return 1;
}

// ---- A file written by another writer -------------------------------------------

// open_target(path) -> a target, or nil, "path: reason" [, errno]: where a
// writer that opens files by name (the video encoder) writes `path` as
// pixbuf's saves do: a temporary file beside the file that symbolic links
// lead to, made for this process, in the stop handlers' care; a link to
// nothing is refused. target:path() is where to write; target:close(ok)
// renames it into place unless a stop has come (true, or nil, "path:
// reason" [, errno]) or, when not ok, removes it. A target collected open is
// abandoned.
const char kTargetType[] = "narvolen_warp.Target";

struct OpenedTarget {
  narvolen::SaveTarget target;
  bool open;
};

OpenedTarget* CheckTarget(lua_State* L) {
  return static_cast<OpenedTarget*>(luaL_checkudata(L, 1, kTargetType));
}

int OpenTarget(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  OpenedTarget* opened = static_cast<OpenedTarget*>(lua_newuserdata(L, sizeof(OpenedTarget)));
  new (&opened->target) narvolen::SaveTarget();
  opened->open = false;
  luaL_getmetatable(L, kTargetType);
  lua_setmetatable(L, -2);
  narvolen::SaveOptions options;
  options.hooks = narvolen::StopSaveHooks();
  char message[narvolen::kImageMessageSize];
  int error = 0;
  if (!narvolen::OpenSaveTarget(path, options, &opened->target, message, &error))
    return narvolen::FileFailure(L, path, message, error);
  opened->open = true;
  return 1;
}

int TargetPath(lua_State* L) {
  OpenedTarget* opened = CheckTarget(L);
  luaL_argcheck(L, opened->open, 1, "target closed");
  lua_pushstring(L, opened->target.temp ? opened->target.temp : opened->target.final);
  return 1;
}

int TargetClose(lua_State* L) {
  OpenedTarget* opened = CheckTarget(L);
  luaL_argcheck(L, opened->open, 1, "target closed");
  const bool ok = lua_toboolean(L, 2) != 0;
  // The name for a message, copied before the close frees it.
  lua_pushstring(L, opened->target.final ? opened->target.final : "");
  char message[narvolen::kImageMessageSize];
  int error = 0;
  opened->open = false;
  if (!narvolen::CloseSaveTarget(&opened->target, ok, message, &error) && ok)
    return narvolen::FileFailure(L, lua_tostring(L, -1), message, error);
  lua_pushboolean(L, ok);
  return 1;
}

int TargetGc(lua_State* L) {
  OpenedTarget* opened = CheckTarget(L);
  if (opened->open) {
    char message[narvolen::kImageMessageSize];
    opened->open = false;
    narvolen::CloseSaveTarget(&opened->target, false, message);
  }
  return 0;
}

const luaL_Reg kTargetMethods[] = {
    {"path", TargetPath}, {"close", TargetClose}, {nullptr, nullptr},
};

// ---- Files and the machine ------------------------------------------------------

// A block that C allocated for a call, freed when collected if a Lua error
// (an allocation failure) unwinds before the call is done with it.
struct HeldBlock {
  char* bytes;
};
const char kHeldType[] = "narvolen_warp.Held";

int FreeHeld(lua_State* L) {
  HeldBlock* held = static_cast<HeldBlock*>(luaL_checkudata(L, 1, kHeldType));
  std::free(held->bytes);
  held->bytes = nullptr;
  return 0;
}

HeldBlock* NewHeld(lua_State* L) {
  HeldBlock* held = static_cast<HeldBlock*>(lua_newuserdata(L, sizeof(HeldBlock)));
  held->bytes = nullptr;
  luaL_getmetatable(L, kHeldType);
  lua_setmetatable(L, -2);
  return held;
}

// temporary_files(path, pid) -> the temporary files that saves to `path`
// by process `pid` left beside the file a save would replace (a worker
// killed mid-save), or nil, "path: reason" [, errno].
int TemporaryFiles(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const pid_t writer = static_cast<pid_t>(CheckWhole(L, 2, 1, 2147483647.0));
  HeldBlock* held = NewHeld(L);
  char message[narvolen::kFactMessageSize];
  int error = 0;
  size_t bytes, count;
  if (!narvolen::FindTemporaryFiles(path, writer, &held->bytes, &bytes, &count, message, &error))
    return narvolen::FileFailure(L, path, message, error);
  lua_createtable(L, static_cast<int>(count), 0);
  const char* at = held->bytes;
  for (size_t i = 1; i <= count; ++i, at += std::strlen(at) + 1) {
    lua_pushstring(L, at);
    lua_rawseti(L, -2, static_cast<int>(i));
  }
  return 1;
}

const char* ModeName(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISCHR(mode)) return "char device";
  if (S_ISBLK(mode)) return "block device";
  return "other";
}

// "rwxr-x---" and so on, with s, S, t and T as ls shows them.
void PermissionText(mode_t mode, char text[10]) {
  static const char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) text[i] = (mode & (0400 >> i)) ? kLetters[i] : '-';
  if (mode & S_ISUID) text[2] = text[2] == 'x' ? 's' : 'S';
  if (mode & S_ISGID) text[5] = text[5] == 'x' ? 's' : 'S';
  if (mode & S_ISVTX) text[8] = text[8] == 'x' ? 't' : 'T';
  text[9] = '\0';
}

// A whole number as lfs gives it: an integer where lua_Integer is 64 bits
// wide (Lua 5.3 on), a number otherwise.
void SetWholeField(lua_State* L, const char* key, uint64_t value) {
  if (sizeof(lua_Integer) >= 8 && value <= static_cast<uint64_t>(INT64_MAX)) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
  } else {
    lua_pushnumber(L, static_cast<lua_Number>(value));
  }
  lua_setfield(L, -2, key);
}

// attributes(path [, name]) -> a table of the file's facts, symbolic links
// followed, with lfs.attributes' names: dev, ino, mode ("file",
// "directory", "named pipe", ...), uid, gid, size, permissions
// ("rw-r-----"), and identity, "dev:ino" in exact decimal digits (a Lua
// 5.1 number loses digits past 2^53) to compare files by; with `name`,
// that field alone. nil, "path: reason" and errno when stat fails.
int Attributes(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* name = luaL_optstring(L, 2, nullptr);
  struct stat status;
  if (stat(path, &status) != 0) {
    const int error = errno;
    return narvolen::FileFailure(L, path, std::strerror(error), error);
  }
  char permissions[10];
  PermissionText(status.st_mode, permissions);
  lua_createtable(L, 0, 8);
  SetWholeField(L, "dev", static_cast<uint64_t>(status.st_dev));
  SetWholeField(L, "ino", static_cast<uint64_t>(status.st_ino));
  SetWholeField(L, "uid", static_cast<uint64_t>(status.st_uid));
  SetWholeField(L, "gid", static_cast<uint64_t>(status.st_gid));
  SetWholeField(L, "size", static_cast<uint64_t>(status.st_size));
  lua_pushstring(L, ModeName(status.st_mode));
  lua_setfield(L, -2, "mode");
  lua_pushstring(L, permissions);
  lua_setfield(L, -2, "permissions");
  char identity[48];
  std::snprintf(identity, sizeof identity, "%llu:%llu", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  lua_pushstring(L, identity);
  lua_setfield(L, -2, "identity");
  if (name == nullptr) return 1;
  lua_getfield(L, -1, name);
  if (lua_isnil(L, -1)) luaL_argerror(L, 2, lua_pushfstring(L, "no attribute '%s'", name));
  return 1;
}

// make_directories(path) -> true, or nil, "path: reason", errno: mkdir -p.
int MakeDirectories(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  char message[narvolen::kFactMessageSize];
  int error = 0;
  if (!narvolen::MakeDirectories(path, message, &error)) return narvolen::FileFailure(L, path, message, error);
  lua_pushboolean(L, 1);
  return 1;
}

// processors() -> the processors this process may run on.
int Processors(lua_State* L) {
  lua_pushinteger(L, narvolen::UsableProcessors());
  return 1;
}

// clock() -> seconds on a clock that only goes forward.
int Clock(lua_State* L) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  lua_pushnumber(L, static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
  return 1;
}

// is_terminal(fd) -> whether the descriptor is a terminal.
int IsTerminal(lua_State* L) {
  lua_pushboolean(L, isatty(static_cast<int>(CheckWhole(L, 1, 0, 2147483647.0))));
  return 1;
}

// process_id() -> this process's id.
int ProcessId(lua_State* L) {
  lua_pushinteger(L, getpid());
  return 1;
}

// ---- Workers ------------------------------------------------------------------

// Up to `capacity` workers at a time, and the end of the last one reaped
// (kept until the next, so that a Lua error while it is pushed leaks
// nothing).
struct Pool {
  size_t capacity;
  narvolen::WorkerEnd last;
  narvolen::Worker workers[1];
};

Pool* CheckPool(lua_State* L) { return static_cast<Pool*>(luaL_checkudata(L, 1, kWorkersType)); }

// workers(capacity) -> a pool that runs up to `capacity` workers at a time.
int NewPool(lua_State* L) {
  const size_t capacity = static_cast<size_t>(CheckWhole(L, 1, 1, narvolen::kMaxForwarded));
  Pool* pool = static_cast<Pool*>(lua_newuserdata(L, sizeof(Pool) + (capacity - 1) * sizeof(narvolen::Worker)));
  pool->capacity = capacity;
  pool->last = narvolen::WorkerEnd();
  for (size_t i = 0; i < capacity; ++i) new (&pool->workers[i]) narvolen::Worker();
  luaL_getmetatable(L, kWorkersType);
  lua_setmetatable(L, -2);
  return 1;
}

// pool:start(argv) -> the worker's process id, or nil, "argv[1]: reason",
// errno. argv is a list of strings, the program first (searched on PATH).
int PoolStart(lua_State* L) {
  Pool* pool = CheckPool(L);
  luaL_checktype(L, 2, LUA_TTABLE);
  int count = 0;
  for (;; ++count) {
    lua_rawgeti(L, 2, count + 1);
    const bool end = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (end) break;
  }
  luaL_argcheck(L, count >= 1, 2, "a program to run expected");
  size_t free = 0;
  while (free < pool->capacity && pool->workers[free].pid != 0) ++free;
  if (free == pool->capacity) return luaL_error(L, "all %d workers are running", static_cast<int>(pool->capacity));
  // The words stay on the stack, so their pointers hold until the spawn.
  luaL_checkstack(L, count + 1, "too many words for a worker's command line");
  char** argv = static_cast<char**>(lua_newuserdata(L, (count + 1) * sizeof(char*)));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 2, i);
    luaL_argcheck(L, lua_type(L, -1) == LUA_TSTRING, 2, "a list of strings expected");
    argv[i - 1] = const_cast<char*>(lua_tostring(L, -1));
  }
  argv[count] = nullptr;
  char message[narvolen::kWorkerMessageSize];
  int error = 0;
  if (!narvolen::StartWorker(argv, &pool->workers[free], message, &error)) return narvolen::FileFailure(L, argv[0], message, error);
  lua_pushinteger(L, pool->workers[free].pid);
  return 1;
}

// pool:wait([untilStopped]) -> pid, "exited" or "killed", the status or
// the signal, and all the worker wrote, once one ends; nil when none is
// running; false as soon as a stop signal is recorded, with untilStopped.
int PoolWait(lua_State* L) {
  Pool* pool = CheckPool(L);
  const bool untilStopped = lua_toboolean(L, 2) != 0;
  std::free(pool->last.output);
  pool->last = narvolen::WorkerEnd();
  char message[narvolen::kWorkerMessageSize];
  switch (narvolen::WaitForWorker(pool->workers, pool->capacity, untilStopped, &pool->last, message)) {
    case narvolen::WaitOutcome::kNoWorker:
      lua_pushnil(L);
      return 1;
    case narvolen::WaitOutcome::kStopped:
      lua_pushboolean(L, 0);
      return 1;
    case narvolen::WaitOutcome::kFailed:
      return luaL_error(L, "waiting for the workers: %s", message);
    case narvolen::WaitOutcome::kEnded:
      break;
  }
  lua_pushinteger(L, pool->last.pid);
  lua_pushstring(L, pool->last.signalled ? "killed" : "exited");
  lua_pushinteger(L, pool->last.code);
  lua_pushlstring(L, pool->last.output ? pool->last.output : "", pool->last.size);
  return 4;
}

// pool:stop(): SIGTERM to every worker not yet reaped (pool:wait reaps them).
int PoolStop(lua_State* L) {
  Pool* pool = CheckPool(L);
  narvolen::StopWorkers(pool->workers, pool->capacity);
  return 0;
}

// pool:running() -> the number of workers not yet reaped.
int PoolRunning(lua_State* L) {
  Pool* pool = CheckPool(L);
  int running = 0;
  for (size_t i = 0; i < pool->capacity; ++i) running += pool->workers[i].pid != 0;
  lua_pushinteger(L, running);
  return 1;
}

int PoolGc(lua_State* L) {
  Pool* pool = CheckPool(L);
  for (size_t i = 0; i < pool->capacity; ++i) narvolen::ReleaseWorker(&pool->workers[i]);
  std::free(pool->last.output);
  pool->last = narvolen::WorkerEnd();
  return 0;
}

const luaL_Reg kPoolMethods[] = {
    {"start", PoolStart}, {"wait", PoolWait}, {"stop", PoolStop}, {"running", PoolRunning}, {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
    {"stop_on_signals", StopOnSignals},
    {"catch_signals", CatchSignals},
    {"caught", Caught},
    {"clear_caught", ClearCaught},
    {"end_by_signal", EndBySignal},
    {"open_target", OpenTarget},
    {"end_with_parent", EndWithParent},
    {"save", Save},
    {"temporary_files", TemporaryFiles},
    {"attributes", Attributes},
    {"make_directories", MakeDirectories},
    {"processors", Processors},
    {"clock", Clock},
    {"is_terminal", IsTerminal},
    {"process_id", ProcessId},
    {"workers", NewPool},
    {nullptr, nullptr},
};

}  // namespace

// The module: a table of its own (no global: it is the tool's own, for
// require to return).
NARVOLEN_LUA_EXPORT int luaopen_narvolen_warp_tool(lua_State* L) {
  narvolen::RegisterType(L, kHeldType, FreeHeld);
  narvolen::RegisterType(L, kTargetType, TargetGc, kTargetMethods);
  narvolen::RegisterType(L, kWorkersType, PoolGc, kPoolMethods);
  narvolen::PushFunctions(L, kFunctions);
  return 1;
}
