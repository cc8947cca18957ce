// FFmpeg's C headers, included once for the whole unit, and the few helpers
// every part of it uses to word FFmpeg's errors.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <string>

namespace narvolen::video {

// FFmpeg's words for an error code, with the last error line its libraries
// logged on this thread when that says more ("moov atom not found").
std::string ErrorText(int code);

// Routes FFmpeg's log into ErrorText's memory instead of standard error.
void QuietenLog();

// Forgets what this thread's libraries logged, before a step whose error
// should be worded by its own log lines only.
void ForgetLog();

}  // namespace narvolen::video
