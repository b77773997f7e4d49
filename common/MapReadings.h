// The first stage of code page detection: a text read through every symbol map, each map's
// reading giving the counts of the bytes as that map reads them and the sum of its letter pairs.
// The reader's detection and the source report's account of it both read through this, so that
// the two cannot read a text differently.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "LetterPairSum.h"
#include "MapChoice.h"

namespace mapchoice {

constexpr uint8_t kPlaceholder = '?';  // what a byte without a counterpart in a map reads as

// What the pair stage needs of a pair table: the class of each byte as a map reads it, the
// cost of each pair of classes (classes × classes, eighths of a bit), what a pair holding a
// byte without a counterpart costs (0: such a byte is the "?" it reads as), and whether the
// pairs of a lone byte among words count.
struct PairPricing {
  const uint8_t* classOf = nullptr;
  const uint8_t* costs = nullptr;
  int32_t classes = 0;
  uint32_t unmatchedCost = 0;
  bool loneWordsCount = false;
};

// A mapped text as detection reads it: its bytes as stored, where a run of CRs followed by an
// LF, and a lone CR, each read as one LF.
struct MappedText {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// One map's reading of the text: until the end, or until the counts would need a divisor
// above kLargestDivisor. `seen`, when given (256 entries, cleared by the caller), is set for
// every byte value the reading met, so that a map reading those bytes alike is known to read
// the same text. `release(offset, length)` is told of a range already read that this reading
// will not touch again, so that the pages of a mapped file can be given back as a reading goes
// through a large text; readThroughMaps may call it from several threads at once.
template <typename Release>
MapReading readThroughMap(const MappedText& text, const uint8_t* mapValues, const uint8_t* expected,
                          const PairPricing* pairs, bool* seen, const Release& release) {
  constexpr uint8_t kCarriageReturn = 13;
  constexpr uint8_t kLineFeed = 10;
  constexpr int64_t kReleaseStep = int64_t{8} << 20;  // given back in steps of this, half kept
  const bool countUnmatched = pairs && pairs->unmatchedCost > 0;
  const auto costOf = [pairs](int32_t a, int32_t b) -> uint64_t {
    if (a == LetterPairSum::kUnmatchedClass || b == LetterPairSum::kUnmatchedClass) return pairs->unmatchedCost;
    return pairs->costs[static_cast<size_t>(a) * static_cast<size_t>(pairs->classes) + static_cast<size_t>(b)];
  };
  uint32_t counts[256] = {};
  uint32_t largest = 0;
  uint64_t unmatched = 0;
  LetterPairSum pairSum;
  const uint8_t* released = text.begin;
  for (const uint8_t* p = text.begin; p < text.end;) {
    uint8_t raw = *p++;
    if (raw == kCarriageReturn) {
      const uint8_t* run = p;
      while (run < text.end && *run == kCarriageReturn) ++run;
      if (run < text.end && *run == kLineFeed) p = run + 1;
      raw = kLineFeed;
    }
    if (p - released >= kReleaseStep) {
      const uint8_t* upTo = p - kReleaseStep / 2;
      release(released - text.begin, upTo - released);
      released = upTo;
    }
    if (seen) seen[raw] = true;
    const uint8_t c = mapValues[raw];
    const bool noCounterpart = countUnmatched && c == kPlaceholder && raw != kPlaceholder;
    if (noCounterpart) ++unmatched;
    ++counts[c];
    if (pairs)
      pairSum.add(costOf, pairs->loneWordsCount,
                  noCounterpart ? LetterPairSum::kUnmatchedClass : pairs->classOf[c], raw == kLineFeed);
    if (counts[c] > largest && expected[c] != kIgnoredFrequency) largest = counts[c];
    if (largest / kFrequencyScale > kLargestDivisor) break;
  }
  MapReading reading;
  measureDistance(counts, largest, unmatched, expected, reading);
  reading.pairCost = pairSum.cost;
  reading.pairCount = pairSum.count;
  return reading;
}

// Every map's reading of the text, in map order; the same as readThroughMap for each in turn.
// The first map is read alone. A later map that reads every byte value that reading met as the
// first map does reads the very same text up to the same place, so it takes over that reading
// (a text of ASCII alone is read once however many maps there are). The others are read side by
// side on up to `threads` threads, since a text that never shows enough of the language's
// letters is read to its end by each of them.
template <typename Release>
std::vector<MapReading> readThroughMaps(const MappedText& text, const uint8_t* const* maps, size_t mapCount,
                                        const uint8_t* expected, const PairPricing* pairs,
                                        unsigned threads, const Release& release) {
  std::vector<MapReading> readings(mapCount);
  if (mapCount == 0) return readings;
  bool seen[256] = {};
  readings[0] = readThroughMap(text, maps[0], expected, pairs, seen, release);
  std::vector<size_t> toRead;
  for (size_t m = 1; m < mapCount; ++m) {
    bool alike = true;
    for (int b = 0; b < 256 && alike; ++b) alike = !seen[b] || maps[m][b] == maps[0][b];
    if (alike)
      readings[m] = readings[0];
    else
      toRead.push_back(m);
  }
  if (toRead.empty()) return readings;
  std::atomic<size_t> next{0};
  const auto readSome = [&] {
    for (size_t i = next.fetch_add(1); i < toRead.size(); i = next.fetch_add(1))
      readings[toRead[i]] = readThroughMap(text, maps[toRead[i]], expected, pairs, nullptr, release);
  };
  const size_t helpers = threads > 1 ? std::min<size_t>(threads, toRead.size()) - 1 : 0;
  std::vector<std::thread> workers;
  workers.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      workers.emplace_back(readSome);
    } catch (...) {
      break;  // no thread to be had: fewer read side by side
    }
  }
  readSome();
  for (std::thread& worker : workers) worker.join();
  return readings;
}

}  // namespace mapchoice
