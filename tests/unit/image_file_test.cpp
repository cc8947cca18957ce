// The image-file code on its own: what each kind of file decodes to, what is
// refused, and how saving treats the file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixbuf/image_file.h"
#include "tests/unit/hidden_entries.h"

namespace narvolen {
namespace {

// Turns encoded images into 32-bit words and compares them with words computed on the spot. The
// bytes come from a fixture or from a file SaveImage has just written under TempPath; ReadBytes
// loads them and Decode puts the outcome, header values, words and message into a Decoded. Because
// decoding works on bytes in memory, a test can first cut a file short or splice a segment into
// it. The saving tests remove their own files, and the last one also changes state of the whole
// process: the umask, a signal's handling and a resource limit.
std::string Fixture(const std::string& name) { return std::string(NARVOLEN_FIXTURES) + "/" + name; }

// The bytes are copied into a vector so that the loader's buffer can be freed here and callers own
// nothing by hand.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  EncodedImage file;
  char message[kImageMessageSize];
  EXPECT_TRUE(ReadEncoded(path.c_str(), &file, message)) << path << ": " << message;
  std::vector<uint8_t> bytes(file.bytes, file.bytes + file.size);
  FreeEncoded(&file);
  return bytes;
}

// The words are sized only once the header has been read, so check ok before indexing them.
struct Decoded {
  bool ok = false;
  ImageInfo info;
  std::vector<uint32_t> words;
  std::string message;
};

Decoded Decode(const std::vector<uint8_t>& bytes, DecodeNotes* notes = nullptr) {
  Decoded result;
  char message[kImageMessageSize] = "";
  result.ok = ReadImageInfo(bytes.data(), bytes.size(), &result.info, message);
  if (result.ok) {
    result.words.resize(static_cast<size_t>(result.info.width) * result.info.height);
    result.ok = DecodeImage(bytes.data(), bytes.size(), result.info,
                            reinterpret_cast<uint8_t*>(result.words.data()), message, notes);
  }
  result.message = message;
  return result;
}

// Packs red into the lowest byte and alpha into the highest. Nothing is masked, so each argument
// must be at most 255. Word(10, 20, 30, 255) is 0xFF1E140A.
uint32_t Word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

struct FixtureCase {
  const char* file;
  uint32_t width, height;
  // What ImageInfo must report, not the layout of the words: files of depth 1 and 16 are also
  // compared as words of four 8-bit values.
  int channels, depth;
  uint32_t (*pixel)(uint32_t x, uint32_t y);  // what the file was made to hold
};

const FixtureCase kFixtures[] = {
    {"grey1.png", 10, 6, 1, 1, [](uint32_t x, uint32_t y) {
       // A checkerboard: even sums of x and y give 0, odd ones 255.
       const uint32_t v = (x + y) % 2 * 255;
       return Word(v, v, v, 255);
     }},
    {"palette4.png", 9, 7, 4, 4, [](uint32_t x, uint32_t y) {
       static const uint32_t kColours[5][4] = {
           {10, 20, 30, 255}, {200, 0, 0, 128}, {0, 200, 0, 0}, {0, 0, 200, 64}, {255, 255, 255, 255}};
       // Each row starts two colours further on, so pixels above one another differ as well as
       // neighbours in a row: (3, 1) gives 5 % 5 = 0, the first colour.
       const uint32_t* c = kColours[(x + 2 * y) % 5];
       return Word(c[0], c[1], c[2], c[3]);
     }},
    {"interlaced.png", 11, 9, 3, 8, [](uint32_t x, uint32_t y) {
       // With x up to 10 and y up to 8, the products reach 200, 200 and 80, so each fits its byte.
       return Word(x * 20, y * 25, x * y % 256, 255);
     }},
    {"rgba16.png", 5, 4, 4, 16, [](uint32_t x, uint32_t y) {
       return Word(x * 50, y * 60, 100, 255 - x * 40);
     }},
    {"ga.png", 6, 5, 2, 8, [](uint32_t x, uint32_t y) { return Word(x * 40, x * 40, x * 40, y * 50); }},
};

TEST(ImageFileTest, EachKindOfPngDecodesToItsWords) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Decoded d = Decode(ReadBytes(Fixture(c.file)));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.info.width, c.width);
    EXPECT_EQ(d.info.height, c.height);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.depth, c.depth);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        ASSERT_EQ(d.words[y * c.width + x], c.pixel(x, y)) << "pixel " << x << ", " << y;
  }
}

TEST(ImageFileTest, JpegKinds) {
  const Decoded progressive = Decode(ReadBytes(Fixture("progressive.jpg")));
  ASSERT_TRUE(progressive.ok) << progressive.message;
  EXPECT_EQ(progressive.info.width, 20u);
  EXPECT_EQ(progressive.info.channels, 3);
  const Decoded grey = Decode(ReadBytes(Fixture("grey.jpg")));
  ASSERT_TRUE(grey.ok) << grey.message;
  EXPECT_EQ(grey.info.channels, 1);
  for (uint32_t word : grey.words) ASSERT_EQ(word, (word & 0xFF) * 0x010101u + 0xFF000000u);
  // CMYK loads as RGB, opaque (the colours against ImageMagick's in
  // warp_tool_test.lua).
  const Decoded cmyk = Decode(ReadBytes(Fixture("cmyk.jpg")));
  ASSERT_TRUE(cmyk.ok) << cmyk.message;
  EXPECT_EQ(cmyk.info.channels, 3);
  for (uint32_t word : cmyk.words) ASSERT_EQ(word >> 24, 0xFFu);
}

// The 0-based offset of the first marker `code` in JPEG bytes, walking the
// segments from the start.
size_t MarkerAt(const std::vector<uint8_t>& bytes, uint8_t code) {
  size_t at = 2;
  while (at + 3 < bytes.size() && bytes[at + 1] != code) at += 2 + (bytes[at + 2] << 8 | bytes[at + 3]);
  EXPECT_LT(at + 3, bytes.size()) << "no marker " << int(code);
  return at;
}

std::vector<uint8_t> Spliced(const std::vector<uint8_t>& bytes, size_t at, size_t cut,
                             std::vector<uint8_t> inserted) {
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + at);
  out.insert(out.end(), inserted.begin(), inserted.end());
  out.insert(out.end(), bytes.begin() + at + cut, bytes.end());
  return out;
}

// Bytes skipped between the header's segments are padding, and lose no
// pixels. Bytes left over once a scan has begun mean that the entropy
// decoder lost step with its data, as a damaged scan makes it: like every
// other damage they are refused, or read on request with `damaged` set.
TEST(ImageFileTest, JpegDamageIsRefusedUnlessAskedFor) {
  const std::vector<uint8_t> good = ReadBytes(Fixture("rgb.jpg"));
  const Decoded whole = Decode(good);
  ASSERT_TRUE(whole.ok) << whole.message;
  const size_t sos = MarkerAt(good, 0xDA);
  const size_t scan = sos + 2 + (good[sos + 2] << 8 | good[sos + 3]);  // the entropy-coded data
  const size_t eoi = good.size() - 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* refusal;  // null: read, every pixel as stored
    const char* warning;  // libjpeg's, whole or in part (the bytes it counts depend on its read-ahead)
  };
  const Case cases[] = {
      {"padding before the scan", Spliced(good, sos, 0, {0, 0, 0, 0}), nullptr,
       "Corrupt JPEG data: 4 extraneous bytes before marker 0xda"},
      {"a bit flipped inside the scan", Spliced(good, scan + 1, 1, {uint8_t(good[scan + 1] ^ 0x80)}),
       "bad JPEG file", "extraneous bytes before marker 0xd9"},
      {"bytes between the scan and EOI", Spliced(good, eoi, 0, std::vector<uint8_t>(16, 0x55)),
       "bad JPEG file", "extraneous bytes before marker 0xd9"},
      {"a corrupt Huffman stream", Spliced(good, scan + 10, 8, {255, 0, 255, 0, 255, 0, 255, 0}),
       "bad JPEG file", "Corrupt JPEG data: bad Huffman code"},
      {"data cut short by EOI", Spliced(good, scan + 10, eoi - scan - 10, {}), "bad JPEG file",
       "Corrupt JPEG data: premature end of data segment"},
      {"a file that ends early", Spliced(good, scan + 10, good.size() - scan - 10, {}),
       "truncated JPEG file", "Premature end of JPEG file"},
  };
  for (const Case& c : cases) {
    DecodeNotes notes;
    const Decoded refused = Decode(c.bytes, &notes);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(refused.ok) << c.what << ": " << refused.message;
      EXPECT_EQ(refused.words, whole.words) << c.what;
      EXPECT_STREQ(notes.warning, c.warning) << c.what;
      EXPECT_FALSE(notes.damaged) << c.what;
      continue;
    }
    EXPECT_FALSE(refused.ok) << c.what;
    EXPECT_EQ(refused.message.rfind(std::string(c.refusal) + " (libjpeg: ", 0), 0u) << c.what << ": " << refused.message;
    EXPECT_NE(refused.message.find(std::string(c.warning) + ")"), std::string::npos) << c.what << ": " << refused.message;
    DecodeNotes read;
    read.readDamaged = true;
    const Decoded anyway = Decode(c.bytes, &read);
    ASSERT_TRUE(anyway.ok) << c.what << ": " << anyway.message;
    EXPECT_TRUE(read.damaged) << c.what;
    EXPECT_NE(std::string(read.warning).find(c.warning), std::string::npos) << c.what << ": " << read.warning;
  }
}

// Every prefix of every file fails, and says "truncated" once the kind is
// known.
TEST(ImageFileTest, EveryTruncationIsRefused) {
  for (const char* file : {"grey1.png", "palette4.png", "interlaced.png", "rgba16.png", "ga.png",
                           "rgb.jpg", "grey.jpg", "progressive.jpg"}) {
    const std::vector<uint8_t> whole = ReadBytes(Fixture(file));
    const bool png = std::string(file).find(".png") != std::string::npos;
    for (size_t length = 0; length < whole.size(); ++length) {
      // The prefix gets a vector of its own, so the rest of the file does not lie behind it in the
      // buffer handed over.
      const Decoded d = Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + length));
      ASSERT_FALSE(d.ok) << file << " cut to " << length;
      // Eight bytes is the length of the PNG signature. Shorter prefixes need only fail, with
      // whatever message.
      if (length >= 8) {
        const std::string want = png ? "truncated PNG file" : "truncated JPEG file";
        ASSERT_EQ(d.message.substr(0, want.size()), want) << file << " cut to " << length;
      }
    }
  }
}

// An APP1 segment holding only an EXIF orientation.
std::vector<uint8_t> ExifSegment(int orientation, bool bigEndian) {
  auto u16 = [&](std::vector<uint8_t>& v, unsigned x) {
    if (bigEndian) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
  };
  // The order of the halves follows the byte order too: 8 becomes 0, 0, 0, 8 in big-endian and 8,
  // 0, 0, 0 in little-endian.
  auto u32 = [&](std::vector<uint8_t>& v, unsigned x) {
    if (bigEndian) { u16(v, x >> 16); u16(v, x & 0xFFFF); }
    else { u16(v, x & 0xFFFF); u16(v, x >> 16); }
  };
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'}
                                          : std::initializer_list<uint8_t>{'I', 'I'});
  u16(payload, 42);
  // The directory's offset counts from the byte-order mark, not from "Exif": two bytes of mark,
  // two of the number 42 and four of this offset make 8.
  u32(payload, 8);
  u16(payload, 1);           // one entry
  u16(payload, 0x0112);      // orientation
  u16(payload, 3);           // SHORT
  u32(payload, 1);
  // A SHORT fills only the first two bytes of the four-byte value field, in either byte order, so
  // the padding follows it. Writing the value with u32 would put it in the wrong half for
  // big-endian.
  u16(payload, orientation);
  u16(payload, 0);
  u32(payload, 0);           // no next directory
  // JPEG lengths are big-endian whatever the EXIF byte order, and count their own two bytes but
  // not the marker. The payload here is 32 bytes, so the length bytes are 0 and 34.
  std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  return segment;
}

// The process id keeps test processes running at the same time off each other's files. Nothing is
// created here; the caller makes and removes the file.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/narvolen-image-file-test-" + std::to_string(getpid()) + "-" + name;
}

// Which of red, green, blue and white each corner shows: top left, top
// right, bottom left, bottom right.
std::string Corners(const Decoded& d) {
  const uint32_t w = d.info.width, h = d.info.height;
  std::string corners;
  for (uint32_t word : {d.words[0], d.words[w - 1], d.words[(h - 1) * w], d.words[h * w - 1]}) {
    const int r = word & 0xFF, g = word >> 8 & 0xFF, b = word >> 16 & 0xFF;
    // JPEG is lossy, so the colours are judged by a threshold. White must be tested first, as it
    // would also pass for red.
    corners += r > 128 && g > 128 ? 'W' : r > 128 ? 'R' : g > 128 ? 'G' : b > 128 ? 'B' : '?';
  }
  return corners;
}

TEST(ImageFileTest, JpegOrientationIsApplied) {
#ifndef NARVOLEN_HAVE_EXIF
  GTEST_SKIP() << "built without libexif: orientation ignored";
#endif
  // 16 x 8 in four flat quarters: red, green above blue, white.
  const uint32_t w = 16, h = 8;
  std::vector<uint32_t> words(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      words[y * w + x] = y < h / 2 ? (x < w / 2 ? Word(255, 0, 0, 255) : Word(0, 255, 0, 255))
                                   : (x < w / 2 ? Word(0, 0, 255, 255) : Word(255, 255, 255, 255));
  SaveOptions options;
  options.format = ImageFormat::kJpeg;
  options.channels = 3;
  options.quality = 100;
  const std::string path = TempPath("quarters.jpg");
  char message[kImageMessageSize];
  ASSERT_TRUE(SaveImage(path.c_str(), reinterpret_cast<const uint8_t*>(words.data()), w, h, options, message))
      << message;
  const std::vector<uint8_t> plain = ReadBytes(path);
  std::remove(path.c_str());

  // Indexed by orientation, with entry 0 only filling the gap. Orientation 6 turns the picture a
  // quarter clockwise, so the bottom left blue comes to the top left and RGBW becomes BRWG.
  const char* const kCorners[9] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (bigEndian ? ", big-endian" : ""));
      // The first two bytes are the start-of-image marker, which must stay in front; the EXIF
      // segment goes straight after it.
      std::vector<uint8_t> bytes(plain.begin(), plain.begin() + 2);
      const std::vector<uint8_t> exif = ExifSegment(orientation, bigEndian);
      bytes.insert(bytes.end(), exif.begin(), exif.end());
      bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
      const Decoded d = Decode(bytes);
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.info.orientation, orientation);
      // Orientations 5 to 8 swap the axes, so the 16 x 8 file is reported as 8 wide.
      EXPECT_EQ(d.info.width, orientation >= 5 ? h : w);
      EXPECT_EQ(Corners(d), kCorners[orientation]);
    }
  }
}

TEST(ImageFileTest, PngRoundTripsInEveryChannelCountAndLevel) {
  const uint32_t w = 7, h = 5;
  std::vector<uint32_t> words(w * h);
  // Multiplying and keeping the low 32 bits varies all four bytes, alpha included: word 1 is
  // 0x9E3779B1.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
  const std::string path = TempPath("round.png");
  for (int channels = 1; channels <= 4; ++channels) {
    for (int level : {0, 2, 9}) {
      SaveOptions options;
      options.channels = channels;
      options.compression = level;
      char message[kImageMessageSize];
      ASSERT_TRUE(SaveImage(path.c_str(), reinterpret_cast<const uint8_t*>(words.data()), w, h, options,
                            message))
          << message;
      const Decoded d = Decode(ReadBytes(path));
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.info.channels, channels);
      for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t v = words[i], g = v & 0xFF;
        // Grey is the red byte alone, not a mix of the colours. For 0x9E3779B1 the four channel
        // counts give 0xFFB1B1B1, 0x9EB1B1B1, 0xFF3779B1 and the word itself.
        const uint32_t want = channels == 1 ? Word(g, g, g, 255)
                              : channels == 2 ? Word(g, g, g, v >> 24)
                              : channels == 3 ? (v | 0xFF000000u) : v;
        ASSERT_EQ(d.words[i], want) << channels << " channels, level " << level << ", word " << i;
      }
    }
  }
  std::remove(path.c_str());
}

TEST(ImageFileTest, JpegDropsAlpha) {
  const uint32_t w = 8, h = 8;
  // Alpha 7 is nearly transparent, so blending by it would shift the colours far beyond the
  // tolerance below.
  std::vector<uint32_t> words(w * h, Word(200, 100, 50, 7));
  const std::string path = TempPath("alpha.jpg");
  for (int channels = 1; channels <= 4; ++channels) {
    SaveOptions options;
    options.format = ImageFormat::kJpeg;
    options.channels = channels;
    char message[kImageMessageSize];
    ASSERT_TRUE(SaveImage(path.c_str(), reinterpret_cast<const uint8_t*>(words.data()), w, h, options, message));
    const Decoded d = Decode(ReadBytes(path));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.info.channels, channels <= 2 ? 1 : 3);
    const uint32_t r = d.words[0] & 0xFF, b = d.words[0] >> 16 & 0xFF;
    EXPECT_NEAR(r, 200, 3);
    // In grey files blue reads back as the red value, 200. A luminance of this colour would be
    // about 124 and fail.
    EXPECT_NEAR(b, channels <= 2 ? 200 : 50, 3);
    EXPECT_EQ(d.words[0] >> 24, 255u);
  }
  std::remove(path.c_str());
}

// A regular file over the limit is refused from its size, before a byte of
// it is read: the message gives the size, which only fstat knows (a read
// would stop at the limit). The file is sparse, so it takes no disk.
TEST(ImageFileTest, AFileOverTheLimitIsRefusedUnread) {
  const std::string path = TempPath("large.png");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_EQ(std::fwrite(kSignature, 1, 8, file), 8u);
  std::fclose(file);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxImageBytes) + 1), 0);
  EncodedImage image;
  char message[kImageMessageSize];
  EXPECT_FALSE(ReadEncoded(path.c_str(), &image, message));
  EXPECT_STREQ(message, "file of 2147483648 bytes larger than 2147483647 bytes");
  EXPECT_EQ(image.bytes, nullptr);
  unlink(path.c_str());
}

TEST(ImageFileTest, SavingRespectsTheFileSystem) {
  const uint32_t w = 64, h = 64;
  std::vector<uint32_t> words(w * h);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
  SaveOptions options;
  char message[kImageMessageSize];
  const std::string dir = TempPath("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  const std::string path = dir + "/out.png";

  // The mode is what the umask leaves of 0666.
  const mode_t mask = umask(027);
  EXPECT_TRUE(SaveImage(path.c_str(), bytes, w, h, options, message)) << message;
  umask(mask);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // A write that fails midway (the file-size limit) leaves the earlier file
  // and no temporary one.
  const std::vector<uint8_t> before = ReadBytes(path);
  signal(SIGXFSZ, SIG_IGN);
  rlimit old, small = {1000, 0};
  getrlimit(RLIMIT_FSIZE, &old);
  small.rlim_max = old.rlim_max;
  setrlimit(RLIMIT_FSIZE, &small);
  options.compression = 0;
  EXPECT_FALSE(SaveImage(path.c_str(), bytes, w, h, options, message));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_STREQ(message, "File too large");
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(CountHidden(dir), 0);

  // Through a symbolic link the linked file is replaced, and the link stays.
  const std::string link = dir + "/link.png";
  ASSERT_EQ(symlink("out.png", link.c_str()), 0);
  EXPECT_TRUE(SaveImage(link.c_str(), bytes, 1, 1, options, message)) << message;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Decode(ReadBytes(path)).info.width, 1u);

  // A link to nothing is refused, as cp refuses it, and stays as it was;
  // nothing is made where it points.
  const std::string dangling = dir + "/dangling.png";
  ASSERT_EQ(symlink("missing.png", dangling.c_str()), 0);
  EXPECT_FALSE(SaveImage(dangling.c_str(), bytes, 1, 1, options, message));
  EXPECT_STREQ(message, "not writing through dangling symlink");
  ASSERT_EQ(lstat(dangling.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_NE(access((dir + "/missing.png").c_str(), F_OK), 0);
  EXPECT_EQ(CountHidden(dir), 0);
  std::remove(dangling.c_str());

  // A device is written in place, and a full one says so.
  EXPECT_FALSE(SaveImage("/dev/full", bytes, w, h, options, message));
  EXPECT_STREQ(message, "No space left on device");
  EXPECT_TRUE(SaveImage("/dev/null", bytes, w, h, options, message)) << message;

  std::remove(link.c_str());
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// A device written in place is closed after the save whatever descriptor
// it got: in a process started with standard input closed it gets 0.
TEST(ImageFileDeathTest, ADeviceOpenedAsDescriptorZeroIsClosed) {
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        const uint32_t word = 0;
        char message[kImageMessageSize];
        const bool saved = SaveImage("/dev/null", reinterpret_cast<const uint8_t*>(&word), 1, 1, SaveOptions(), message);
        std::exit(saved && fcntl(STDIN_FILENO, F_GETFD) == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace narvolen
