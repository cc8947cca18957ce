// The tool's stop handlers with its saves: a stop during a save leaves the
// earlier file and no temporary one, however late in the save it comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixbuf/image_file.h"
#include "tests/unit/hidden_entries.h"
#include "tool/stop_signals.h"
#include "tool/workers.h"

// The signal to raise from within fsync, the last step of a save before
// its rename (0: none). This program's fsync is the one the save calls.
static volatile sig_atomic_t gSignalInFsync = 0;

extern "C" int fsync(int fd) {
  if (gSignalInFsync != 0) raise(gSignalInFsync);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace narvolen {
namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/narvolen-tool-stop-test-" + std::to_string(getpid()) + "-" + name;
}

uint32_t Word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// A picture that zlib's level 9 takes a good while over: gradients with a
// little noise.
std::vector<uint32_t> SlowToCompress(uint32_t w, uint32_t h) {
  std::vector<uint32_t> words(static_cast<size_t>(w) * h);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 69069u + 1;
      const uint32_t noise = seed >> 27;
      words[static_cast<size_t>(y) * w + x] = Word((x * 255 / w + noise) & 0xFF, (y * 255 / h + noise) & 0xFF, 128, 255);
    }
  return words;
}

// A helper process that sends `signal` to this one as soon as a temporary
// file shows up in `dir`, so that it comes while a save is running. (ls
// rather than readdir, which a 32-bit program under emulation may find
// unable to return a 64-bit inode number.)
void SignalDuringTheSave(const std::string& dir, int signal) {
  const pid_t saver = getpid();
  if (fork() != 0) return;
  for (int i = 0; i < 6000 && CountHidden(dir) == 0; ++i) usleep(10000);
  kill(saver, signal);
  _exit(0);
}

struct StopCase {
  static constexpr uint32_t kWidth = 1000, kHeight = 700;
  std::string dir, path;
  std::vector<uint32_t> words = SlowToCompress(kWidth, kHeight);
  SaveOptions options;
  StopCase(const char* name) : dir(TempPath(name)), path(dir + "/out.png") {
    EXPECT_EQ(mkdir(dir.c_str(), 0777), 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("earlier", f);
    std::fclose(f);
    options.compression = 9;
  }
  bool Save(char* message) {
    options.hooks = StopSaveHooks();
    return SaveImage(path.c_str(), reinterpret_cast<const uint8_t*>(words.data()), kWidth, kHeight, options, message);
  }
  // What a stopped save must leave: the earlier file, and no other.
  void CheckLeft(const char* kept = "earlier") {
    FILE* f = std::fopen(path.c_str(), "rb");
    char text[16] = "";
    const size_t got = f ? std::fread(text, 1, sizeof text - 1, f) : 0;
    if (f) std::fclose(f);
    if (*kept != '\0') EXPECT_EQ(std::string(text, got), kept);
    EXPECT_EQ(CountHidden(dir), 0);
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

// With the handlers that end the process, a stop during a save removes the
// temporary file, writes the one line and ends the process by the signal.
TEST(ToolStopDeathTest, AStopSignalEndsASaveAndLeavesNoFile) {
  StopCase c("stop-end");
  EXPECT_EXIT(
      {
        CatchStopSignals(StopMode::kEnd, "tool");
        SignalDuringTheSave(c.dir, SIGTERM);
        char message[kImageMessageSize];
        c.Save(message);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^tool: terminated\n$");
  c.CheckLeft();
}

// With the handlers that record, the save fails at its next write and
// removes its file, and the signal is there to be read.
TEST(ToolStopDeathTest, ARecordedStopFailsASaveAndLeavesNoFile) {
  StopCase c("stop-record");
  EXPECT_EXIT(
      {
        CatchStopSignals(StopMode::kRecord, nullptr);
        SignalDuringTheSave(c.dir, SIGHUP);
        char message[kImageMessageSize];
        const bool saved = c.Save(message);
        std::fprintf(stderr, "saved %d, caught %d: %s", saved, CaughtSignal(), saved ? "" : message);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^saved 0, caught 1: Interrupted system call$");
  c.CheckLeft();
}

// A stop recorded during fsync, after the last byte is written, still
// abandons the save: nothing is renamed after a stop. The stop stays
// recorded, and fails the next save too, until it is cleared.
TEST(ToolStopDeathTest, AStopDuringTheLastStepsLeavesTheEarlierFile) {
  StopCase c("stop-late");
  c.options.compression = 0;
  EXPECT_EXIT(
      {
        CatchStopSignals(StopMode::kRecord, nullptr);
        gSignalInFsync = SIGTERM;
        char message[kImageMessageSize];
        const bool stopped = c.Save(message);
        gSignalInFsync = 0;
        const bool again = c.Save(message);
        ClearCaughtSignal();
        const bool cleared = c.Save(message);
        std::fprintf(stderr, "saved %d %d %d, caught %d", stopped, again, cleared, CaughtSignal());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^saved 0 0 1, caught 0$");
  // The cleared save replaced the file: the earlier one was kept until then.
  c.CheckLeft("");
}

// A worker's end is learnt even where the tool was started with SIGCHLD
// ignored, which would have the kernel reap it unseen: 0 when it is.
int EndOfAKilledWorkerWithSigchldIgnored() {
  signal(SIGCHLD, SIG_IGN);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("kill -9 $$"), nullptr};
  Worker worker;
  WorkerEnd end;
  char message[kWorkerMessageSize];
  int error = 0;
  if (!StartWorker(argv, &worker, message, &error)) return 2;
  if (WaitForWorker(&worker, 1, false, &end, message) != WaitOutcome::kEnded) return 3;
  std::free(end.output);
  return end.signalled && end.code == SIGKILL ? 0 : 1;
}

TEST(ToolWorkersDeathTest, AWorkerKilledIsReportedSoWithSigchldIgnored) {
  EXPECT_EXIT(std::exit(EndOfAKilledWorkerWithSigchldIgnored()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace narvolen
