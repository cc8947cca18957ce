#include "tool/video/video_writer.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>

namespace narvolen::video {

// Each container with the video codec people expect in it: H.264 wherever
// players take it, VP9 in WebM, GIF as GIF.
const Container kContainers[] = {
    {"mp4", "mp4", "libx264"},   {"mov", "mov", "libx264"}, {"mkv", "matroska", "libx264"},
    {"webm", "webm", "libvpx-vp9"}, {"gif", "gif", "gif"},   {nullptr, nullptr, nullptr},
};

const Container* ContainerFor(const std::string& ending) {
  for (const Container* c = kContainers; c->ending; ++c) {
    if (strcasecmp(ending.c_str(), c->ending) == 0) return c;
  }
  return nullptr;
}

namespace {

// Frames queued for the encoder: its own look-ahead holds many more, so a
// few keep it fed while the next are filled.
constexpr size_t kFramesQueued = 3;

// The workers that fill frames at once: a warp takes longer than the
// encoder spends on a frame of its own thread, so one worker would hold the
// encoder back, but every worker takes a core from the encoder's threads.
// The cores counted are those this process may run on (taskset, a
// container's cpuset).
int WorkerCount() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  return std::max(1, std::min(4, cores / 4));
}

int StopRequested(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

// The scale filter's name for the YUV matrix of a colour space, or nullptr
// for its default (BT.601, which it also reads an untagged clip with).
const char* MatrixName(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_BT470BG: return "bt470";
    case AVCOL_SPC_SMPTE170M: return "smpte170m";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_BT2020_NCL: return "bt2020";
    default: return nullptr;
  }
}

bool IsGif(const Container* container) { return std::strcmp(container->format, "gif") == 0; }

// libx264's 4:2:0 takes even sizes only; VP9 and GIF take any.
bool NeedsEvenSize(const Container* container) { return std::strcmp(container->encoder, "libx264") == 0; }

}  // namespace

VideoWriter::VideoWriter()
    : workers_(WorkerCount()),
      slots_(kFramesQueued + workers_ + 1),
      order_(kFramesQueued + workers_),
      work_(kFramesQueued + workers_),
      converted_(kFramesQueued) {}

VideoWriter::~VideoWriter() {
  stop_ = true;
  WakeEveryone();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  for (Slot& slot : slots_) {
    av_frame_free(&slot.frame);
    av_frame_free(&slot.job.source);
  }
  av_frame_free(&pending_);
  FreeFilterChain(&chain_);
  avcodec_free_context(&encoder_);
  if (output_ && !(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
  avformat_free_context(output_);
  av_packet_free(&soundPacket_);
  avformat_close_input(&sound_);
  av_buffer_pool_uninit(&pool_);
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, const WriterSettings& settings,
                                               const std::string& sourcePath, const ClipFacts& source,
                                               std::vector<std::string>* notes, std::string* error) {
  std::unique_ptr<VideoWriter> writer(new VideoWriter());
  if (!writer->Start(path, settings, sourcePath, source, notes, error)) return nullptr;
  return writer;
}

std::string VideoWriter::FilterDescription(const WriterSettings& settings, const ClipFacts& source) const {
  if (IsGif(settings.container)) return "split[a][b];[a]palettegen[p];[b][p]paletteuse";
  std::string description;
  if (NeedsEvenSize(settings.container) && (width_ % 2 || height_ % 2)) {
    description += "pad=ceil(iw/2)*2:ceil(ih/2)*2,";
  }
  // Back into YUV with the matrix and range the source came in.
  description += "scale=out_range=";
  description += source.range == AVCOL_RANGE_JPEG ? "full" : "limited";
  if (const char* matrix = MatrixName(source.matrix)) description += std::string(":out_color_matrix=") + matrix;
  return description + ",format=yuv420p";
}

bool VideoWriter::OpenEncoder(const WriterSettings& settings, const ClipFacts& source, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(settings.container->encoder);
  if (!codec) {
    *error = std::string("this FFmpeg has no ") + settings.container->encoder + " encoder";
    return false;
  }
  FrameShape shape;
  shape.width = width_;
  shape.height = height_;
  shape.format = AV_PIX_FMT_RGBA;
  shape.timeBase = source.timeBase;
  if (!MakeFilterChain(&chain_, shape, FilterDescription(settings, source), error)) return false;

  encoder_ = avcodec_alloc_context3(codec);
  if (!encoder_) {
    *error = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  encoder_->width = av_buffersink_get_w(chain_.sink);
  encoder_->height = av_buffersink_get_h(chain_.sink);
  encoder_->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(chain_.sink));
  encoder_->sample_aspect_ratio = {1, 1};
  encoder_->time_base = source.timeBase;
  if (source.frameRate.num > 0) encoder_->framerate = source.frameRate;
  if (!IsGif(settings.container)) {
    encoder_->color_range = source.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    encoder_->colorspace = source.matrix;
    encoder_->color_primaries = source.primaries;
    encoder_->color_trc = source.transfer;
  }
  encoder_->thread_count = 0;
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (settings.crf >= 0) {
    av_dict_set_int(&options, "crf", settings.crf, 0);
    // VP9 reads a CRF as a cap on quality unless the bit rate is left open.
    if (std::strcmp(codec->name, "libvpx-vp9") == 0) av_dict_set(&options, "b", "0", 0);
  }
  int code = avcodec_open2(encoder_, codec, &options);
  av_dict_free(&options);
  if (code < 0) {
    *error = std::string("cannot open the ") + codec->name + " encoder: " + ErrorText(code);
    return false;
  }
  stream_ = avformat_new_stream(output_, nullptr);
  if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
    *error = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  stream_->time_base = encoder_->time_base;
  if (source.frameRate.num > 0) stream_->avg_frame_rate = source.frameRate;
  return true;
}

// An output stream for each audio stream of the source that the container
// takes, read by a demuxer of its own.
bool VideoWriter::AddAudio(const std::string& sourcePath, const ClipFacts& source, std::vector<std::string>* notes,
                           std::string* error) {
  bool any = false;
  for (const AudioStream& audio : source.audio) {
    const char* codec = avcodec_get_name(audio.parameters->codec_id);
    if (avformat_query_codec(output_->oformat, audio.parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      notes->push_back(std::string("audio stream ") + std::to_string(audio.index) + " (" + codec + ") not kept: " +
                       output_->oformat->name + " does not take " + codec);
      continue;
    }
    any = true;
  }
  if (!any) return true;
  sound_ = avformat_alloc_context();
  soundPacket_ = av_packet_alloc();
  if (!sound_ || !soundPacket_) {
    *error = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  sound_->interrupt_callback = {StopRequested, &stop_};
  int code = avformat_open_input(&sound_, sourcePath.c_str(), nullptr, nullptr);
  if (code >= 0) code = avformat_find_stream_info(sound_, nullptr);
  if (code < 0) {
    *error = "reading its sound: " + ErrorText(code);
    return false;
  }
  soundMap_.assign(sound_->nb_streams, -1);
  for (unsigned i = 0; i < sound_->nb_streams; ++i) sound_->streams[i]->discard = AVDISCARD_ALL;
  for (const AudioStream& audio : source.audio) {
    if (avformat_query_codec(output_->oformat, audio.parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVStream* out = avformat_new_stream(output_, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, audio.parameters) < 0) {
      *error = ErrorText(AVERROR(ENOMEM));
      return false;
    }
    out->codecpar->codec_tag = 0;  // the output container's own tag
    out->time_base = audio.timeBase;
    AVStream* in = sound_->streams[audio.index];
    av_dict_copy(&out->metadata, in->metadata, 0);
    out->disposition = in->disposition;
    in->discard = AVDISCARD_DEFAULT;
    soundMap_[audio.index] = out->index;
    ++audioStreams_;
  }
  return true;
}

bool VideoWriter::Start(const std::string& path, const WriterSettings& settings, const std::string& sourcePath,
                        const ClipFacts& source, std::vector<std::string>* notes, std::string* error) {
  ForgetLog();
  width_ = source.width;
  height_ = source.height;
  int code = avformat_alloc_output_context2(&output_, nullptr, settings.container->format, path.c_str());
  if (code < 0) {
    *error = ErrorText(code);
    return false;
  }
  output_->interrupt_callback = {StopRequested, &stop_};
  if (!OpenEncoder(settings, source, error)) return false;
  if (IsGif(settings.container)) {
    if (!source.audio.empty()) notes->push_back("GIF has no sound: the clip's audio is not kept");
  } else if (!AddAudio(sourcePath, source, notes, error)) {
    return false;
  }
  code = avio_open2(&output_->pb, path.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback, nullptr);
  if (code < 0) {
    *error = ErrorText(code);
    return false;
  }
  code = avformat_write_header(output_, nullptr);
  if (code < 0) {
    *error = "cannot start the file: " + ErrorText(code);
    return false;
  }
  pool_ = av_buffer_pool_init(static_cast<size_t>(width_) * height_ * 4 + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
  if (!pool_) {
    *error = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  // The threads start with every signal blocked, so that the caller's
  // thread alone answers a stop.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  for (int worker = 0; worker < workers_; ++worker) threads_.emplace_back([this, worker] { RunWorker(worker); });
  threads_.emplace_back([this] { RunConverter(); });
  threads_.emplace_back([this] { RunEncoder(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void VideoWriter::Fail(const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!failed_) error_ = error;
    failed_ = true;
    ended_.notify_all();
  }
  failing_ = true;
  WakeEveryone();
}

// Nobody waits any more: not the caller, not a thread.
void VideoWriter::WakeEveryone() {
  order_.Stop();
  work_.Stop();
  converted_.Stop();
  std::lock_guard<std::mutex> lock(slotMutex_);
  slotFilled_.notify_all();
}

bool VideoWriter::Failed(std::string* error) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (failed_) *error = error_.empty() ? "stopped" : error_;
  return failed_;
}

uint8_t* VideoWriter::Buffer(std::string* error) {
  if (finished_) {
    *error = "the clip is finished";
    return nullptr;
  }
  if (pending_) return pending_->data[0];
  if (!order_.WaitForRoom()) {
    Failed(error);
    return nullptr;
  }
  AVFrame* frame = av_frame_alloc();
  AVBufferRef* buffer = frame ? av_buffer_pool_get(pool_) : nullptr;
  if (!buffer) {
    av_frame_free(&frame);
    *error = ErrorText(AVERROR(ENOMEM));
    return nullptr;
  }
  frame->buf[0] = buffer;
  frame->data[0] = buffer->data;
  frame->linesize[0] = width_ * 4;
  frame->width = width_;
  frame->height = height_;
  frame->format = AV_PIX_FMT_RGBA;
  frame->color_range = AVCOL_RANGE_JPEG;
  pending_ = frame;
  return frame->data[0];
}

bool VideoWriter::Submit(int64_t time, int64_t duration, std::string* error) {
  if (!pending_) {
    *error = "no frame to submit: take one with buffer() first";
    return false;
  }
  AVFrame* frame = pending_;
  pending_ = nullptr;
  return Enqueue(frame, FillJob(), time, duration, error);
}

bool VideoWriter::Queue(const FillJob& job, const Filler& filler, int64_t time, int64_t duration,
                        std::string* error) {
  AVFrame* source = job.source;
  if (!filler_) filler_ = filler;
  uint8_t* destination = Buffer(error);
  if (!destination) {
    av_frame_free(&source);
    return false;
  }
  AVFrame* frame = pending_;
  pending_ = nullptr;
  return Enqueue(frame, job, time, duration, error);
}

// Puts the frame in the next slot, behind the others; a worker fills it
// first when the job has a source.
bool VideoWriter::Enqueue(AVFrame* frame, const FillJob& job, int64_t time, int64_t duration, std::string* error) {
  frame->pts = time;
  frame->pkt_duration = duration;
  const int index = nextSlot_;
  nextSlot_ = (nextSlot_ + 1) % static_cast<int>(slots_.size());
  {
    // The ring has one slot more than the order queue holds: this one is
    // neither queued nor being converted.
    std::lock_guard<std::mutex> lock(slotMutex_);
    Slot& slot = slots_[index];
    slot.frame = frame;
    slot.job = job;
    slot.filled = job.source == nullptr;
    slot.error.clear();
  }
  if (!order_.Push(index) || (job.source && !work_.Push(index))) {
    Failed(error);
    return false;
  }
  return true;
}

int VideoWriter::Finish(double seconds, std::string* error) {
  if (!finished_) {
    finished_ = true;
    av_frame_free(&pending_);
    order_.Push(-1);  // the end
  }
  {
    std::unique_lock<std::mutex> lock(errorMutex_);
    auto over = [&] { return failed_ || done_; };
    if (seconds < 0) {
      ended_.wait(lock, over);
    } else if (!ended_.wait_for(lock, std::chrono::duration<double>(seconds), over)) {
      return 0;
    }
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  return Failed(error) ? -1 : 1;
}

void VideoWriter::RunWorker(int worker) {
  try {
    int index = 0;
    while (work_.Pop(&index)) {
      Slot& slot = slots_[index];
      std::string error;
      bool ok = filler_(worker, slot.job, slot.frame->data[0], &error);
      std::lock_guard<std::mutex> lock(slotMutex_);
      av_frame_free(&slot.job.source);
      slot.error = ok ? "" : (error.empty() ? "filling a frame failed" : error);
      slot.filled = true;
      slotFilled_.notify_all();
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// Waits until slot `index` is filled; false when it failed or the writer
// stops.
bool VideoWriter::WaitFilled(int index) {
  std::string error;
  {
    std::unique_lock<std::mutex> lock(slotMutex_);
    slotFilled_.wait(lock, [&] { return stop_ || slots_[index].filled || failing_; });
    if (!slots_[index].filled) return false;
    error = slots_[index].error;
  }
  if (error.empty()) return true;
  Fail(error);
  return false;
}

void VideoWriter::RunConverter() {
  try {
    int index = 0;
    for (;;) {
      if (!order_.Pop(&index)) return;  // stopped
      if (index < 0) break;  // every slot before it is filled: the workers are done
      if (!WaitFilled(index)) return;
      AVFrame* frame = slots_[index].frame;
      slots_[index].frame = nullptr;
      int code = av_buffersrc_add_frame(chain_.source, frame);  // takes its buffer
      av_frame_free(&frame);
      if (code < 0) return Fail("converting a frame: " + ErrorText(code));
      if (!Drain()) return;
    }
    work_.Stop();
    int code = av_buffersrc_add_frame(chain_.source, nullptr);
    if (code < 0) return Fail("converting the last frames: " + ErrorText(code));
    if (!Drain()) return;
    converted_.Push(nullptr);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

void VideoWriter::RunEncoder() {
  try {
    for (;;) {
      AVFrame* frame = nullptr;
      if (!converted_.Pop(&frame)) return;  // stopped
      if (!frame) break;
      bool ok = Encode(frame);
      av_frame_free(&frame);
      if (!ok) return;
    }
    if (!Encode(nullptr) || !CopyAudio(INFINITY)) return;
    int code = av_write_trailer(output_);
    if (code >= 0) code = avio_closep(&output_->pb);
    // Whoever gave the path flushes it: the tool's save target does, before
    // its rename, and a device written in place has nothing to flush.
    if (code < 0) return Fail("finishing the file: " + ErrorText(code));
    std::lock_guard<std::mutex> lock(errorMutex_);
    done_ = true;
    ended_.notify_all();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// Hands every frame the filters have ready to the encoder.
bool VideoWriter::Drain() {
  AVFrame* frame = av_frame_alloc();
  if (!frame) {
    Fail(ErrorText(AVERROR(ENOMEM)));
    return false;
  }
  for (;;) {
    int code = av_buffersink_get_frame(chain_.sink, frame);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) {
      av_frame_free(&frame);
      Fail("converting a frame: " + ErrorText(code));
      return false;
    }
    frame->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses
    if (!converted_.Push(frame)) return false;  // stopped; the queue has freed it
    frame = av_frame_alloc();
    if (!frame) {
      Fail(ErrorText(AVERROR(ENOMEM)));
      return false;
    }
  }
  av_frame_free(&frame);
  return true;
}

// Sends one frame (nullptr: the end) and writes the packets that come out,
// with the sound that goes with them.
bool VideoWriter::Encode(AVFrame* frame) {
  int code = avcodec_send_frame(encoder_, frame);
  if (code < 0) {
    Fail("encoding: " + ErrorText(code));
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    Fail(ErrorText(AVERROR(ENOMEM)));
    return false;
  }
  // A stop ends the encoder between two packets, even while it empties
  // its look-ahead at the end.
  while (!stop_) {
    code = avcodec_receive_packet(encoder_, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) {
      av_packet_free(&packet);
      Fail("encoding: " + ErrorText(code));
      return false;
    }
    av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
    packet->stream_index = stream_->index;
    double seconds = packet->dts != AV_NOPTS_VALUE ? packet->dts * av_q2d(stream_->time_base) : 0;
    code = av_interleaved_write_frame(output_, packet);  // takes the packet's data
    if (code < 0) {
      av_packet_free(&packet);
      Fail("writing: " + ErrorText(code));
      return false;
    }
    // The sound a little ahead of the pictures, so the muxer interleaves
    // them without holding much of either.
    if (!CopyAudio(seconds + 1)) {
      av_packet_free(&packet);
      return false;
    }
  }
  av_packet_free(&packet);
  return !stop_;
}

// Writes the source's audio packets up to `until` seconds.
bool VideoWriter::CopyAudio(double until) {
  if (!sound_) return true;
  for (;;) {
    if (!soundPacket_->data && !soundPacket_->side_data_elems) {
      int code = av_read_frame(sound_, soundPacket_);
      if (code == AVERROR_EOF) {
        avformat_close_input(&sound_);
        return true;
      }
      if (code < 0) {
        Fail("reading its sound: " + ErrorText(code));
        return false;
      }
      if (soundMap_[soundPacket_->stream_index] < 0) {
        av_packet_unref(soundPacket_);
        continue;
      }
    }
    const AVStream* in = sound_->streams[soundPacket_->stream_index];
    int64_t time = soundPacket_->dts != AV_NOPTS_VALUE ? soundPacket_->dts : soundPacket_->pts;
    if (time != AV_NOPTS_VALUE && time * av_q2d(in->time_base) > until) return true;
    AVStream* out = output_->streams[soundMap_[soundPacket_->stream_index]];
    av_packet_rescale_ts(soundPacket_, in->time_base, out->time_base);
    soundPacket_->stream_index = out->index;
    soundPacket_->pos = -1;
    int code = av_interleaved_write_frame(output_, soundPacket_);  // and unreferences it
    av_packet_unref(soundPacket_);
    if (code < 0) {
      Fail("writing its sound: " + ErrorText(code));
      return false;
    }
  }
}

}  // namespace narvolen::video
