// Reading a text through every symbol map at once gives, for each map, what reading the text
// through that map alone gives: the taking over of a reading by a map that reads the bytes met
// alike, and the maps read side by side, change nothing.
#include "MapReadings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using mapchoice::MapReading;

// Four maps that read ASCII alike and differ in the upper half; the first is the identity.
struct Maps {
  uint8_t values[4][256];
  const uint8_t* pointers[4];
  Maps() {
    for (int m = 0; m < 4; ++m) {
      for (int b = 0; b < 256; ++b) values[m][b] = static_cast<uint8_t>(b);
      pointers[m] = values[m];
    }
    values[1][0xE9] = 0xC9;                 // one byte apart
    for (int b = 0x80; b < 0x100; ++b) values[2][b] = static_cast<uint8_t>(0x180 - b);
    values[3][0xE9] = '?';                  // a byte without a counterpart
  }
};

// Pair classes: blanks and controls 0, a..z 1..26, the upper half by its value, the rest 27.
struct Pricing {
  uint8_t classOf[256];
  std::vector<uint8_t> costs;
  mapchoice::PairPricing pricing;
  explicit Pricing(uint32_t unmatchedCost) {
    for (int b = 0; b < 256; ++b)
      classOf[b] = b <= ' ' ? 0 : (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 'a' + 1)
                 : b >= 0x80 ? static_cast<uint8_t>(28 + (b & 0x3F)) : 27;
    const int classes = 28 + 64;
    costs.resize(static_cast<size_t>(classes) * classes);
    std::mt19937 random(7);
    for (uint8_t& cost : costs) cost = static_cast<uint8_t>(random() % 64);
    pricing = {classOf, costs.data(), classes, unmatchedCost, true};
  }
};

std::vector<MapReading> oneByOne(const std::string& text, const Maps& maps, const uint8_t* expected,
                                 const mapchoice::PairPricing* pairs) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<MapReading> readings;
  for (const uint8_t* map : maps.pointers)
    readings.push_back(mapchoice::readThroughMap({bytes, bytes + text.size()}, map, expected, pairs,
                                                 nullptr, [](int64_t, int64_t) {}));
  return readings;
}

void expectSame(const std::vector<MapReading>& got, const std::vector<MapReading>& want,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t m = 0; m < got.size(); ++m) {
    EXPECT_EQ(got[m].distance, want[m].distance) << what << ", map " << m;
    EXPECT_EQ(got[m].fine, want[m].fine) << what << ", map " << m;
    EXPECT_EQ(got[m].pairCost, want[m].pairCost) << what << ", map " << m;
    EXPECT_EQ(got[m].pairCount, want[m].pairCount) << what << ", map " << m;
  }
}

// Texts where the maps must read alike, and where one differing byte decides: at the start,
// at the very end of a text read to its end, and after the place where counting stops.
TEST(MapReadings, EveryMapReadsAsItWouldAlone) {
  std::mt19937 random(20261224);
  const auto words = [&](size_t bytes, bool upperHalf) {
    std::string text;
    while (text.size() < bytes) {
      const int pick = static_cast<int>(random() % 100);
      if (pick < 10) text += pick < 3 ? "\r\n" : pick < 5 ? "\r" : pick < 6 ? "\r\r\n" : "\n";
      else if (pick < 25) text += ' ';
      else if (upperHalf && pick < 30) text += static_cast<char>(0x80 + random() % 128);
      else text += static_cast<char>('a' + random() % 26);
    }
    return text;
  };
  uint8_t countsLetters[256];   // a..z compared: counting stops after some 2794 of one letter
  uint8_t ignoresLetters[256];  // only the upper half compared: ASCII is read to the end
  for (int b = 0; b < 256; ++b) {
    countsLetters[b] = (b >= 'a' && b <= 'z') ? 10 : mapchoice::kIgnoredFrequency;
    ignoresLetters[b] = b >= 0x80 ? 3 : mapchoice::kIgnoredFrequency;
  }
  ignoresLetters[0xE9] = 0;  // so that reading E9 as itself or as another byte differs
  const std::string ascii = words(200000, false);
  const struct {
    const char* what;
    std::string text;
    const uint8_t* expected;
  } cases[] = {
      {"ASCII alone, read to the end", ascii, ignoresLetters},
      {"ASCII alone, counting stops", ascii, countsLetters},
      {"one differing byte at the end", ascii + "\xE9", ignoresLetters},
      {"one differing byte after counting stopped", ascii + "\xE9", countsLetters},
      {"one differing byte at the start", "\xE9" + ascii, countsLetters},
      {"the upper half throughout", words(200000, true), ignoresLetters},
      {"a lone CR last", ascii + "\r", ignoresLetters},
  };
  const Maps maps;
  for (const uint32_t unmatchedCost : {0u, 40u}) {
    const Pricing pricing(unmatchedCost);
    for (const mapchoice::PairPricing* pairs : {static_cast<const mapchoice::PairPricing*>(nullptr), &pricing.pricing}) {
      for (const auto& c : cases) {
        const std::vector<MapReading> want = oneByOne(c.text, maps, c.expected, pairs);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
        for (const unsigned threads : {1u, 3u}) {
          const std::vector<MapReading> got = mapchoice::readThroughMaps(
              {bytes, bytes + c.text.size()}, maps.pointers, 4, c.expected, pairs, threads,
              [](int64_t, int64_t) {});
          expectSame(got, want, std::string(c.what) + (pairs ? ", with pairs" : "") + ", " +
                                    std::to_string(threads) + " threads");
        }
      }
    }
  }
  // The differing byte at the end does tell the maps apart, so the case above shows something.
  const std::string marked = ascii + "\xE9";
  const std::vector<MapReading> apart = oneByOne(marked, maps, ignoresLetters, nullptr);
  EXPECT_NE(apart[0].distance, apart[2].distance);
}

// A long text is given back behind the reading, in ranges inside the text that never reach
// beyond what has been read; none is given back twice.
TEST(MapReadings, PagesAreGivenBackBehindTheReading) {
  const std::string text(size_t{40} << 20, 'a');
  uint8_t expected[256];
  for (uint8_t& e : expected) e = mapchoice::kIgnoredFrequency;
  const Maps maps;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<std::pair<int64_t, int64_t>> released;
  mapchoice::readThroughMap({bytes, bytes + text.size()}, maps.pointers[0], expected, nullptr, nullptr,
                            [&](int64_t offset, int64_t length) { released.emplace_back(offset, length); });
  ASSERT_FALSE(released.empty());
  int64_t next = 0;
  for (const auto& [offset, length] : released) {
    EXPECT_EQ(offset, next);
    EXPECT_GT(length, 0);
    next = offset + length;
  }
  EXPECT_LE(next, static_cast<int64_t>(text.size()));
  EXPECT_GE(next, static_cast<int64_t>(text.size()) - (int64_t{8} << 20));
}

}  // namespace
