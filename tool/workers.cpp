#include "tool/workers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/stop_signals.h"

extern char** environ;

namespace narvolen {
namespace {

bool Append(Worker* worker, const char* bytes, size_t count) {
  if (worker->size + count > worker->capacity) {
    const size_t capacity = (worker->size + count) * 2 + 256;
    char* grown = static_cast<char*>(std::realloc(worker->output, capacity));
    if (grown == nullptr) return false;
    worker->output = grown;
    worker->capacity = capacity;
  }
  std::memcpy(worker->output + worker->size, bytes, count);
  worker->size += count;
  return true;
}

// Reads what is there; false at the end of the output (or a read error,
// which ends it as well).
bool Drain(Worker* worker) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(worker->fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      if (!Append(worker, buffer, static_cast<size_t>(got))) return false;
      return true;
    }
    return false;
  }
}

void Reap(Worker* worker, WorkerEnd* end) {
  close(worker->fd);
  worker->fd = -1;
  StopForwarding(worker->pid);
  int status = 0;
  pid_t got;
  while ((got = waitpid(worker->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  end->pid = worker->pid;
  end->signalled = got > 0 && WIFSIGNALED(status);
  end->code = got <= 0 ? -1 : end->signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  end->output = worker->output;
  end->size = worker->size;
  *worker = Worker();
}

}  // namespace

bool StartWorker(char* const argv[], Worker* slot, char* message, int* error) {
  int ends[2];
  if (pipe(ends) != 0) {
    SetSystemError(message, error, errno);
    return false;
  }
  // The tool's copies stay out of every other worker: only the worker's
  // standard output (a copy made by dup2, which has no close-on-exec) holds
  // the write end, so that its end is the end of the output.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  // The worker starts with the stop signals held and at their defaults: a
  // stop sent to the whole group while it is still loading waits for the
  // handlers it installs (CatchStopSignals lets it through then), instead
  // of meeting the interpreter's own SIGINT handler half-way through.
  // A parent that ignores SIGCHLD (inherited through exec) has its children
  // reaped by the kernel, and none could be waited for.
  struct sigaction child;
  if (sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);
  sigset_t stops, old, held;
  StopSignalSet(&stops);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  held = old;
  for (int signal : kStopSignals) sigaddset(&held, signal);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &held);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (failed == 0 && !ForwardStopSignals(pid)) kill(pid, SIGTERM);  // more than the list holds: never
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failed != 0) {
    close(ends[0]);
    SetSystemError(message, error, failed);
    return false;
  }
  *slot = Worker();
  slot->pid = pid;
  slot->fd = ends[0];
  return true;
}

WaitOutcome WaitForWorker(Worker* workers, size_t count, bool untilStopped, WorkerEnd* end, char* message) {
  pollfd* polled = static_cast<pollfd*>(std::calloc(count ? count : 1, sizeof(pollfd)));
  if (polled == nullptr) {
    std::snprintf(message, kWorkerMessageSize, "out of memory");
    return WaitOutcome::kFailed;
  }
  WaitOutcome outcome = WaitOutcome::kFailed;
  for (;;) {
    size_t open = 0;
    for (size_t i = 0; i < count; ++i) {
      polled[i].fd = workers[i].pid != 0 ? workers[i].fd : -1;  // poll skips a negative one
      polled[i].events = POLLIN;
      polled[i].revents = 0;
      open += workers[i].pid != 0;
    }
    if (open == 0) {
      outcome = WaitOutcome::kNoWorker;
      break;
    }
    // A stop that comes between this check and poll is passed on to the
    // workers, whose ends then wake poll.
    if (untilStopped && CaughtSignal() != 0) {
      outcome = WaitOutcome::kStopped;
      break;
    }
    if (poll(polled, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      SetSystemError(message, nullptr, errno);
      break;
    }
    size_t ended = count;
    for (size_t i = 0; i < count && ended == count; ++i)
      if (polled[i].fd >= 0 && polled[i].revents != 0 && !Drain(&workers[i])) ended = i;
    if (ended < count) {
      Reap(&workers[ended], end);
      outcome = WaitOutcome::kEnded;
      break;
    }
  }
  std::free(polled);
  return outcome;
}

void StopWorkers(const Worker* workers, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (workers[i].pid != 0) kill(workers[i].pid, SIGTERM);
}

void ReleaseWorker(Worker* slot) {
  if (slot->fd >= 0) close(slot->fd);
  if (slot->pid != 0) StopForwarding(slot->pid);
  std::free(slot->output);
  *slot = Worker();
}

}  // namespace narvolen
