// The handler does only what is async-signal-safe: unlink, write, kill,
// sigaction, sigprocmask and raise, on data that is complete before it is
// published through a sig_atomic_t flag. Outside it the mask changes
// through pthread_sigmask: a clip's reader and writer threads may be running.
#include "tool/stop_signals.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstring>

namespace narvolen {
namespace {

constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile sig_atomic_t gMode = -1;  // -1: no handlers; else a StopMode
volatile sig_atomic_t gCaught = 0;
volatile sig_atomic_t gForwarded[kMaxForwarded];  // process ids, 0 in a free slot
volatile sig_atomic_t gHolding = 0;  // gTemporary names a file to remove
char gTemporary[4200];
char gLines[kStopSignalCount][160];  // "NAME: interrupted\n" etc., in kStopSignals' order
size_t gLineLengths[kStopSignalCount];

int SignalSlot(int signal) {
  for (int i = 0; i < kStopSignalCount; ++i)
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
  for (int i = 0; i < kMaxForwarded; ++i)
    if (gForwarded[i] > 0) kill(static_cast<pid_t>(gForwarded[i]), SIGTERM);
  errno = savedErrno;
}

void SetLines(const char* name) {
  for (int i = 0; i < kStopSignalCount; ++i) {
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
  StopSignalSet(&all);
  // The handlers, the lines and the mode change with the signals held, so
  // no handler sees them half written.
  pthread_sigmask(SIG_BLOCK, &all, &old);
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
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // A worker starts with the signals held (StartWorker), so that one sent
  // while it loads waits for these handlers instead of the interpreter's;
  // once they are in place it is let through.
  if (ok) pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  return ok;
}

int CaughtSignal() { return gCaught; }

void ClearCaughtSignal() { gCaught = 0; }

const char* StopSignalDescription(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hung up";
    default: return nullptr;
  }
}

bool ForwardStopSignals(pid_t pid) {
  for (int i = 0; i < kMaxForwarded; ++i)
    if (gForwarded[i] == 0) {
      gForwarded[i] = static_cast<sig_atomic_t>(pid);
      return true;
    }
  return false;
}

void StopForwarding(pid_t pid) {
  for (int i = 0; i < kMaxForwarded; ++i)
    if (gForwarded[i] == static_cast<sig_atomic_t>(pid)) gForwarded[i] = 0;
}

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

int EndWithParent(pid_t parent) {
#ifdef __linux__
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return -1;
  return getppid() == parent ? 1 : 0;
#else
  (void)parent;
  return -1;
#endif
}

namespace {

// A save's stay with the handlers. The signals are held from just before
// the temporary file exists until the handler knows it, and again around
// the rename or removal, so that a stop never leaves the file behind and
// never comes between the last check and the rename.
struct SaveStay {
  bool blocked = false;     // the signals are held: `mask` is the mask before
  bool keepBlocked = false; // a name too long to keep: held for the whole save
  sigset_t mask;
};
SaveStay gStay;

void Hold() {
  sigset_t set;
  StopSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, &gStay.mask);
  gStay.blocked = true;
}

void Release() {
  if (gStay.blocked) pthread_sigmask(SIG_SETMASK, &gStay.mask, nullptr);
  gStay.blocked = false;
}

void SaveOpening(void*) {
  gStay = SaveStay();
  if (gMode >= 0) Hold();
}

void SaveOpened(void*, const char* temp) {
  if (!gStay.blocked) return;
  const size_t length = temp ? std::strlen(temp) : 0;
  if (temp != nullptr && length < sizeof gTemporary) {
    std::memcpy(gTemporary, temp, length + 1);
    gHolding = 1;
  }
  gStay.keepBlocked = temp != nullptr && gHolding == 0;
  if (!gStay.keepBlocked) Release();
}

bool SaveStopped(void*) { return gMode == static_cast<int>(StopMode::kRecord) && gCaught != 0; }

void SaveClosing(void*) {
  if (gMode >= 0 && !gStay.keepBlocked) Hold();
}

void SaveClosed(void*) {
  gHolding = 0;
  Release();
  gStay = SaveStay();
}

const SaveHooks kStopSaveHooks = {nullptr, SaveOpening, SaveOpened, SaveStopped, SaveClosing, SaveClosed};

}  // namespace

const SaveHooks* StopSaveHooks() { return &kStopSaveHooks; }

}  // namespace narvolen
