// narvolen_warp.video: the Lua face of the tool's clip reader and writer.
//
//   video.open(path)                 -> reader | nil, "path: reason"
//   reader:facts()                   -> { width, height, frames, ... }
//   reader:read()                    -> pixels, time, duration | false | nil, "path: reason"
//   reader:pixels()                  -> the current frame's bytes, as a string
//   video.create(path, ending, reader[, crf])
//                                    -> writer, notes, audio streams kept | nil, "path: reason"
//   writer:buffer()                  -> pixels | nil, "path: reason"
//   writer:submit(time, duration)    -> true | nil, "path: reason"
//   writer:warp(f, reader, fit, amount, time, duration)
//                                    -> true | nil, "path: reason"
//   writer:finish([seconds])         -> true | false (not yet) | nil, "path: reason"
//   reader:close(), writer:close()   end their threads at once
//
// Pixels are light userdata of width * height RGBA words, for Narvolen's
// functions. Decoding and encoding run in the reader's and the writer's own
// threads; every call here runs on the caller's and waits for them only
// when they are behind. writer:warp has one of the writer's workers call f
// (Narvolen.PolarConversion or PolarInversion) on the reader's current
// frame, as f(pixels, destination, width, height, fit, amount): each worker
// calls it in a Lua state of its own, so several frames are warped at once
// while the caller reads the next. No C++ exception leaves this file, and
// nothing with a destructor is alive when a call raises.
#include "compat/lua_compat.h"
#include "tool/video/video_reader.h"
#include "tool/video/video_writer.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace narvolen::video {
namespace {

constexpr const char* kReaderType = "narvolen_warp.video.reader";
constexpr const char* kWriterType = "narvolen_warp.video.writer";

struct ReaderBox {
  VideoReader* reader;
  std::string* path;
  VideoFrame frame;
  bool hasFrame;
};

struct WriterBox {
  VideoWriter* writer;
  std::string* path;
  std::vector<std::string>* notes;
  std::vector<lua_State*>* states;  // one for each worker, made at the first warp
  lua_CFunction warp;
  int width, height;
};

// "path: reason", in a block that needs no destructor.
struct Message {
  char text[600];
};

Message Say(const std::string* path, const std::string& reason) {
  Message message;
  std::snprintf(message.text, sizeof message.text, "%s: %s", path ? path->c_str() : "?", reason.c_str());
  return message;
}

int Refuse(lua_State* L, const Message& message) {
  lua_pushnil(L);
  lua_pushstring(L, message.text);
  return 2;
}

ReaderBox* CheckReader(lua_State* L, int index) {
  auto* box = static_cast<ReaderBox*>(luaL_checkudata(L, index, kReaderType));
  if (!box->reader) luaL_argerror(L, index, "the reader is closed");
  return box;
}

WriterBox* CheckWriter(lua_State* L, int index) {
  auto* box = static_cast<WriterBox*>(luaL_checkudata(L, index, kWriterType));
  if (!box->writer) luaL_argerror(L, index, "the writer is closed");
  return box;
}

void CloseReader(ReaderBox* box) {
  delete box->reader;
  delete box->path;
  box->reader = nullptr;
  box->path = nullptr;
  box->hasFrame = false;
}

void CloseWriter(WriterBox* box) {
  delete box->writer;  // its workers stop before their states close
  if (box->states) {
    for (lua_State* state : *box->states) lua_close(state);
  }
  delete box->states;
  delete box->path;
  delete box->notes;
  box->writer = nullptr;
  box->states = nullptr;
  box->path = nullptr;
  box->notes = nullptr;
}

int ReaderGc(lua_State* L) {
  CloseReader(static_cast<ReaderBox*>(luaL_checkudata(L, 1, kReaderType)));
  return 0;
}

int WriterGc(lua_State* L) {
  CloseWriter(static_cast<WriterBox*>(luaL_checkudata(L, 1, kWriterType)));
  return 0;
}

// Fills box with the reader of path; a Message on failure.
bool OpenReader(ReaderBox* box, const char* path, Message* message) {
  try {
    box->path = new std::string(path);
    std::string error;
    box->reader = VideoReader::Open(path, &error).release();
    if (!box->reader) *message = Say(box->path, error);
  } catch (const std::exception& e) {
    *message = Say(box->path, e.what());
  }
  return box->reader != nullptr;
}

int Open(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  auto* box = static_cast<ReaderBox*>(lua_newuserdata(L, sizeof(ReaderBox)));
  *box = ReaderBox{nullptr, nullptr, VideoFrame{}, false};
  luaL_getmetatable(L, kReaderType);
  lua_setmetatable(L, -2);
  Message message;
  if (!OpenReader(box, path, &message)) {
    CloseReader(box);
    return Refuse(L, message);
  }
  return 1;
}

// A count, a size or a time in ticks as an integer where lua_Integer holds
// it (5.3 and later print 320 rather than 320.0, and string.format's %d
// takes it; a 32-bit build's lua_Integer does not hold a 90 kHz clock's
// ticks); anything else as a number.
void PushNumber(lua_State* L, double value) {
  const double largest = sizeof(lua_Integer) >= 8 ? 9007199254740992.0 : 2147483647.0;
  if (value == std::floor(value) && std::fabs(value) <= largest) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
  } else {
    lua_pushnumber(L, value);
  }
}

void SetNumber(lua_State* L, const char* key, double value) {
  PushNumber(L, value);
  lua_setfield(L, -2, key);
}

int Facts(lua_State* L) {
  const ClipFacts& facts = CheckReader(L, 1)->reader->facts();
  lua_newtable(L);
  SetNumber(L, "width", facts.width);
  SetNumber(L, "height", facts.height);
  SetNumber(L, "frames", static_cast<double>(facts.frames));
  SetNumber(L, "turn", facts.turn);
  SetNumber(L, "first", static_cast<double>(facts.firstTime));
  SetNumber(L, "last", static_cast<double>(facts.lastTime));
  SetNumber(L, "unit", av_q2d(facts.timeBase));  // seconds per tick of every time
  SetNumber(L, "seconds", facts.seconds);
  if (facts.frameRate.num > 0) SetNumber(L, "rate", av_q2d(facts.frameRate));
  SetNumber(L, "audio", static_cast<double>(facts.audio.size()));
  lua_pushstring(L, facts.codec.c_str());
  lua_setfield(L, -2, "codec");
  return 1;
}

int Read(lua_State* L) {
  ReaderBox* box = CheckReader(L, 1);
  Message message;
  bool got = false, failed = false;
  try {
    std::string error;
    got = box->reader->Next(&box->frame, &error);
    failed = !got && !error.empty();
    if (failed) message = Say(box->path, error);
  } catch (const std::exception& e) {
    failed = true;
    message = Say(box->path, e.what());
  }
  box->hasFrame = got;
  if (failed) return Refuse(L, message);
  if (!got) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushlightuserdata(L, const_cast<uint8_t*>(box->frame.pixels));
  PushNumber(L, static_cast<double>(box->frame.time));
  PushNumber(L, static_cast<double>(box->frame.duration));
  return 3;
}

int Pixels(lua_State* L) {
  ReaderBox* box = CheckReader(L, 1);
  if (!box->hasFrame) return luaL_argerror(L, 1, "no current frame: read() first");
  const ClipFacts& facts = box->reader->facts();
  lua_pushlstring(L, reinterpret_cast<const char*>(box->frame.pixels), static_cast<size_t>(facts.width) * facts.height * 4);
  return 1;
}

int ReaderClose(lua_State* L) {
  CloseReader(static_cast<ReaderBox*>(luaL_checkudata(L, 1, kReaderType)));
  return 0;
}

bool OpenWriter(WriterBox* box, const char* path, const Container* container, const ReaderBox* source, int crf,
                Message* message) {
  try {
    box->path = new std::string(path);
    box->notes = new std::vector<std::string>();
    WriterSettings settings;
    settings.container = container;
    settings.crf = crf;
    std::string error;
    box->writer =
        VideoWriter::Open(path, settings, *source->path, source->reader->facts(), box->notes, &error).release();
    if (!box->writer) *message = Say(box->path, error);
  } catch (const std::exception& e) {
    *message = Say(box->path, e.what());
  }
  return box->writer != nullptr;
}

int Create(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* ending = luaL_checkstring(L, 2);
  ReaderBox* source = CheckReader(L, 3);
  int crf = -1;
  if (!lua_isnoneornil(L, 4)) {
    lua_Number value = luaL_checknumber(L, 4);
    if (!(value >= 0 && value <= 63) || value != static_cast<int>(value)) {
      return luaL_argerror(L, 4, "crf must be a whole number from 0 to 63");
    }
    crf = static_cast<int>(value);
  }
  const Container* container = ContainerFor(ending);
  if (!container) return luaL_argerror(L, 2, "not an ending of a container this tool writes");
  auto* box = static_cast<WriterBox*>(lua_newuserdata(L, sizeof(WriterBox)));
  *box = WriterBox{nullptr, nullptr, nullptr, nullptr, nullptr, source->reader->facts().width,
                   source->reader->facts().height};
  luaL_getmetatable(L, kWriterType);
  lua_setmetatable(L, -2);
  Message message;
  if (!OpenWriter(box, path, container, source, crf, &message)) {
    CloseWriter(box);
    return Refuse(L, message);
  }
  lua_newtable(L);
  for (size_t i = 0; i < box->notes->size(); ++i) {
    lua_pushstring(L, (*box->notes)[i].c_str());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  PushNumber(L, box->writer->AudioStreams());
  return 3;
}

int Buffer(lua_State* L) {
  WriterBox* box = CheckWriter(L, 1);
  Message message;
  uint8_t* pixels = nullptr;
  try {
    std::string error;
    pixels = box->writer->Buffer(&error);
    if (!pixels) message = Say(box->path, error);
  } catch (const std::exception& e) {
    message = Say(box->path, e.what());
  }
  if (!pixels) return Refuse(L, message);
  lua_pushlightuserdata(L, pixels);
  return 1;
}

int Submit(lua_State* L) {
  WriterBox* box = CheckWriter(L, 1);
  auto time = static_cast<int64_t>(luaL_checknumber(L, 2));
  auto duration = static_cast<int64_t>(luaL_optnumber(L, 3, 0));
  Message message;
  bool ok = false;
  try {
    std::string error;
    ok = box->writer->Submit(time, duration, &error);
    if (!ok) message = Say(box->path, error);
  } catch (const std::exception& e) {
    message = Say(box->path, e.what());
  }
  if (!ok) return Refuse(L, message);
  lua_pushboolean(L, 1);
  return 1;
}

// A worker's call of the warp function on the source frame, in its own
// Lua state: what the function raises is caught there.
bool FillByWarp(const WriterBox* box, int worker, const FillJob& job, uint8_t* destination, std::string* error) {
  lua_State* state = (*box->states)[static_cast<size_t>(worker)];
  lua_settop(state, 0);
  lua_pushcfunction(state, box->warp);
  lua_pushlightuserdata(state, job.source->data[0]);
  lua_pushlightuserdata(state, destination);
  lua_pushinteger(state, box->width);
  lua_pushinteger(state, box->height);
  lua_pushnumber(state, job.fit);
  lua_pushnumber(state, job.amount);
  if (lua_pcall(state, 6, 0, 0) == 0) return true;
  const char* message = lua_tostring(state, -1);
  *error = std::string("warping a frame: ") + (message ? message : "error");
  lua_settop(state, 0);
  return false;
}

// The workers' Lua states, made once.
bool MakeStates(WriterBox* box, Message* message) {
  if (box->states) return true;
  auto states = std::make_unique<std::vector<lua_State*>>();
  try {
    for (int i = 0; i < box->writer->Workers(); ++i) {
      lua_State* state = luaL_newstate();
      if (!state) throw std::bad_alloc();
      states->push_back(state);
    }
  } catch (const std::exception&) {
    for (lua_State* state : *states) lua_close(state);  // none half kept for the next warp
    *message = Say(box->path, "not enough memory for the warp's workers");
    return false;
  }
  box->states = states.release();
  return true;
}

int Warp(lua_State* L) {
  WriterBox* box = CheckWriter(L, 1);
  lua_CFunction warp = lua_tocfunction(L, 2);
  if (!warp) return luaL_argerror(L, 2, "a C function expected");
  ReaderBox* source = CheckReader(L, 3);
  if (!source->hasFrame) return luaL_argerror(L, 3, "no current frame: read() first");
  if (source->frame.frame->width != box->width || source->frame.frame->height != box->height)
    return luaL_argerror(L, 3, "a frame of the writer's size expected");
  FillJob job;
  job.fit = luaL_checknumber(L, 4);
  job.amount = luaL_checknumber(L, 5);
  auto time = static_cast<int64_t>(luaL_checknumber(L, 6));
  auto duration = static_cast<int64_t>(luaL_optnumber(L, 7, 0));
  if (box->warp && box->warp != warp) return luaL_argerror(L, 2, "the writer warps with one function");
  Message message;
  bool ok = MakeStates(box, &message);
  if (ok) {
    if (!box->warp) box->warp = warp;  // once: the workers read it while later frames are queued
    try {
      std::string error;
      job.source = av_frame_clone(source->frame.frame);
      if (!job.source) throw std::bad_alloc();
      Filler filler = [box](int worker, const FillJob& work, uint8_t* destination, std::string* why) {
        return FillByWarp(box, worker, work, destination, why);
      };
      ok = box->writer->Queue(job, filler, time, duration, &error);
      if (!ok) message = Say(box->path, error);
    } catch (const std::exception& e) {
      ok = false;
      message = Say(box->path, e.what());
    }
  }
  if (!ok) return Refuse(L, message);
  lua_pushboolean(L, 1);
  return 1;
}

int Finish(lua_State* L) {
  WriterBox* box = CheckWriter(L, 1);
  double seconds = luaL_optnumber(L, 2, -1);
  Message message;
  int state = -1;
  try {
    std::string error;
    state = box->writer->Finish(seconds, &error);
    if (state < 0) message = Say(box->path, error);
  } catch (const std::exception& e) {
    message = Say(box->path, e.what());
  }
  if (state == 0) {
    lua_pushboolean(L, 0);
    return 1;
  }
  CloseWriter(box);
  if (state < 0) return Refuse(L, message);
  lua_pushboolean(L, 1);
  return 1;
}

int WriterClose(lua_State* L) {
  CloseWriter(static_cast<WriterBox*>(luaL_checkudata(L, 1, kWriterType)));
  return 0;
}

const luaL_Reg kReaderMethods[] = {
    {"facts", Facts}, {"read", Read}, {"pixels", Pixels}, {"close", ReaderClose}, {nullptr, nullptr}};
const luaL_Reg kWriterMethods[] = {
    {"buffer", Buffer}, {"submit", Submit}, {"warp", Warp}, {"finish", Finish}, {"close", WriterClose}, {nullptr, nullptr}};
const luaL_Reg kFunctions[] = {{"open", Open}, {"create", Create}, {nullptr, nullptr}};

// FFmpeg's libraries and those they bring in (GnuTLS's libgcrypt, libgomp,
// pixman) keep process-wide state that is not made to be unloaded, and the
// interpreter unloads C modules when it closes its state, just before the
// process ends. So this module, and with it those libraries, stays loaded
// once it is.
void KeepLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KeepLoaded), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace
}  // namespace narvolen::video

NARVOLEN_LUA_EXPORT int luaopen_narvolen_warp_video(lua_State* L) {
  using namespace narvolen::video;
  KeepLoaded();
  QuietenLog();
  narvolen::RegisterType(L, kReaderType, ReaderGc, kReaderMethods);
  narvolen::RegisterType(L, kWriterType, WriterGc, kWriterMethods);
  // A table of its own, as require "narvolen_warp.video" stores it: the
  // dotted name is no global.
  narvolen::PushFunctions(L, kFunctions);
  lua_newtable(L);
  int i = 0;
  for (const Container* c = kContainers; c->ending; ++c) {
    lua_pushstring(L, c->ending);
    lua_rawseti(L, -2, ++i);
  }
  lua_setfield(L, -2, "endings");
  return 1;
}
