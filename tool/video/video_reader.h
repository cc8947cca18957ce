// Reads a clip: a thread of its own demuxes and decodes it and a second
// one turns each picture the way the clip says it is shown and converts it
// to RGBA words (byte 0 red, byte 3 alpha) in the range the clip says it is
// in, so that decoding and converting overlap. The caller takes the frames
// one at a time, in presentation order.
#pragma once

#include "tool/video/filter_chain.h"
#include "tool/video/frame_queue.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace narvolen::video {

struct AudioStream {
  int index = 0;  // the input stream's index
  AVCodecParameters* parameters = nullptr;  // owned by the reader
  AVRational timeBase{1, 1};
};

// What the caller needs to know of a clip before its first frame.
struct ClipFacts {
  int width = 0, height = 0;  // as shown: after the turn
  int turn = 0;               // degrees clockwise applied: 0, 90, 180 or 270
  AVRational timeBase{1, 1};  // of every timestamp below and of the frames
  AVRational frameRate{0, 1}; // the average, 0/1 when unknown
  int64_t frames = 0;         // the pictures the file holds
  int64_t firstTime = 0, lastTime = 0;  // of the first and the last picture
  double seconds = 0;         // how long the clip plays
  std::string codec;          // e.g. "h264"
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  std::vector<AudioStream> audio;
};

struct VideoFrame {
  const uint8_t* pixels = nullptr;  // width * height words, no padding
  const AVFrame* frame = nullptr;   // holding them: av_frame_ref keeps them past the next call
  int64_t time = 0;                 // presentation time, ClipFacts::timeBase
  int64_t duration = 0;             // 0 when the file does not say
};

class VideoReader {
 public:
  // The clip at path. nullptr and *error ("what is wrong", without the
  // path) when it cannot be read as a whole clip.
  static std::unique_ptr<VideoReader> Open(const std::string& path, std::string* error);
  ~VideoReader();  // stops the thread at once and waits for it

  const ClipFacts& facts() const { return facts_; }

  // The next frame, valid until the next call. false at the end, with
  // *error empty when the whole clip was read, else saying why not.
  bool Next(VideoFrame* frame, std::string* error);

  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

 private:
  VideoReader();
  bool Start(const std::string& path, std::string* error);
  void RunDecoder();
  void RunConverter();
  bool Decode(AVPacket* packet);
  bool Deliver();
  bool Pack(AVFrame** frame);
  void Finish(const std::string& error);
  void EndDecoding(const std::string& error);

  ClipFacts facts_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  FilterChain chain_;
  int videoIndex_ = -1;

  FrameQueue decoded_;  // from the decoder to the converter
  FrameQueue ready_;    // from the converter to the caller
  AVFrame* current_ = nullptr;
  int64_t decodedFrames_ = 0;  // by the decoder
  int64_t delivered_ = 0;       // by the converter

  std::atomic<bool> stop_{false};
  std::thread decoderThread_, converterThread_;
  std::mutex endMutex_;
  std::string decodeError_;  // set by the decoder before its end marker
  std::string endError_;     // set by the converter before its end marker
};

}  // namespace narvolen::video
