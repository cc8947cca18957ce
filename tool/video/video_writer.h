// Writes a clip from RGBA frames (as VideoReader gives them), which the
// caller fills itself or has the writer's workers fill from a source frame
// (a warp). A converter thread turns them back into the codec's format in
// their order and an encoder thread encodes and muxes them, with the audio
// streams of the source clip copied packet by packet where the container
// takes them: filling, converting and encoding overlap.
#pragma once

#include "tool/video/filter_chain.h"
#include "tool/video/frame_queue.h"
#include "tool/video/video_reader.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace narvolen::video {

// A container the writer makes and the video codec it puts there.
struct Container {
  const char* ending;   // of the output's name: "mp4"
  const char* format;   // FFmpeg's muxer
  const char* encoder;  // FFmpeg's encoder
};

// The containers, ending with a row of nullptrs.
extern const Container kContainers[];

// The container an ending (without its dot, any case) names, or nullptr.
const Container* ContainerFor(const std::string& ending);

struct WriterSettings {
  const Container* container = nullptr;
  int crf = -1;  // the encoder's own default when negative
};

// A frame for a worker to fill: from a reference to a source frame, which
// the writer lets go of once it is filled.
struct FillJob {
  AVFrame* source = nullptr;
  double fit = 0, amount = 0;
};

// Fills `destination` (width * height words) for `job` on worker thread
// `worker` (0 to Workers() - 1). false and *error on failure.
using Filler = std::function<bool(int worker, const FillJob& job, uint8_t* destination, std::string* error)>;

class VideoWriter {
 public:
  // Writes path (any name: the container comes from settings) with the
  // size, timing and colours of `source`, read from sourcePath, whose audio
  // streams it copies. Each stream the container cannot take is named in
  // *notes. nullptr and *error on failure (path may then exist: the caller
  // removes it). The caller flushes the file to the disk, as a save target
  // does before its rename.
  static std::unique_ptr<VideoWriter> Open(const std::string& path, const WriterSettings& settings,
                                           const std::string& sourcePath, const ClipFacts& source,
                                           std::vector<std::string>* notes, std::string* error);
  ~VideoWriter();  // an unfinished clip is abandoned: its thread stopped at once

  // The frame to fill next: width * height words. Waits while the encoder
  // is behind. nullptr and *error once the encoder has failed.
  uint8_t* Buffer(std::string* error);
  // Queues the frame Buffer gave, to be shown at `time` (the source's time
  // base) for `duration` (0: until the next).
  bool Submit(int64_t time, int64_t duration, std::string* error);
  // How many workers fill frames at once.
  int Workers() const { return workers_; }
  // Queues a frame that a worker fills with `filler` (the same for every
  // job) and that is shown at `time` for `duration`. Waits while the
  // encoder is behind; takes job.source in any case.
  bool Queue(const FillJob& job, const Filler& filler, int64_t time, int64_t duration, std::string* error);
  // Ends the clip: what is queued is filled and encoded, the rest of the
  // sound copied and the file closed, flushed to the disk, in the threads.
  // Waits at most `seconds` (forever when negative): 1 once the file is
  // finished, 0 while it is not yet, -1 and *error on failure.
  int Finish(double seconds, std::string* error);
  // The source's audio streams the file holds.
  int AudioStreams() const { return audioStreams_; }

  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

 private:
  VideoWriter();
  bool Start(const std::string& path, const WriterSettings& settings, const std::string& sourcePath,
             const ClipFacts& source, std::vector<std::string>* notes, std::string* error);
  bool OpenEncoder(const WriterSettings& settings, const ClipFacts& source, std::string* error);
  bool AddAudio(const std::string& sourcePath, const ClipFacts& source, std::vector<std::string>* notes,
                std::string* error);
  std::string FilterDescription(const WriterSettings& settings, const ClipFacts& source) const;
  bool Enqueue(AVFrame* frame, const FillJob& job, int64_t time, int64_t duration, std::string* error);
  void RunWorker(int worker);
  void RunConverter();
  void RunEncoder();
  bool WaitFilled(int slot);
  bool Drain();
  bool Encode(AVFrame* frame);
  bool CopyAudio(double until);
  void Fail(const std::string& error);
  void WakeEveryone();
  bool Failed(std::string* error);

  int width_ = 0, height_ = 0;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  FilterChain chain_;
  AVBufferPool* pool_ = nullptr;
  AVFrame* pending_ = nullptr;  // handed out by Buffer, not yet submitted

  AVFormatContext* sound_ = nullptr;  // the source again, for its audio packets
  std::vector<int> soundMap_;         // by source stream: output stream, or -1
  int audioStreams_ = 0;
  AVPacket* soundPacket_ = nullptr;   // read, not yet written

  // A frame on its way to the converter, in one of a ring of slots.
  struct Slot {
    AVFrame* frame = nullptr;  // RGBA, to encode
    FillJob job;               // job.source null: the caller filled it
    bool filled = false;
    std::string error;
  };
  int workers_ = 1;
  Filler filler_;
  std::vector<Slot> slots_;
  int nextSlot_ = 0;
  IndexQueue order_;       // every slot, in the clip's order, to the converter
  IndexQueue work_;        // the slots to fill, to the workers
  FrameQueue converted_;   // from the converter to the encoder
  std::mutex slotMutex_;
  std::condition_variable slotFilled_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> failing_{false};  // Fail has been called
  std::vector<std::thread> threads_;  // the workers, the converter and the encoder
  std::mutex errorMutex_;
  std::condition_variable ended_;
  std::string error_;
  bool failed_ = false;
  bool done_ = false;      // the encoder has closed the file
  bool finished_ = false;  // Finish has been called
};

}  // namespace narvolen::video
