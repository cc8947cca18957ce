/*
 * Sets up and tears down a linear FFmpeg filter graph that turns frames of one fixed shape into
 * what a textual description asks for. MakeFilterChain creates the two ends, parses the
 * description between them and configures the links; frames can go in at source and out at sink
 * only after that. The graph owns both ends, so freeing it is the whole cleanup, on failure as
 * well.
 */
#include "tool/video/filter_chain.h"

#include <cinttypes>
#include <cstdio>

namespace narvolen::video {
namespace {

bool Fail(FilterChain* chain, std::string* error, const std::string& step, int code) {
  *error = step + ": " + ErrorText(code);
  // Frees whatever was built so far, which is why the failure paths below need no cleanup of the
  // graph themselves.
  FreeFilterChain(chain);
  return false;
}

}  // namespace

bool MakeFilterChain(FilterChain* chain, const FrameShape& shape, const std::string& description,
                     std::string* error) {
  chain->graph = avfilter_graph_alloc();
  if (!chain->graph) return Fail(chain, error, "filters", AVERROR(ENOMEM));
  // The scaler's choice of the ffmpeg program, so that a clip converted here
  // and there looks the same.
  chain->graph->scale_sws_opts = av_strdup("flags=bicubic");
  char arguments[256];
  // An unknown ratio, 0/1, is passed on as square pixels, 1/1.
  AVRational aspect = shape.aspect.num > 0 ? shape.aspect : AVRational{1, 1};
  std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                shape.width, shape.height, static_cast<int>(shape.format), shape.timeBase.num, shape.timeBase.den,
                aspect.num, aspect.den);
  int code = avfilter_graph_create_filter(&chain->source, avfilter_get_by_name("buffer"), "in", arguments, nullptr,
                                          chain->graph);
  if (code < 0) return Fail(chain, error, "filter source", code);
  code = avfilter_graph_create_filter(&chain->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                      chain->graph);
  if (code < 0) return Fail(chain, error, "filter sink", code);

  // The description's unlabelled input is fed by "in", its output feeds "out".
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return Fail(chain, error, "filters", AVERROR(ENOMEM));
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = chain->source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = chain->sink;
  code = avfilter_graph_parse_ptr(chain->graph, description.c_str(), &inputs, &outputs, nullptr);
  // Parsing may leave unconsumed entries in either list, so both are freed whether it succeeded or
  // not.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (code < 0) return Fail(chain, error, "filters '" + description + "'", code);
  code = avfilter_graph_config(chain->graph, nullptr);
  if (code < 0) return Fail(chain, error, "filters '" + description + "'", code);
  return true;
}

// Works on a chain never built or already freed, since the graph pointer is null then.
void FreeFilterChain(FilterChain* chain) {
  avfilter_graph_free(&chain->graph);
  chain->source = nullptr;
  chain->sink = nullptr;
}

}  // namespace narvolen::video
