// How narvolen-warp stops on kStopSignals (SIGINT, SIGTERM, SIGHUP; see
// pixbuf/image_file.h), without Lua: plain Lua cannot catch a signal, and a
// save in progress is C code that a Lua handler would only see once it is
// done.
//
// Nothing changes until CatchStopSignals is called. The state is one per
// process: the handlers are for a program with one thread. Once they are
// installed, the library that holds them stays loaded until the process
// ends.
#pragma once

#include <sys/types.h>

#include "pixbuf/image_file.h"

namespace narvolen {

enum class StopMode {
  // The process ends at once, by the signal itself with its default action
  // (so its parent sees it killed by that signal): the temporary file of a
  // save in progress (StopSaveHooks) is removed first and, when a name was
  // given, one line "NAME: interrupted" (or "terminated", "hung up") goes
  // to stderr.
  kEnd,
  // The signal is recorded (CaughtSignal) and passed on as SIGTERM to every
  // process of ForwardStopSignals; the program goes on, its system calls
  // restarted (poll and its kin return EINTR). A save in progress with
  // StopSaveHooks fails with EINTR's words at its next write or before its
  // rename, and removes its file; so does every later one until
  // ClearCaughtSignal.
  kRecord,
};

// Installs the handlers for the three signals; `name` (kEnd only) may be
// null or empty for no line. False when sigaction fails for any of them:
// the handlers and the mode are then as they were. Once they are
// installed the three signals are unblocked, so that one held since the
// process started is acted on now.
bool CatchStopSignals(StopMode mode, const char* name);

// The first signal recorded in kRecord mode since the last clear, 0 when
// none.
int CaughtSignal();
void ClearCaughtSignal();

// "interrupted", "terminated" or "hung up"; null for any other signal.
const char* StopSignalDescription(int signal);

// In kRecord mode each signal from now on also goes as SIGTERM to process
// `pid`, until StopForwarding(pid): called before that process is reaped,
// so that its id, which the system may then give to another process, is
// never signalled. False when kMaxForwarded processes are listed already.
constexpr int kMaxForwarded = 4096;
bool ForwardStopSignals(pid_t pid);
void StopForwarding(pid_t pid);

// Ends the process by `signal` with its default action; returns only when
// that action does not end it.
void EndBySignal(int signal);

// Linux: SIGTERM comes when the parent ends (the parent-death signal).
// Returns 1 when the parent is `parent`, 0 when it has already gone (a
// process adopted by another), -1 where the system has no such signal.
int EndWithParent(pid_t parent);

// The hooks that tie a save (SaveOptions::hooks) to the handlers: while its
// temporary file exists, kEnd removes it before the process ends, and a
// stop recorded in kRecord mode abandons the save. Without handlers they
// change nothing.
const SaveHooks* StopSaveHooks();

}  // namespace narvolen
