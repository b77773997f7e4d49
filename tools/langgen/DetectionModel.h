#pragma once
// The reader's code page detection, computed in memory, for the search over frequency tables.

#include "CodePages.h"
#include "MapChoice.h"
#include "PairModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

// Byte value whose frequency entry keeps it out of the comparison.
constexpr std::uint8_t kNotCompared = 255;

using Counts = std::array<std::uint32_t, 256>;

// The normalised counts that detection compares for `raw` read through `map` (a CR LF pair
// counts as one line feed): counting stops once a compared byte value has been seen 2794 times,
// then every count is divided by max/254 (at least 1) and cut at 254.
Counts detectorCounts(const std::string& raw, const ByteMap& map, const ByteMap& frequency);

// The distance of normalised counts to the frequency table: the sum of |count - F| over the byte
// values whose F is not 255.
std::uint32_t detectorDistance(const Counts& counts, const ByteMap& frequency);

// The distance of the undivided counts of `raw` read through `map` to the table times the
// divisor: what breaks a tie of detectorDistance.
std::uint64_t fineDistance(const std::string& raw, const ByteMap& map, const ByteMap& frequency);

// The index of the map that detection chooses: the smallest distance, on a tie the smallest
// fine distance, then the first.
size_t detectMap(const std::string& raw, const std::vector<ByteMap>& maps, const ByteMap& frequency);

// True when `byte` has no counterpart under `map`: it is no "?" but reads as one.
inline bool withoutCounterpart(std::uint8_t byte, const ByteMap& map) {
    return byte != kPlaceholderByte && map[byte] == kPlaceholderByte;
}

// What one map's reading of a text gives the two detection stages.
using TMapReading = mapchoice::MapReading;

// The readings of `raw` under every map, as the reader computes them in one pass per map
// (pair sums stay 0 without `pairs`; when the pairs price bytes without a counterpart, those
// count against their map in the pair sums and, as one more byte value expected at 0, in the
// distances).
std::vector<TMapReading> readAll(const std::string& raw, const std::vector<ByteMap>& maps, const ByteMap& frequency,
                                 const TPairModel* pairs);

// The map that detection chooses from the readings: the frequency rule (detectMap) alone
// without `pairs`; with them, of the maps within the margin of the best distance, the one
// with the largest gain (its pair cost below that of the frequency rule's choice, in all, less
// perDistance per unit of distance further) if that gain reaches the advantage (plus
// perThousandPairs per thousand pairs of the frequency rule's reading), equal gains
// by the frequency rule.
size_t chooseMap(const std::vector<TMapReading>& readings, const TPairModel* pairs);

// True when reading `raw` through both maps gives the same text: then either choice is right.
bool sameReading(const std::string& raw, const ByteMap& a, const ByteMap& b);

}  // namespace langgen
