// The processes narvolen-warp starts and waits for itself, without Lua:
// each worker is started with posix_spawn, its standard output a pipe that
// the tool reads, its id passed on to the stop handlers (tool/stop_signals.h)
// until it is reaped, and its end reported with its status and all it
// wrote. So the tool knows each worker's id and status, and what a worker
// that was killed may have left.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "pixbuf/image_file.h"

namespace narvolen {

constexpr size_t kWorkerMessageSize = kImageMessageSize;

struct Worker {
  pid_t pid = 0;       // 0: a free slot
  int fd = -1;         // the read end of its standard output, -1 once closed
  char* output = nullptr;  // what it wrote (malloc'd), `size` bytes
  size_t size = 0, capacity = 0;
};

// How a worker ended, from waitpid.
struct WorkerEnd {
  pid_t pid = 0;
  bool signalled = false;  // killed by `code`, else exited with it
  int code = 0;            // -1: its end could not be learnt
  char* output = nullptr;  // malloc'd; the caller frees it
  size_t size = 0;
};

// Starts `argv` (argv[0] searched on PATH as execvp does) in `slot`, with
// the signal mask and the stop signals' dispositions as a new program has
// them. With the stop signals held meanwhile, so that a stop signal either
// comes before (and CaughtSignal says so) or is passed on to the worker.
// Standard input and error are the tool's own.
bool StartWorker(char* const argv[], Worker* slot, char* message, int* error);

enum class WaitOutcome { kEnded, kStopped, kNoWorker, kFailed };

// Reads the workers' output until one closes it, then reaps that one (it
// leaves the stop handlers' list first) and fills `end`. kStopped as soon
// as a stop signal is recorded, when `untilStopped`; kNoWorker when no slot
// is in use; kFailed with the system's words in `message`.
WaitOutcome WaitForWorker(Worker* workers, size_t count, bool untilStopped, WorkerEnd* end, char* message);

// SIGTERM to every worker not yet reaped.
void StopWorkers(const Worker* workers, size_t count);

// Closes what a slot holds without waiting for its process.
void ReleaseWorker(Worker* slot);

}  // namespace narvolen
