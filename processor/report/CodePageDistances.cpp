#include "CodePageDistances.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MapChoice.h"
#include "MapReadings.h"
#include "Platform.h"

namespace processor {

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr size_t kPieceLimit = 255;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The language file's bytes read in text mode, as the source reader's loader reads them: a
// run of CRs followed by an LF, and a lone CR, read as one LF.
class TextCursor {
 public:
  explicit TextCursor(const std::string& bytes) : bytes_(bytes) {}
  bool atEnd() const { return at_ >= bytes_.size(); }
  // The next character (CR folded), or -1 at the end.
  int get() {
    if (atEnd()) return -1;
    uint8_t c = byteAt(at_++);
    if (c == kCarriageReturn) {
      if (const size_t feed = feedAfterReturns(at_)) at_ = feed + 1;
      c = kLineFeed;
    }
    return c;
  }
  // The byte at the cursor as stored, or -1 at the end.
  int peek() const { return atEnd() ? -1 : byteAt(at_); }
  // Up to 255 characters before `delimiter`, which is taken but not kept; a lone CR ends a
  // line read up to an LF.
  std::string piece(char delimiter) {
    std::string text;
    while (text.size() < kPieceLimit && !atEnd()) {
      uint8_t c = byteAt(at_++);
      if (c == kCarriageReturn) {
        if (feedAfterReturns(at_)) continue;  // the CRs before an LF are dropped
        if (delimiter == '\n') break;
        text.push_back('\n');
        continue;
      }
      if (c == static_cast<uint8_t>(delimiter)) break;
      text.push_back(static_cast<char>(c));
    }
    return text;
  }
  // Blanks, tabs and line ends.
  void skipWhitespace() {
    while (!atEnd()) {
      size_t before = at_;
      int c = get();
      if (c != ' ' && c != '\t' && c != '\n') {
        at_ = before;
        return;
      }
    }
  }

 private:
  uint8_t byteAt(size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
  // Given `i` just after a CR: the index of the LF that ends its run of CRs, or 0 when no LF
  // follows the run (the CR is then a line end of its own).
  size_t feedAfterReturns(size_t i) const {
    while (i < bytes_.size() && byteAt(i) == kCarriageReturn) ++i;
    return i < bytes_.size() && byteAt(i) == kLineFeed ? i : 0;
  }
  const std::string& bytes_;
  size_t at_ = 0;
};

// A number of the margin line as the reader takes it: a decimal outside 0..65535 reads as 0;
// false when no number follows.
bool marginNumber(const char*& at, uint32_t& value) {
  char* rest = nullptr;
  const long number = std::strtol(at, &rest, 10);
  if (rest == at) return false;
  value = number >= 0 && number <= 65535 ? static_cast<uint32_t>(number) : 0u;
  at = rest;
  return true;
}

}  // namespace

// The letters, their capitals, the symbols, the margin line and the rows of costs, with the
// classes the reader gives: 0 blanks and controls, 1..N the letters, N+1 other ASCII, N+2
// "?", N+3 other bytes 80-FF, N+4.. the symbols; the sixth number of the margin line prices a
// pair holding a byte without a counterpart, the seventh (1) has a lone byte among words count.
template <typename Cursor, typename Pairs>
static void readPairsSection(Cursor& cursor, Pairs& pairs) {
  constexpr int kRoom = 256 - 4;
  std::string small = cursor.piece('\n');
  const std::string capitals = cursor.piece('\n');
  std::string symbols = cursor.piece('\n');
  const std::string margin = cursor.piece('\n');
  if (small.size() > static_cast<size_t>(kRoom)) small.resize(kRoom);
  const int letters = static_cast<int>(small.size());
  if (symbols.size() > static_cast<size_t>(kRoom - letters)) symbols.resize(kRoom - letters);
  for (int b = 0; b < 256; ++b) {
    int kind = letters + 3;
    if (b <= ' ' || b == 0x7F) kind = 0;
    else if (b == '?') kind = letters + 2;
    else if (b < 0x80) kind = letters + 1;
    pairs.classOf[b] = static_cast<uint8_t>(kind);
  }
  for (size_t i = 0; i < symbols.size(); ++i)
    if (static_cast<uint8_t>(symbols[i]) >= 0x80)
      pairs.classOf[static_cast<uint8_t>(symbols[i])] = static_cast<uint8_t>(letters + 4 + i);
  for (size_t i = 0; i < small.size() && i < capitals.size(); ++i)
    pairs.classOf[static_cast<uint8_t>(capitals[i])] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < small.size(); ++i)
    pairs.classOf[static_cast<uint8_t>(small[i])] = static_cast<uint8_t>(i + 1);
  pairs.classes = letters + 4 + static_cast<int>(symbols.size());
  uint32_t parts[7] = {0, 0, 0, 0, 0, 0, 0};
  const char* at = margin.c_str();
  for (uint32_t& part : parts)
    if (!marginNumber(at, part)) break;
  pairs.absolute = parts[0];
  pairs.perMille = parts[1];
  pairs.advantage = parts[2];
  pairs.perDistance = parts[3];
  pairs.perThousandPairs = parts[4];
  pairs.unmatchedCost = parts[5];
  pairs.loneWordsCount = parts[6] != 0;
  pairs.costs.assign(static_cast<size_t>(pairs.classes) * pairs.classes, 0);
  for (int a = 0; a < pairs.classes; ++a) {
    for (int b = 0; b < pairs.classes; ++b) {
      const char high = static_cast<char>(cursor.get());
      const char low = static_cast<char>(cursor.get());
      pairs.costs[static_cast<size_t>(a) * pairs.classes + b] =
          static_cast<uint8_t>(16 * hexDigit(high) + hexDigit(low));
    }
    cursor.get();  // the row's line end
  }
  cursor.skipWhitespace();
}

bool CodePageDistances::loadLanguageFile(const std::string& path) {
  maps_.clear();
  hasFrequency_ = false;
  hasPairs_ = false;
  // Only a regular file is read; the stream library throws on a read error.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return false;
  std::string bytes;
  try {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  TextCursor cursor(bytes);
  auto readTable = [&cursor](std::array<uint8_t, 256>& values) {
    std::string name = cursor.piece('\n');
    for (int b = 0; b < 256; ++b) {
      char high = static_cast<char>(cursor.get());
      char low = static_cast<char>(cursor.get());
      cursor.get();  // the separator
      values[b] = static_cast<uint8_t>(16 * hexDigit(high) + hexDigit(low));
    }
    cursor.skipWhitespace();
    return name;
  };
  while (!cursor.atEnd()) {
    int c = cursor.get();
    if (c == ';') {
      while (!cursor.atEnd() && cursor.get() != '\n') {
      }
    } else if (c == '[') {
      const std::string section = cursor.piece(']');
      const bool known = section == "LANGUAGE" || section == "UPPERCASE" ||
                         section == "LOWERCASE" || section == "TABLE" ||
                         section == "FREQUENCY" || section == "MESSAGES" || section == "PAIRS";
      if (!known) continue;
      cursor.get();  // the header's line end
      if (section == "TABLE") {
        Map map;
        map.name = readTable(map.values);
        maps_.push_back(std::move(map));
      } else if (section == "FREQUENCY") {
        readTable(frequency_);
        hasFrequency_ = true;
      } else if (section == "PAIRS") {
        readPairsSection(cursor, pairs_);
        hasPairs_ = true;
      } else if (section == "MESSAGES") {
        cursor.piece('=');
        const int count = std::atoi(cursor.piece('\n').c_str());
        if (count <= 0) continue;
        while (!cursor.atEnd()) {
          cursor.piece('=');
          cursor.piece('\n');
          int next = cursor.peek();
          if (next == '\n' || next == '\r') break;
        }
      } else {
        cursor.piece('\n');  // the one line of LANGUAGE, UPPERCASE or LOWERCASE
        cursor.skipWhitespace();
      }
    }
  }
  return true;
}

std::vector<CodePageDistances::Candidate> CodePageDistances::distances(
    const std::string& sourceFile) const {
  std::vector<Candidate> result;
  if (!hasFrequency_ || maps_.empty()) return result;
  platform::MappedFile file;
  if (!platform::openReadOnly(sourceFile.c_str(), file)) return result;
  if (!platform::mapWhole(file)) {
    platform::closeFile(file);
    return result;
  }
  // A map that never meets enough letters of the language reads the whole source: the pages
  // passed are given back as it goes.
  std::vector<const uint8_t*> maps;
  for (const Map& map : maps_) maps.push_back(map.values.data());
  const mapchoice::PairPricing pricing{pairs_.classOf.data(), pairs_.costs.data(),
                                       static_cast<int32_t>(pairs_.classes), pairs_.unmatchedCost,
                                       pairs_.loneWordsCount};
  const std::vector<mapchoice::MapReading> readings = mapchoice::readThroughMaps(
      {file.data, file.data + file.size}, maps.data(), maps.size(), frequency_.data(),
      hasPairs_ ? &pricing : nullptr, platform::usableProcessors(),
      [&file](int64_t offset, int64_t length) { platform::releasePages(file, offset, length); });
  for (size_t m = 0; m < maps_.size(); ++m) result.push_back({maps_[m].name, readings[m].distance});
  platform::closeFile(file);

  // The reader's choice, by the frequency rule and, with a pair table, the pair stage.
  const mapchoice::PairRule rule{pairs_.absolute, pairs_.perMille, pairs_.advantage, pairs_.perDistance,
                                 pairs_.perThousandPairs};
  const size_t best = mapchoice::chooseByFrequency(readings.data(), readings.size());
  const size_t chosen = mapchoice::chooseMap(readings.data(), readings.size(), hasPairs_ ? &rule : nullptr);
  result[chosen].chosen = true;
  result[chosen].byPairs = chosen != best;
  return result;
}

void CodePageDistances::bestTwo(const std::vector<Candidate>& candidates, int& best,
                                int& second) {
  best = second = -1;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].chosen) best = static_cast<int>(i);
  if (best < 0)
    for (size_t i = 0; i < candidates.size(); ++i)
      if (best < 0 || candidates[i].distance < candidates[best].distance) best = static_cast<int>(i);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (static_cast<int>(i) == best) continue;
    if (second < 0 || candidates[i].distance < candidates[second].distance)
      second = static_cast<int>(i);
  }
}

}  // namespace processor
