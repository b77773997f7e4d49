// The two stages of code page detection that follow the reading of a text through every map:
// each reading's distance to the frequency table, and the choice of the map. The reader's
// detection, the source report's account of it and the language file generator all use these,
// so that the three cannot choose differently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mapchoice {

constexpr uint8_t kIgnoredFrequency = 255;  // a frequency table value: the byte is not compared
constexpr uint32_t kFrequencyScale = 254;   // the largest frequency a table holds
constexpr uint32_t kLargestDivisor = 10;    // a reading stops once its counts need more

// What one map's reading of a text gave the two stages.
struct MapReading {
  uint32_t distance = 0;
  uint64_t fine = 0;
  uint64_t pairCost = 0;   // the sum of the pair costs over the pairs counted
  uint64_t pairCount = 0;  // the pairs summed
};

// Sets the distances of `reading` from the counts of the bytes as the map read them, the
// largest count of a compared byte, and the bytes without a counterpart (`unmatched`, 0 when
// they are not counted). The distance is that of the counts divided down to the table's scale;
// `fine` the same comparison before the division (held at the same ceiling), which tells apart
// maps whose readings differ only in bytes too rare to survive it. The bytes without a
// counterpart count as one more byte value, expected at 0.
inline void measureDistance(const uint32_t (&counts)[256], uint32_t largest, uint64_t unmatched,
                            const uint8_t* expected, MapReading& reading) {
  uint32_t divisor = largest / kFrequencyScale;
  if (divisor == 0) divisor = 1;
  const uint64_t ceiling = uint64_t{kFrequencyScale} * divisor;
  uint32_t distance = 0;
  uint64_t fine = 0;
  for (int b = 0; b < 256; ++b) {
    if (expected[b] == kIgnoredFrequency) continue;
    uint32_t scaled = counts[b] / divisor;
    if (scaled > kFrequencyScale) scaled = kFrequencyScale;
    distance += scaled > expected[b] ? scaled - expected[b] : expected[b] - scaled;
    const uint64_t target = static_cast<uint64_t>(expected[b]) * divisor;
    const uint64_t count = counts[b] < ceiling ? counts[b] : ceiling;
    fine += count > target ? count - target : target - count;
  }
  const uint64_t scaled = unmatched / divisor;
  distance += scaled > kFrequencyScale ? kFrequencyScale : static_cast<uint32_t>(scaled);
  fine += unmatched < ceiling ? unmatched : ceiling;
  reading.distance = distance;
  reading.fine = fine;
}

// The numbers of a pair table's margin line that the choice uses.
struct PairRule {
  uint32_t absoluteMargin = 0;    // a map is on the shortlist within the best distance plus this
  uint32_t perMilleMargin = 0;    // ... plus the best distance times this / 1000
  uint32_t advantage = 0;         // eighths of a bit the pairs need to overrule the frequency rule
  uint32_t perDistance = 0;       // what a unit of distance further costs a map's gain
  uint32_t perThousandPairs = 0;  // the advantage's growth per thousand pairs of the reading
};

// True when reading a comes before reading b by the frequency rule (distance, then fine
// distance; equal ones keep the earlier map, so the caller passes the earlier as b).
inline bool closerByFrequency(const MapReading& a, const MapReading& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.fine < b.fine);
}

// The map the frequency rule chooses: the smallest distance, then the smallest fine distance,
// then the first. 0 for no readings.
inline size_t chooseByFrequency(const MapReading* readings, size_t count) {
  size_t best = 0;
  for (size_t m = 1; m < count; ++m)
    if (closerByFrequency(readings[m], readings[best])) best = m;
  return best;
}

// The map detection chooses: the frequency rule's without `pairs`; with them, of the maps on
// the shortlist, the one whose reading costs enough less than the frequency rule's choice: each
// gains the difference of the mean pair costs times that choice's pairs, less perDistance per
// unit of distance further; the largest gain above 0 and of at least the advantage (grown with
// the pairs) wins, equal gains in the order of the frequency rule; else the frequency rule's
// choice stays.
inline size_t chooseMap(const MapReading* readings, size_t count, const PairRule* pairs) {
  const size_t best = chooseByFrequency(readings, count);
  if (!pairs || count == 0) return best;
  auto meanPairCost = [](const MapReading& r) {
    return r.pairCount ? static_cast<double>(r.pairCost) / static_cast<double>(r.pairCount) : 0.0;
  };
  const MapReading& first = readings[best];
  const uint64_t limit = first.distance + uint64_t{pairs->absoluteMargin} +
                         uint64_t{first.distance} * pairs->perMilleMargin / 1000;
  const double needed = static_cast<double>(pairs->advantage) +
                        static_cast<double>(pairs->perThousandPairs) * static_cast<double>(first.pairCount) / 1000;
  size_t chosen = best;
  double chosenGain = 0;
  for (size_t m = 0; m < count; ++m) {
    if (m == best || readings[m].distance > limit) continue;
    const double gain = (meanPairCost(first) - meanPairCost(readings[m])) * static_cast<double>(first.pairCount) -
                        static_cast<double>(pairs->perDistance) * (readings[m].distance - first.distance);
    if (gain <= 0 || gain < needed) continue;
    if (chosen == best || gain > chosenGain ||
        (gain == chosenGain && (m < chosen ? !closerByFrequency(readings[chosen], readings[m])
                                           : closerByFrequency(readings[m], readings[chosen])))) {
      chosen = m;
      chosenGain = gain;
    }
  }
  return chosen;
}

}  // namespace mapchoice
