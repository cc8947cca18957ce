// One chain of FFmpeg's filters, frames in at one end and out at the other:
// the pixel-format conversions, the turn a phone recorded and the GIF
// palette are all FFmpeg's own filters.
#pragma once

#include "tool/video/ffmpeg.h"

#include <string>

namespace narvolen::video {

struct FrameShape {
  int width = 0, height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational timeBase{1, 1};
  AVRational aspect{0, 1};  // pixel aspect ratio; 0/1 when unknown
};

struct FilterChain {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Builds buffer -> `description` (filtergraph syntax, one input and one
// output) -> buffersink for frames of `shape`. false and *error on failure,
// with nothing left to free.
bool MakeFilterChain(FilterChain* chain, const FrameShape& shape, const std::string& description,
                     std::string* error);

void FreeFilterChain(FilterChain* chain);

}  // namespace narvolen::video
