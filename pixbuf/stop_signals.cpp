// The handler does only what is async-signal-safe: unlink, write, kill,
// sigaction, sigprocmask and raise, on data that is complete before it is
// published through a sig_atomic_t flag.
#include "pixbuf/stop_signals.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstring>

namespace narvolen {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile sig_atomic_t gMode = -1;  // -1: no handlers; else a StopMode
volatile sig_atomic_t gCaught = 0;
volatile sig_atomic_t gGroup = 0;
volatile sig_atomic_t gHolding = 0;  // gTemporary names a file to remove
char gTemporary[4200];
char gLines[3][160];  // "NAME: interrupted\n" etc., in kStopSignals' order
size_t gLineLengths[3];

int SignalSlot(int signal) {
  for (int i = 0; i < 3; ++i)
    if (kStopSignals[i] == signal) return i;
  return -1;
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (gMode == static_cast<int>(StopMode::kEnd)) {
    if (gHolding) unlink(gTemporary);
    const int slot = SignalSlot(signal);
    if (slot >= 0 && gLineLengths[slot] > 0) {
      ssize_t ignored = write(STDERR_FILENO, gLines[slot], gLineLengths[slot]);
      (void)ignored;
    }
    EndBySignal(signal);
  }
  if (gCaught == 0) gCaught = signal;
  if (gGroup > 0) kill(-static_cast<pid_t>(gGroup), SIGTERM);
  errno = savedErrno;
}

void SetLines(const char* name) {
  for (int i = 0; i < 3; ++i) {
    gLineLengths[i] = 0;
    if (name == nullptr || name[0] == '\0') continue;
    const char* what = StopSignalDescription(kStopSignals[i]);
    const size_t nameLength = std::strlen(name), whatLength = std::strlen(what);
    if (nameLength + whatLength + 3 > sizeof gLines[i]) continue;
    std::memcpy(gLines[i], name, nameLength);
    std::memcpy(gLines[i] + nameLength, ": ", 2);
    std::memcpy(gLines[i] + nameLength + 2, what, whatLength);
    gLines[i][nameLength + 2 + whatLength] = '\n';
    gLineLengths[i] = nameLength + whatLength + 3;
  }
}

// The handlers outlive the Lua state that installed them: an interpreter
// closes its state, and so unloads its C modules, before the process ends,
// and a signal may come in between (a batch stops its workers as they
// finish). A handler left in unmapped code would crash the process there.
// So the library that holds the handler stays loaded once it has one. In an
// executable dladdr names the program, which RTLD_NOLOAD does not find:
// there is nothing to keep.
void KeepHandlerLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OnStopSignal), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool CatchStopSignals(StopMode mode, const char* name) {
  sigset_t all, old;
  sigemptyset(&all);
  for (int signal : kStopSignals) sigaddset(&all, signal);
  // The handlers, the lines and the mode change with the signals held, so
  // no handler sees them half written.
  sigprocmask(SIG_BLOCK, &all, &old);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  action.sa_mask = all;  // one handler at a time: one line, one forward
  action.sa_flags = mode == StopMode::kRecord ? SA_RESTART : 0;
  struct sigaction previous[kStopSignalCount];
  KeepHandlerLoaded();
  int installed = 0;
  while (installed < kStopSignalCount && sigaction(kStopSignals[installed], &action, &previous[installed]) == 0)
    ++installed;
  const bool ok = installed == kStopSignalCount;
  if (ok) {
    // The mode only once every handler is in place: a save that sees it
    // leaves the signals unblocked for them.
    SetLines(mode == StopMode::kEnd ? name : nullptr);
    gMode = static_cast<int>(mode);
  } else {
    while (installed > 0) {
      --installed;
      sigaction(kStopSignals[installed], &previous[installed], nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

int CaughtSignal() { return gCaught; }

const char* StopSignalDescription(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hung up";
    default: return nullptr;
  }
}

void ForwardStopSignals(pid_t group) { gGroup = group; }

void EndBySignal(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

pid_t EndWithParent() {
#ifdef __linux__
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return -1;
  return getppid();
#else
  return -1;
#endif
}

bool HoldTemporaryFile(const char* path) {
  if (gMode < 0) return false;
  const size_t length = std::strlen(path);
  if (length >= sizeof gTemporary) return false;
  std::memcpy(gTemporary, path, length + 1);
  gHolding = 1;
  return true;
}

void ReleaseTemporaryFile() { gHolding = 0; }

}  // namespace narvolen
