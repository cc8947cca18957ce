// Writes a clip: the caller fills RGBA frames (as VideoReader gives them),
// and a thread of its own converts, encodes and muxes them, with the audio
// streams of the source clip copied packet by packet where the container
// takes them.
#pragma once

#include "tool/video/filter_chain.h"
#include "tool/video/frame_queue.h"
#include "tool/video/video_reader.h"

#include <atomic>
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

class VideoWriter {
 public:
  // Writes path (any name: the container comes from settings) with the
  // size, timing and colours of `source`, read from sourcePath, whose audio
  // streams it copies. Each stream the container cannot take is named in
  // *notes. nullptr and *error on failure (path may then exist: the caller
  // removes it).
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
  // Encodes what is queued, copies the rest of the sound and closes the
  // file, flushed to the disk.
  bool Finish(std::string* error);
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
  void Run();
  bool Drain();
  bool Encode(AVFrame* frame);
  bool CopyAudio(double until);
  void Fail(const std::string& error);
  bool Failed(std::string* error);

  int width_ = 0, height_ = 0;
  std::string path_;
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

  FrameQueue queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex errorMutex_;
  std::string error_;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace narvolen::video
