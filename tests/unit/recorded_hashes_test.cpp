// The recorded table of output hashes (tests/recorded_hashes.txt, or the
// file NARVOLEN_HASH_TABLE names), held against every code path this build
// and CPU can run. The same file drives a
// Lua-level test, so the words are held to the table on every platform the
// suite runs on, through the maps here and through the module there.
//
// With NARVOLEN_RECORD_HASHES=<file> set, the test instead writes the table
// to <file> with every hash recomputed by the scalar reference maps: the way
// the table is made, on x86-64, and the way it is updated after a deliberate
// change of the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "polar/polar_maps.h"
#include "pixbuf/pixel_pattern.h"
#include "test_image.h"

namespace narvolen::testing {
namespace {

struct HashCase {
  int line;               // in the file, for messages
  std::string text;       // the line as written, up to the hash
  bool inverse;
  int32_t width, height;
  int64_t seed;
  double frameFit, amount;
  std::string hash;
};

// Lines of "function width height seed frameFit amount hash"; blank lines
// and those starting with # are kept as they are. The real numbers are read
// with strtod, which takes nan, inf and -inf as well.
struct HashTable {
  std::vector<std::string> lines;
  std::vector<HashCase> cases;
};

std::string TablePath() {
  const char* path = std::getenv("NARVOLEN_HASH_TABLE");
  return path != nullptr && path[0] != '\0' ? path : NARVOLEN_RECORDED_HASHES_FILE;
}

bool ParseCase(const std::string& line, int number, HashCase* c) {
  std::istringstream in(line);
  std::string function, fit, amount;
  if (!(in >> function >> c->width >> c->height >> c->seed >> fit >> amount)) return false;
  if (function != "conversion" && function != "inversion") return false;
  c->line = number;
  c->inverse = function == "inversion";
  c->frameFit = std::strtod(fit.c_str(), nullptr);
  c->amount = std::strtod(amount.c_str(), nullptr);
  // The hash is the last word, missing in a case not recorded yet.
  c->text = line;
  if (in >> c->hash) c->text = line.substr(0, line.rfind(c->hash));
  while (!c->text.empty() && c->text.back() == ' ') c->text.pop_back();
  return true;
}

HashTable ReadTable(const std::string& path) {
  HashTable table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CRLF
    table.lines.push_back(line);
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    HashCase c;
    if (!ParseCase(line, static_cast<int>(table.lines.size()), &c)) {
      ADD_FAILURE() << path << ":" << table.lines.size() << ": unreadable case: " << line;
      continue;
    }
    table.cases.push_back(c);
  }
  return table;
}

Image SourceOf(const HashCase& c) {
  Image source(static_cast<size_t>(c.width) * c.height);
  FillPixelPattern(reinterpret_cast<uint8_t*>(source.data()), source.size() * 4, c.seed);
  return source;
}

std::string HashText(const Image& out) {
  char text[kPixelHashTextSize];
  PixelHashText(HashPixelBytes(reinterpret_cast<const uint8_t*>(out.data()), out.size() * 4), text);
  return text;
}

PolarMapKind MapOf(const HashCase& c) { return c.inverse ? PolarMapKind::kInversion : PolarMapKind::kConversion; }

// The reference map's words on planes, as the table is recorded.
std::string ReferenceHash(const HashCase& c) {
  return HashText(RunMap(ReferenceMapOf(MapOf(c)), SourceOf(c), c.width, c.height, c.frameFit, c.amount));
}

// A whole call's words on one path.
std::string PathHash(const HashCase& c, PolarPath path) {
  return HashText(RunPath(path, MapOf(c), SourceOf(c), c.width, c.height, c.frameFit, c.amount));
}

void RecordTable(const HashTable& table, const std::string& path) {
  std::vector<std::string> lines = table.lines;
  for (const HashCase& c : table.cases) {
    lines[c.line - 1] = c.text + " " + ReferenceHash(c);
  }
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

TEST(RecordedHashesTest, EveryPathWritesTheRecordedWords) {
  const std::string path = TablePath();
  const HashTable table = ReadTable(path);
  ASSERT_FALSE(table.cases.empty()) << "no cases read from " << path;
  if (const char* record = std::getenv("NARVOLEN_RECORD_HASHES")) {
    RecordTable(table, record);
    GTEST_SKIP() << "recorded " << table.cases.size() << " cases to " << record;
  }
  for (const HashCase& c : table.cases) {
    EXPECT_EQ(ReferenceHash(c), c.hash) << "reference maps, " << path << ":" << c.line << ": " << c.text;
  }
  for (PolarPath polarPath : AvailablePaths()) {
    for (const HashCase& c : table.cases) {
      EXPECT_EQ(PathHash(c, polarPath), c.hash)
          << PolarPathName(polarPath) << " path, " << path << ":" << c.line << ": " << c.text;
    }
  }
}

}  // namespace
}  // namespace narvolen::testing
