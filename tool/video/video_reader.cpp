/*
 * Opens a clip, checks its whole length, then hands out its pictures as upright, tightly packed
 * RGBA frames. Start probes the streams and has Survey count the frames and refuse a truncated
 * file before two threads begin. RunDecoder fills decoded_; RunConverter empties it through the
 * filter chain into ready_, which Next reads on the caller's thread. A null frame marks the end in
 * each queue, and the error text that goes with it is stored under endMutex_ beforehand.
 */
#include "tool/video/video_reader.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace narvolen::video {
namespace {

// Frames decoded ahead of the caller: enough to keep the decoder busy while
// the caller warps, few enough that a 4K clip holds a few dozen megabytes.
constexpr size_t kFramesAhead = 4;

// FFmpeg calls this during blocking reads; 1 makes the read give up, so a stop need not wait for
// slow input.
int StopRequested(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

// The clockwise turn that shows the picture upright, from the stream's
// display matrix, as the ffmpeg program applies it; 0 for an angle that is
// no quarter turn.
int TurnOf(const AVStream* stream) {
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(theta)) return 0;
  // Wraps the angle into one turn: -90 becomes 270, since floor(-0.25 + 0.0025) is -1. The 0.9
  // degree of slack keeps a slightly negative angle such as -0.5 near 0 instead of moving it to
  // 359.5.
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  for (int turn : {90, 180, 270}) {
    if (std::fabs(theta - turn) < 1) return turn;
  }
  return 0;
}

const char* TurnFilter(int turn) {
  switch (turn) {
    case 90: return "transpose=clock,";
    case 180: return "hflip,vflip,";
    case 270: return "transpose=cclock,";
    default: return "";
  }
}

// "HH:MM:SS.fraction", as the Matroska muxer tags each stream's duration.
double TaggedSeconds(const AVStream* stream) {
  // A tag of "00:01:02.500" gives 62.5. No tag, or one of another form, gives 0, which Survey
  // takes as no stated length.
  const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (!tag || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return 0;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

bool UsableVideo(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The context is allocated by hand so that the stop flag already governs the opening itself. If
// only the stream probe fails, *format stays open and the caller has to close it.
int OpenFormat(AVFormatContext** format, const std::string& path, std::atomic<bool>* stop) {
  *format = avformat_alloc_context();
  if (!*format) return AVERROR(ENOMEM);
  (*format)->interrupt_callback = {StopRequested, stop};
  int code = avformat_open_input(format, path.c_str(), nullptr, nullptr);  // frees *format on failure
  if (code < 0) return code;
  return avformat_find_stream_info(*format, nullptr);
}

// Counts the pictures of stream `index` by reading every packet once (the
// demuxer alone, quick beside decoding), and finds the first and last
// presentation time. A file that ends before its own index or stated
// length does is refused here.
bool Survey(const std::string& path, int index, ClipFacts* facts, std::atomic<bool>* stop, std::string* error) {
  AVFormatContext* format = nullptr;
  int code = OpenFormat(&format, path, stop);
  AVPacket* packet = av_packet_alloc();
  if (code >= 0 && !packet) code = AVERROR(ENOMEM);
  int64_t first = INT64_MAX, last = INT64_MIN, lastDuration = 0;
  while (code >= 0) {
    code = av_read_frame(format, packet);
    if (code < 0) break;
    // A packet flagged for discard yields no picture; counting it would make RunConverter miss a
    // frame at the end.
    if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      ++facts->frames;
      if (time != AV_NOPTS_VALUE) {
        first = std::min(first, time);
        // Packets come in decoding order, so the picture shown last need not be read last; its
        // duration is kept along with its time.
        if (time >= last) lastDuration = packet->duration;
        last = std::max(last, time);
      }
    }
    av_packet_unref(packet);
  }
  bool ok = code == AVERROR_EOF;
  if (!ok) {
    *error = facts->frames > 0 ? "damaged after " + std::to_string(facts->frames) + " frames: " + ErrorText(code)
                               : ErrorText(code);
  }
  if (ok) {
    const AVStream* stream = format->streams[index];
    facts->firstTime = first == INT64_MAX ? 0 : first;
    facts->lastTime = last == INT64_MIN ? 0 : last;
    double unit = av_q2d(facts->timeBase);
    // The last picture's duration is added: times 0, 40 and 80 ms of 40 ms each play for 120 ms,
    // not 80.
    double played = (facts->lastTime - facts->firstTime + lastDuration) * unit;
    double stated = stream->duration != AV_NOPTS_VALUE ? stream->duration * unit : TaggedSeconds(stream);
    // Two frames and 0.05 s of difference are tolerated below. At 25 frames a second that is 0.13
    // s: a clip playing 10.00 s may state 10.10 s, but 10.20 s is refused. Without a known rate
    // 0.1 s stands for one frame, which allows 0.25 s.
    double frameSeconds = facts->frameRate.num > 0 ? 1 / av_q2d(facts->frameRate) : 0.1;
    if (facts->frames == 0) {
      ok = false;
      *error = "its video stream holds no frames";
    } else if (stream->nb_frames > facts->frames || stated > played + 2 * frameSeconds + 0.05) {
      ok = false;
      char text[160];
      std::snprintf(text, sizeof text, "truncated: %lld frames (%.2f s) of the %.2f s it says it holds",
                    static_cast<long long>(facts->frames), played, stated);
      *error = text;
    }
    facts->seconds = stated > 0 ? stated : played;
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return ok;
}

}  // namespace

VideoReader::VideoReader() : decoded_(kFramesAhead), ready_(kFramesAhead) {}

// The flag interrupts a blocked read and the two stops wake threads waiting on a queue, so the
// joins can return. What the threads use may be freed only after that. Start leaves its cleanup to
// this too, so it must cope with threads never started and pointers still null.
VideoReader::~VideoReader() {
  stop_ = true;
  decoded_.Stop();
  ready_.Stop();
  if (decoderThread_.joinable()) decoderThread_.join();
  if (converterThread_.joinable()) converterThread_.join();
  av_frame_free(&current_);
  FreeFilterChain(&chain_);
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
  for (AudioStream& stream : facts_.audio) avcodec_parameters_free(&stream.parameters);
}

std::unique_ptr<VideoReader> VideoReader::Open(const std::string& path, std::string* error) {
  std::unique_ptr<VideoReader> reader(new VideoReader());
  if (!reader->Start(path, error)) return nullptr;
  return reader;
}

bool VideoReader::Start(const std::string& path, std::string* error) {
  // ErrorText prefers the thread's last logged line, so one left by an earlier clip must go first.
  ForgetLog();
  int code = OpenFormat(&format_, path, &stop_);
  if (code == AVERROR(ENOENT) || code == AVERROR(EACCES) || code == AVERROR(EISDIR)) {
    *error = ErrorText(code);
    return false;
  }
  if (code < 0) {
    *error = "not a video FFmpeg can read (" + ErrorText(code) + ")";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (videoIndex_ < 0 && UsableVideo(format_->streams[i])) videoIndex_ = static_cast<int>(i);
  }
  if (videoIndex_ < 0) {
    *error = "no video stream";
    return false;
  }
  AVStream* stream = format_->streams[videoIndex_];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    *error = std::string("no decoder for its video (") + avcodec_get_name(stream->codecpar->codec_id) + ")";
    return false;
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) {
    *error = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  avcodec_parameters_to_context(decoder_, stream->codecpar);
  decoder_->pkt_timebase = stream->time_base;
  decoder_->thread_count = 0;  // as many as the machine has
  code = avcodec_open2(decoder_, codec, nullptr);
  if (code < 0) {
    *error = "cannot decode its video: " + ErrorText(code);
    return false;
  }

  ClipFacts& facts = facts_;
  facts.timeBase = stream->time_base;
  facts.frameRate = av_guess_frame_rate(format_, stream, nullptr);
  facts.codec = codec->name;
  facts.range = stream->codecpar->color_range;
  facts.matrix = stream->codecpar->color_space;
  facts.primaries = stream->codecpar->color_primaries;
  facts.transfer = stream->codecpar->color_trc;
  facts.turn = TurnOf(stream);
  // The facts describe the picture after the turn: 1920x1080 with a turn of 90 is reported as
  // 1080x1920.
  bool sideways = facts.turn == 90 || facts.turn == 270;
  facts.width = sideways ? decoder_->height : decoder_->width;
  facts.height = sideways ? decoder_->width : decoder_->height;
  if (facts.width <= 0 || facts.height <= 0) {
    *error = "its video has no frame size";
    return false;
  }
  // Survey needs timeBase and frameRate, filled in above. It opens the file a second time, so
  // format_ keeps its place at the start for the decoder thread.
  if (!Survey(path, videoIndex_, &facts, &stop_, error)) return false;

  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* other = format_->streams[i];
    if (other->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AudioStream audio;
    audio.index = static_cast<int>(i);
    audio.timeBase = other->time_base;
    audio.parameters = avcodec_parameters_alloc();
    if (!audio.parameters || avcodec_parameters_copy(audio.parameters, other->codecpar) < 0) {
      // These parameters are not yet in facts_.audio, so the destructor would not free them.
      avcodec_parameters_free(&audio.parameters);
      *error = ErrorText(AVERROR(ENOMEM));
      return false;
    }
    facts.audio.push_back(audio);
  }
  // The reader decodes the picture alone: a writer reads the sound itself.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != videoIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  }

  FrameShape shape;
  shape.width = decoder_->width;
  shape.height = decoder_->height;
  shape.format = decoder_->pix_fmt;
  shape.timeBase = stream->time_base;
  shape.aspect = decoder_->sample_aspect_ratio;
  std::string description = std::string(TurnFilter(facts.turn)) + "format=rgba";
  if (!MakeFilterChain(&chain_, shape, description, error)) return false;

  // The threads start with every signal blocked, so that the caller's
  // thread alone answers a stop.
  sigset_t all, before;
  // New threads inherit the mask of the thread that makes them; the caller's own mask is put back
  // right after.
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  // From here on format_ and decoder_ are used by one thread and chain_ by the other, without a
  // lock.
  decoderThread_ = std::thread([this] { RunDecoder(); });
  converterThread_ = std::thread([this] { RunConverter(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

// The converter's end: the caller reads `error` (empty: the whole clip)
// after the last frame, and the decoder stops if it is still going.
void VideoReader::Finish(const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    endError_ = error;
  }
  // Wakes a decoder waiting for room in decoded_; its Push then fails and ends it.
  decoded_.Stop();
  // Queued behind the frames already converted, so the caller gets those before it sees the error.
  ready_.Push(nullptr);
}

// The decoder's end, passed to the converter behind the last frame.
void VideoReader::EndDecoding(const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    decodeError_ = error;
  }
  // The text is stored before this marker is queued, so the converter finds it on popping the
  // null.
  decoded_.Push(nullptr);
}

void VideoReader::RunDecoder() {
  try {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return EndDecoding(ErrorText(AVERROR(ENOMEM)));
    bool going = true;
    while (going && !stop_) {
      int code = av_read_frame(format_, packet);
      if (code == AVERROR_EOF) break;
      if (code < 0) {
        av_packet_free(&packet);
        // After a stop the failed read is taken for the interrupt at work, not for damage.
        if (stop_) return;
        return EndDecoding("damaged after " + std::to_string(decodedFrames_) + " frames: " + ErrorText(code));
      }
      if (packet->stream_index == videoIndex_) going = Decode(packet);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!going || stop_) return;  // Decode has said why, or the owner stops
    // Decoders hold pictures back for reordering and threading; the null packet brings them out.
    if (!Decode(nullptr)) return;
    EndDecoding("");
  } catch (const std::exception& e) {
    // Without an end marker the converter, and then the caller, would go on waiting.
    EndDecoding(e.what());
  }
}

// Sends one packet (nullptr: the end) and hands on the pictures it gives.
bool VideoReader::Decode(AVPacket* packet) {
  // Each successful call drains the decoder before it returns, so there is room for the next
  // packet.
  int code = avcodec_send_packet(decoder_, packet);
  if (code < 0 && code != AVERROR_EOF) {
    EndDecoding("damaged at frame " + std::to_string(decodedFrames_ + 1) + ": " + ErrorText(code));
    return false;
  }
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
      EndDecoding(ErrorText(AVERROR(ENOMEM)));
      return false;
    }
    code = avcodec_receive_frame(decoder_, frame);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
      av_frame_free(&frame);
      return true;
    }
    if (code < 0) {
      av_frame_free(&frame);
      EndDecoding("damaged at frame " + std::to_string(decodedFrames_ + 1) + ": " + ErrorText(code));
      return false;
    }
    // The filter chain and the size in the facts are fixed at opening, so a frame of another shape
    // cannot be passed on.
    if (frame->width != decoder_->width || frame->height != decoder_->height || frame->format != decoder_->pix_fmt) {
      char text[128];
      std::snprintf(text, sizeof text, "its frame size changes at frame %lld (to %d x %d)",
                    static_cast<long long>(decodedFrames_ + 1), frame->width, frame->height);
      av_frame_free(&frame);
      EndDecoding(text);
      return false;
    }
    // The filters and Next go by pts; the best-effort value fills in where the stream gave none.
    frame->pts = frame->best_effort_timestamp;
    ++decodedFrames_;
    if (!decoded_.Push(frame)) return false;  // stopped
  }
}

void VideoReader::RunConverter() {
  try {
    for (;;) {
      AVFrame* frame = nullptr;
      if (!decoded_.Pop(&frame)) return;  // stopped
      if (!frame) break;
      int code = av_buffersrc_add_frame(chain_.source, frame);  // takes the frame's buffers
      av_frame_free(&frame);
      if (code < 0) return Finish("converting frame " + std::to_string(delivered_ + 1) + ": " + ErrorText(code));
      if (!Deliver()) return;
    }
    std::string error;
    {
      std::lock_guard<std::mutex> lock(endMutex_);
      error = decodeError_;
    }
    if (!error.empty()) return Finish(error);
    const int code = av_buffersrc_add_frame(chain_.source, nullptr);  // the end, to flush the chain
    if (code < 0) return Finish("converting the last frames: " + ErrorText(code));
    if (!Deliver()) return;
    // Catches frames the decoder dropped without an error: 250 counted by Survey and 248 delivered
    // is reported as damage. More than the count is accepted.
    if (delivered_ < facts_.frames) {
      return Finish("damaged: " + std::to_string(delivered_) + " of its " + std::to_string(facts_.frames) +
                    " frames could be decoded");
    }
    Finish("");
  } catch (const std::exception& e) {
    Finish(e.what());
  }
}

// The frame with its rows packed, as Narvolen takes them: the filters may
// pad each row.
bool VideoReader::Pack(AVFrame** frame) {
  const int row = facts_.width * 4;
  if ((*frame)->linesize[0] == row) return true;
  AVFrame* packed = av_frame_alloc();
  if (!packed) return false;
  packed->width = (*frame)->width;
  packed->height = (*frame)->height;
  packed->format = (*frame)->format;
  // Alignment 1 asks for rows without padding. The properties are copied too, because Next reads
  // the time and duration from the frame. On failure *frame is left as it was, for Deliver to
  // free.
  if (av_frame_get_buffer(packed, 1) < 0 || av_frame_copy(packed, *frame) < 0 ||
      av_frame_copy_props(packed, *frame) < 0) {
    av_frame_free(&packed);
    return false;
  }
  av_frame_free(frame);
  *frame = packed;
  return true;
}

// Hands on every RGBA frame the filters have made.
bool VideoReader::Deliver() {
  for (;;) {
    AVFrame* converted = av_frame_alloc();
    if (!converted) {
      Finish(ErrorText(AVERROR(ENOMEM)));
      return false;
    }
    int code = av_buffersink_get_frame(chain_.sink, converted);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
      av_frame_free(&converted);
      return true;
    }
    if (code < 0 || !Pack(&converted)) {
      av_frame_free(&converted);
      Finish("converting frame " + std::to_string(delivered_ + 1) + ": " + ErrorText(code < 0 ? code : AVERROR(ENOMEM)));
      return false;
    }
    ++delivered_;
    if (!ready_.Push(converted)) return false;  // stopped
  }
}

bool VideoReader::Next(VideoFrame* frame, std::string* error) {
  // The previous frame's pixels end here unless another reference holds them, as Warp's
  // av_frame_clone does.
  av_frame_free(&current_);
  error->clear();
  AVFrame* next = nullptr;
  if (!ready_.Pop(&next)) return false;
  if (!next) {
    std::lock_guard<std::mutex> lock(endMutex_);
    *error = endError_;
    // This does not wait for room: the converter pushes nothing after its marker, so the queue is
    // empty here.
    ready_.Push(nullptr);  // every later call ends too
    return false;
  }
  current_ = next;
  frame->pixels = current_->data[0];
  frame->frame = current_;
  frame->time = current_->pts;
  frame->duration = current_->pkt_duration;
  return true;
}

}  // namespace narvolen::video
