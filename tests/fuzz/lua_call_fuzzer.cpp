// Fuzzes both functions through a real lua_State, with arguments decoded from
// the input: every Lua type in every position, numbers of every bit pattern
// and the special ones, numeric strings, full userdata of any size, light
// userdata into heap blocks of exactly the size the call needs, light
// userdata that overlap such a block partly (at any byte offset, before or
// after it), aliases of earlier arguments, and extra arguments.
//
// The call is made once on every path of this build that this CPU runs, each
// time from the buffers as they were before the first (on a large input,
// once on one of them, which the input's hash picks). After each call:
//   - a raised error is one of the documented messages, and no buffer and no
//     table changed;
//   - a returned call gives the destination's address, changed no buffer
//     but the destination, and wrote exactly what the reference map
//     computes from the source as it was before the call.
//
// Input: a byte choosing the function and the argument count (0 to 8), then
// one argument each: a kind byte and the bytes that kind reads; then a byte
// that, at 0xFF and when the input's hash is a multiple of 4 (so that most
// mutations of such an input are small again), lets sized blocks grow to
// kMaxLargeBlock instead of kMaxSizedBlock: past two of the driver's
// cut-offs, 2 MiB of source and the padded copy's 2^20 pixels for
// PolarInversion (maps_fuzzer reaches the one at 2^22).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "lua_test_host.h"
#include "compat/lua_compat.h"
#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "reference/channel_planes.h"
#include "reference/polar_maps_reference.h"
#include "reference/weight_table.h"

namespace {

constexpr int kMaxArgs = 8;
// Blocks sized for the call stay below this, so one input runs in a few
// milliseconds; larger sizes still meet every check before the planes.
constexpr int64_t kMaxSizedBlock = 1 << 18;
// ... and below this on the few inputs that ask for it: about a second.
constexpr int64_t kMaxLargeBlock = (int64_t{1} << 22) + (int64_t{1} << 20);
// How far a light userdata may overlap a sized block: up to this many bytes
// before or after its start.
constexpr int kMaxOverlapShift = 1 << 12;

using Input = FuzzInput;

enum Kind : uint8_t {
  kNil, kBoolean, kRawNumber, kSmallNumber, kSpecialNumber, kNumericString, kString, kTable,
  kFunction, kThread, kUserdata, kSizedUserdata, kSizedLight, kNullLight, kAlias, kOverlapLight, kKindCount
};

const double kSpecials[] = {
    NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 0.5, 3.99, -0.5, 1.0, 2.0, 1e-300, 4.9e-324,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 2147483647.5, -2147483648.9,
    1e300, -1e300, 1.7976931348623157e308, 32768.0, 16384.0, 46341.0, 46340.0, 65536.0,
    23170.0, 23171.0, 4294967296.0, 9007199254740993.0,
    // Sides whose products reach the driver's cut-offs: 1024 x 512 (2 MiB),
    // 1024 x 1024 (2^20 pixels), 4096 x 1024 (2^22), and their neighbours.
    511.0, 512.0, 513.0, 1023.0, 1024.0, 1025.0, 2048.0, 4096.0, 4097.0};

const char* const kNumericStrings[] = {
    "0", "1", "3", "3.99", " 4 ", "0x10", "1e1", "-0", "-5", "2147483648", "nan", "inf",
    "1e309", "0x7fffffff", "46341", "  ", "", "2.", ".5e1", "4\0", "1 2"};

struct Arg {
  Kind kind;
  double number = 0;
  std::vector<uint8_t> bytes;  // string contents, or sizes for userdata
  size_t size = 0;
  int offset = 0;
  int alias = 0;  // kAlias, kOverlapLight: an earlier argument, 1 on
  int shift = 0;  // kOverlapLight: bytes from that argument's block start
};

// What the call sees in one Lua value as a size: the module's own reading.
struct Size {
  bool valid;
  int32_t value;
};

Size ReadSize(lua_State* L, int index) {
  const lua_Number value = lua_tonumber(L, index);
  if (!(value > -2147483649.0 && value < 2147483648.0)) return {false, 0};
  return {true, static_cast<int32_t>(value)};
}

int Noop(lua_State*) { return 0; }

void PushPlain(lua_State* L, const Arg& arg) {
  switch (arg.kind) {
    case kBoolean: lua_pushboolean(L, arg.number != 0); break;
    case kRawNumber:
    case kSmallNumber:
    case kSpecialNumber: lua_pushnumber(L, arg.number); break;
    case kNumericString:
    case kString:
      lua_pushlstring(L, reinterpret_cast<const char*>(arg.bytes.data()), arg.bytes.size());
      break;
    case kTable:
      lua_newtable(L);
      for (size_t k = 0; k < arg.bytes.size(); ++k) {
        lua_pushnumber(L, arg.bytes[k]);
        lua_rawseti(L, -2, static_cast<int>(k + 1));
      }
      break;
    case kFunction: lua_pushcfunction(L, Noop); break;
    case kThread: lua_newthread(L); break;
    case kNullLight: lua_pushlightuserdata(L, nullptr); break;
    default: lua_pushnil(L); break;
  }
}

Arg Decode(Input& in, int position) {
  Arg arg;
  arg.kind = static_cast<Kind>(in.Byte() % kKindCount);
  switch (arg.kind) {
    case kBoolean: arg.number = in.Byte() & 1; break;
    case kRawNumber: {
      const uint64_t bits = in.Bits(8);
      std::memcpy(&arg.number, &bits, sizeof bits);
      break;
    }
    case kSmallNumber: arg.number = static_cast<int>(in.Byte()) - 16; break;
    case kSpecialNumber: arg.number = kSpecials[in.Byte() % (sizeof kSpecials / sizeof *kSpecials)]; break;
    case kNumericString: {
      const uint8_t pick = in.Byte();
      const size_t count = sizeof kNumericStrings / sizeof *kNumericStrings;
      const char* text = kNumericStrings[pick % count];
      size_t length = std::strlen(text);
      if (pick % count == 19) length = 2;  // "4" followed by a zero byte
      char formatted[40];
      if (pick >= 128) {  // a small number written out in one of several forms
        const int value = static_cast<int>(in.Byte()) - 16;
        const char* forms[] = {"%d", "%d.0", " %d", "%d ", "%.3e", "0x%x"};
        length = std::snprintf(formatted, sizeof formatted, forms[pick % 6], value);
        text = formatted;
      }
      arg.bytes.assign(text, text + length);
      break;
    }
    case kString:
    case kTable: {
      const int length = in.Byte() % 16;
      for (int k = 0; k < length; ++k) arg.bytes.push_back(in.Byte());
      break;
    }
    case kUserdata: arg.size = in.Bits(2) % 20000; break;
    case kSizedUserdata: arg.offset = static_cast<int>(in.Byte() % 9) - 4; break;
    case kSizedLight: arg.offset = in.Byte() % 4; break;
    case kAlias: arg.alias = position > 1 ? 1 + in.Byte() % (position - 1) : 0; break;
    case kOverlapLight:
      arg.alias = position > 1 ? 1 + in.Byte() % (position - 1) : 0;
      arg.shift = static_cast<int>(static_cast<int16_t>(in.Bits(2))) % (kMaxOverlapShift + 1);
      break;
    default: break;
  }
  return arg;
}

// A buffer the fuzzer made, with its bytes before the call.
struct Block {
  uint8_t* address;
  size_t size;
  std::vector<uint8_t> before;
};

// FNV-1a of the whole input.
uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 16777619u;
  return hash;
}

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "lua_call_fuzzer: %s: %s\n", what, detail);
  std::abort();
}

bool Unchanged(const Block& block) {
  return block.size == 0 || std::memcmp(block.address, block.before.data(), block.size) == 0;
}

// Unchanged apart from the bytes it shares with [skip, skip + skipped).
bool UnchangedOutside(const Block& block, const uint8_t* skip, size_t skipped) {
  for (size_t b = 0; b < block.size; ++b) {
    const uint8_t* at = block.address + b;
    if (at >= skip && at < skip + skipped) continue;
    if (*at != block.before[b]) return false;
  }
  return true;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The documented error messages: "not enough memory", or "bad argument #N to
// 'NAME' (REASON)" for a buffer (1, 2) or a size (3, 4) with one of the
// documented reasons.
void CheckErrorMessage(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING) Fail("error value", luaL_typename(L, -1));
  const char* message = lua_tostring(L, -1);
  if (std::strcmp(message, "not enough memory") == 0) return;
  int position = 0, end = 0;
  if (std::sscanf(message, "bad argument #%d to '%*[^']' (%n", &position, &end) != 1 || end == 0) {
    Fail("error message", message);
  }
  const char* reason = message + end;
  const size_t length = std::strlen(message);
  bool known = false;
  if (position == 1 || position == 2) {
    known = StartsWith(reason, "pixel buffer expected, got ") ||
            StartsWith(reason, "pixel buffer too small: ");
  } else if (position == 3) {
    known = StartsWith(reason, "width must be finite and fit 32 bits, got ") ||
            StartsWith(reason, "image too large: ");
  } else if (position == 4) {
    known = StartsWith(reason, "height must be finite and fit 32 bits, got ");
  }
  if (!known || message[length - 1] != ')') Fail("error message", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace narvolen;
  Input in{data, size};
  const uint8_t head = in.Byte();
  const char* name = head & 1 ? "PolarInversion" : "PolarConversion";
  const int argc = (head >> 1) % (kMaxArgs + 1);
  std::vector<Arg> args;
  for (int i = 1; i <= argc; ++i) args.push_back(Decode(in, i));
  const uint32_t hash = Hash(data, size);
  const bool large = in.Byte() == 0xFF && hash % 4 == 0;
  const int64_t maxBlock = large ? kMaxLargeBlock : kMaxSizedBlock;
  // The room each sized light block needs before and after it for the
  // light userdata that overlap it.
  std::vector<int> roomBefore(argc + 1, 0), roomAfter(argc + 1, 0);
  for (int i = 1; i <= argc; ++i) {
    const Arg& arg = args[i - 1];
    if (arg.kind != kOverlapLight || arg.alias == 0 || args[arg.alias - 1].kind != kSizedLight) continue;
    roomBefore[arg.alias] = std::max(roomBefore[arg.alias], -arg.shift);
    roomAfter[arg.alias] = std::max(roomAfter[arg.alias], arg.shift);
  }

  lua_State* L = testing::NewStateWithModule();
  if (L == nullptr) return 0;
  const int module = lua_gettop(L);

  // The sizes as the call will read them decide the size of sized blocks.
  Size width{true, 0}, height{true, 0};
  for (int i : {3, 4}) {
    if (i > argc) continue;
    const Arg& arg = args[i - 1].kind == kAlias && args[i - 1].alias > 0
                         ? args[args[i - 1].alias - 1] : args[i - 1];
    PushPlain(L, arg);
    (i == 3 ? width : height) = ReadSize(L, -1);
    lua_pop(L, 1);
  }
  int64_t need = 0;
  if (width.valid && height.valid && width.value > 0 && height.value > 0) {
    const int64_t pixels = static_cast<int64_t>(width.value) * height.value;  // below 2^62
    need = pixels < (int64_t{1} << 40) ? pixels * 4 : int64_t{1} << 42;
  }
  const bool sizedFits = need <= maxBlock;

  std::vector<Block> blocks;
  std::vector<uint8_t*> sizedLight(argc + 1, nullptr);  // each kSizedLight argument's block
  std::vector<void*> heap;  // light userdata blocks, freed at the end
  std::vector<int> tableRefs(argc + 1, LUA_NOREF);
  lua_getfield(L, module, name);
  const int base = lua_gettop(L);
  for (int i = 1; i <= argc; ++i) {
    Arg& arg = args[i - 1];
    switch (arg.kind) {
      case kUserdata:
      case kSizedUserdata: {
        size_t bytes = arg.size;
        if (arg.kind == kSizedUserdata) {
          const int64_t sized = (sizedFits ? need : kMaxSizedBlock) + arg.offset;
          bytes = static_cast<size_t>(sized < 0 ? 0 : sized);
        }
        auto* block = static_cast<uint8_t*>(lua_newuserdata(L, bytes));
        for (size_t b = 0; b < bytes; ++b) block[b] = static_cast<uint8_t>(b * 131 + i * 17 + 1);
        blocks.push_back({block, bytes, {}});
        lua_pushvalue(L, -1);  // kept alive after the call took its arguments
        luaL_ref(L, LUA_REGISTRYINDEX);
        break;
      }
      case kSizedLight: {
        if (!sizedFits) {  // no block of that size is made: a null pointer instead
          lua_pushlightuserdata(L, nullptr);
          break;
        }
        const size_t bytes = static_cast<size_t>(need);
        const size_t total = arg.offset + roomBefore[i] + bytes + roomAfter[i];
        auto* heapBlock = static_cast<uint8_t*>(std::malloc(total + (total == 0)));
        heap.push_back(heapBlock);
        for (size_t b = 0; b < total; ++b) heapBlock[b] = static_cast<uint8_t>(b * 37 + i * 91 + 7);
        // Ends where the heap block does, unless an overlapping one goes on.
        uint8_t* block = heapBlock + arg.offset + roomBefore[i];
        blocks.push_back({block, bytes, {}});
        sizedLight[i] = block;
        lua_pushlightuserdata(L, block);
        break;
      }
      case kOverlapLight: {
        // A light userdata `shift` bytes from an earlier sized light block,
        // as long as that block: the two overlap unless shift is 0 (the same
        // block) or at least the block's length.
        uint8_t* at = arg.alias > 0 ? sizedLight[arg.alias] : nullptr;
        if (at == nullptr) {
          lua_pushnil(L);
          break;
        }
        blocks.push_back({at + arg.shift, static_cast<size_t>(need), {}});
        lua_pushlightuserdata(L, at + arg.shift);
        break;
      }
      case kAlias:
        if (arg.alias > 0) lua_pushvalue(L, base + arg.alias);
        else lua_pushnil(L);
        break;
      default:
        PushPlain(L, arg);
        if (arg.kind == kTable) {
          lua_pushvalue(L, -1);
          tableRefs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        break;
    }
  }
  for (Block& block : blocks) block.before.assign(block.address, block.address + block.size);

  // What a successful call must write: the reference map of the source.
  const bool callsMap = need > 0 && argc >= 2;
  uint8_t* destination = nullptr;
  std::vector<uint8_t> expected;
  if (callsMap) {
    const int type1 = lua_type(L, base + 1), type2 = lua_type(L, base + 2);
    const void* source = (type1 == LUA_TUSERDATA || type1 == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, base + 1) : nullptr;
    destination = static_cast<uint8_t*>((type2 == LUA_TUSERDATA || type2 == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, base + 2) : nullptr);
    bool adequate = source != nullptr && destination != nullptr;
    for (int i : {1, 2}) {
      if (lua_type(L, base + i) == LUA_TUSERDATA && lua_objlen(L, base + i) < static_cast<size_t>(need)) adequate = false;
    }
    if (adequate) {
      const int32_t w = width.value, h = height.value;
      ChannelPlanes planes;
      if (!AllocateChannelPlanes(planes, static_cast<size_t>(need / 4))) std::abort();
      EnsureWeightTable();
      SplitChannels(static_cast<const uint8_t*>(source), w, h, planes);
      expected.resize(static_cast<size_t>(need));
      const double fit = argc >= 5 ? lua_tonumber(L, base + 5) : 0;
      const double amount = argc >= 6 ? lua_tonumber(L, base + 6) : 0;
      (head & 1 ? PolarInversionMapReference : PolarConversionMapReference)(planes, expected.data(), w, h, fit, amount);
      ReleaseChannelPlanes(planes);
    }
  }

  // A call that has no pixels to warp returns a userdata destination's
  // address and a null pointer for any other value.
  const void* noopResult = nullptr;
  if (argc >= 2 && (lua_type(L, base + 2) == LUA_TUSERDATA || lua_type(L, base + 2) == LUA_TLIGHTUSERDATA)) {
    noopResult = lua_touserdata(L, base + 2);
  }

  std::vector<PolarPath> paths;
  for (int p = 0; p < PolarPathCount(); ++p) {
    if (IsPolarPathAvailable(p)) paths.push_back(p);
  }
  if (large) paths = {paths[hash / 4 % paths.size()]};
  for (const PolarPath path : paths) {
    ForcePolarPath(path);
    const std::string label = std::string(name) + " on " + PolarPathName(path);
    const char* what = label.c_str();
    for (Block& block : blocks) {
      if (block.size != 0) std::memcpy(block.address, block.before.data(), block.size);
    }
    if (!lua_checkstack(L, argc + 1)) std::abort();
    for (int i = 0; i <= argc; ++i) lua_pushvalue(L, base + i);

    const int status = lua_pcall(L, argc, 1, 0);
    if (status == LUA_ERRRUN) {
      CheckErrorMessage(L);
      for (const Block& block : blocks) {
        if (!Unchanged(block)) Fail(what, "a raising call wrote a buffer");
      }
    } else if (status != 0) {
      Fail(what, "lua_pcall status other than 0 or LUA_ERRRUN");
    } else {
      if (lua_type(L, -1) != LUA_TLIGHTUSERDATA) Fail(what, "result is no light userdata");
      const bool wrote = !expected.empty();
      if (wrote) {
        if (lua_touserdata(L, -1) != destination) Fail(what, "result is not the destination");
        if (std::memcmp(destination, expected.data(), expected.size()) != 0) {
          Fail(what, "destination differs from the reference map");
        }
      } else if (callsMap) {
        Fail(what, "a call with a missing or short buffer returned");
      } else if (lua_touserdata(L, -1) != noopResult) {
        Fail(what, "a call without pixels returned other than the destination or null");
      }
      for (const Block& block : blocks) {
        if (wrote && block.address == destination) continue;
        const bool unchanged = wrote ? UnchangedOutside(block, destination, expected.size()) : Unchanged(block);
        if (!unchanged) Fail(what, "a buffer changed outside the destination");
      }
    }
    lua_pop(L, 1);
  }

  // Tables passed anywhere keep their contents.
  for (int i = 1; i <= argc; ++i) {
    if (tableRefs[i] == LUA_NOREF) continue;
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableRefs[i]);
    const std::vector<uint8_t>& contents = args[i - 1].bytes;
    if (lua_objlen(L, -1) != contents.size()) Fail(name, "a table changed length");
    for (size_t k = 0; k < contents.size(); ++k) {
      lua_rawgeti(L, -1, static_cast<int>(k + 1));
      if (lua_tonumber(L, -1) != contents[k]) Fail(name, "a table changed");
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_close(L);
  for (void* block : heap) std::free(block);
  return 0;
}
