#include "tool/video/ffmpeg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace narvolen::video {
namespace {

// The last error line of this thread: each decoder, encoder and demuxer
// runs its own thread, so a line is worded in the thread whose step failed.
thread_local char lastLine[256];

void KeepErrors(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[sizeof lastLine];
  std::vsnprintf(line, sizeof line, format, arguments);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '.')) line[--length] = '\0';
  if (length == 0) return;
  (void)context;
  std::memcpy(lastLine, line, length + 1);
}

}  // namespace

std::string ErrorText(int code) {
  char words[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, words, sizeof words);
  std::string text = words;
  // A missing or unreadable file is said best by the system's own words.
  if (lastLine[0] != '\0' && code != AVERROR(ENOENT) && code != AVERROR(EACCES)) text = lastLine;
  return text;
}

void QuietenLog() { av_log_set_callback(KeepErrors); }

void ForgetLog() { lastLine[0] = '\0'; }

}  // namespace narvolen::video
