// How a single-threaded program that writes image files stops on SIGINT,
// SIGTERM and SIGHUP, without Lua: pixbuf binds it for narvolen-warp, and
// SaveImage (pixbuf/image_file.h) registers its temporary file here.
//
// Nothing changes until CatchStopSignals is called; until then a save
// blocks the three signals while its temporary file exists. Once it is
// called, the save leaves them unblocked and the handler here takes care of
// that file, so that a stop is never held up by a save. The state is one
// per process: the handlers are for a program with one thread. Once they
// are installed, the library that holds them stays loaded until the
// process ends.
#pragma once

#include <sys/types.h>

namespace narvolen {

enum class StopMode {
  // The process ends at once, by the signal itself with its default action
  // (so its parent sees it killed by that signal): the temporary file of a
  // save in progress is removed first and, when a name was given, one line
  // "NAME: interrupted" (or "terminated", "hung up") goes to stderr.
  kEnd,
  // The signal is recorded (CaughtSignal) and passed on as SIGTERM to the
  // process group of ForwardStopSignals; the program goes on, its system
  // calls restarted, and a save in progress fails with EINTR's words.
  kRecord,
};

// Installs the handlers for the three signals; `name` (kEnd only) may be
// null or empty for no line. False when sigaction fails for any of them:
// the handlers and the mode are then as they were.
bool CatchStopSignals(StopMode mode, const char* name);

// The first signal recorded in kRecord mode, 0 when none.
int CaughtSignal();

// "interrupted", "terminated" or "hung up"; null for any other signal.
const char* StopSignalDescription(int signal);

// In kRecord mode, each signal from now on also goes as SIGTERM to process
// group `group` (0: to none).
void ForwardStopSignals(pid_t group);

// Ends the process by `signal` with its default action; returns only when
// that action does not end it.
void EndBySignal(int signal);

// Linux: SIGTERM comes when the parent ends (the parent-death signal),
// and the parent's id is returned, so that a caller can see whether the
// parent it expects is still there. -1 where there is no such signal.
pid_t EndWithParent();

// For SaveImage, with the three signals blocked: whether the handlers are
// in place, and then the temporary file that the handler removes (false
// when the path is too long to keep: the save then keeps the signals
// blocked, as without handlers).
bool HoldTemporaryFile(const char* path);
void ReleaseTemporaryFile();

}  // namespace narvolen
