/*
 * Measures how well raw bytes, read through each candidate map, fit a table of byte frequencies,
 * and picks the map that fits best. detectMap does this with scaled counts and settles ties with a
 * finer distance. readAll gathers the same kind of counts together with optional letter pair
 * costs, and chooseMap hands those readings to the shared rule in mapchoice. The counting loops
 * must skip and stop alike, or their results would describe different stretches of the text.
 */
#include "DetectionModel.h"

#include <algorithm>

namespace langgen {

Counts detectorCounts(const std::string& raw, const ByteMap& map, const ByteMap& frequency) {
    Counts counts{};
    std::uint32_t max = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        std::uint8_t byte = static_cast<std::uint8_t>(raw[i]);
        // The CR of a CR LF pair is left out, so both line end styles give the same counts.
        if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        std::uint8_t c = map[byte];
        ++counts[c];
        if (counts[c] > max && frequency[c] != kNotCompared) max = counts[c];
        // Enough text once a compared count reaches 2794, which is 11 * 254; the divisor below
        // therefore never exceeds 11.
        if (max / 254 > 10) break;
    }
    // Scales the counts towards 0 to 254. A maximum of 1000 gives divisor 3: a count of 300
    // becomes 100, while 1000 becomes 333 and is capped at 254.
    std::uint32_t div = max / 254;
    if (div == 0) div = 1;
    for (auto& n : counts) {
        n /= div;
        if (n > 254) n = 254;
    }
    return counts;
}

std::uint32_t detectorDistance(const Counts& counts, const ByteMap& frequency) {
    std::uint32_t distance = 0;
    for (int b = 0; b < 256; ++b) {
        if (frequency[b] == kNotCompared) continue;
        distance += counts[b] > frequency[b] ? counts[b] - frequency[b] : frequency[b] - counts[b];
    }
    return distance;
}

// The distance of the undivided counts to the table times the divisor, which breaks ties.
std::uint64_t fineDistance(const std::string& raw, const ByteMap& map, const ByteMap& frequency) {
    // Multiplies the table by the divisor instead of dividing the counts, which keeps the
    // remainders. With divisor 3 and a table value of 100, a count of 301 is 1 away from 300 here,
    // but 301 / 3 = 100 shows no difference in detectorDistance.
    std::uint64_t counts[256] = {};
    std::uint32_t max = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        std::uint8_t byte = static_cast<std::uint8_t>(raw[i]);
        if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        std::uint8_t c = map[byte];
        ++counts[c];
        if (counts[c] > max && frequency[c] != kNotCompared) max = static_cast<std::uint32_t>(counts[c]);
        if (max / 254 > 10) break;
    }
    std::uint64_t div = max / 254;
    if (div == 0) div = 1;
    std::uint64_t distance = 0;
    for (int b = 0; b < 256; ++b) {
        if (frequency[b] == kNotCompared) continue;
        std::uint64_t target = frequency[b] * div;
        std::uint64_t count = std::min<std::uint64_t>(counts[b], 254 * div);
        distance += count > target ? count - target : target - count;
    }
    return distance;
}

size_t detectMap(const std::string& raw, const std::vector<ByteMap>& maps, const ByteMap& frequency) {
    // Above any possible distance, since 256 differences of at most 255 make 65280. The first map
    // is therefore always taken, and `best` keeps its start value only when there are no maps,
    // which returns 0.
    std::uint32_t min = 65536;
    std::uint64_t minFine = 0;
    size_t best = maps.size();
    for (size_t m = 0; m < maps.size(); ++m) {
        std::uint32_t d = detectorDistance(detectorCounts(raw, maps[m], frequency), frequency);
        if (d < min) {
            min = d;
            best = m;
            minFine = fineDistance(raw, maps[m], frequency);
        } else if (d == min && best < maps.size()) {
            std::uint64_t fine = fineDistance(raw, maps[m], frequency);
            // Strictly smaller, so on equal fine distances the earlier map stays.
            if (fine < minFine) { minFine = fine; best = m; }
        }
    }
    return best < maps.size() ? best : 0;
}

std::vector<TMapReading> readAll(const std::string& raw, const std::vector<ByteMap>& maps, const ByteMap& frequency,
                                 const TPairModel* pairs) {
    std::vector<TMapReading> readings(maps.size());
    const bool countUnmatched = pairs && pairs->unmatchedCost > 0;
    for (size_t m = 0; m < maps.size(); ++m) {
        const ByteMap& map = maps[m];
        std::uint32_t counts[256] = {};
        std::uint32_t max = 0;
        std::uint64_t without = 0;
        LetterPairSum pairSum;
        // `pairs` may be null here; the lambda is called only under the `if (pairs)` test in the
        // loop.
        const auto pairCostOf = [pairs](int a, int b) { return pairs->pairCost(a, b); };
        for (size_t i = 0; i < raw.size(); ++i) {
            std::uint8_t byte = static_cast<std::uint8_t>(raw[i]);
            if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
            std::uint8_t c = map[byte];
            // Such a byte still counts under the character it maps to, but enters the pair sum as
            // kUnmatchedClass instead of that character's class.
            const bool noCounterpart = countUnmatched && withoutCounterpart(byte, map);
            if (noCounterpart) ++without;
            ++counts[c];
            if (pairs)
                pairSum.add(pairCostOf, pairs->loneWordsCount, noCounterpart ? TPairModel::kUnmatchedClass : pairs->classOf[c],
                            byte == '\n' || byte == '\r');
            if (counts[c] > max && frequency[c] != kNotCompared) max = counts[c];
            // Comes after the pair step, so counts and pair costs cover the same bytes. Each map
            // stops by its own maximum, so maps may read different lengths of the text.
            if (max / 254 > 10) break;
        }
        mapchoice::measureDistance(counts, max, without, frequency.data(), readings[m]);
        readings[m].pairCost = pairSum.cost;
        readings[m].pairCount = pairSum.count;
    }
    return readings;
}

size_t chooseMap(const std::vector<TMapReading>& readings, const TPairModel* pairs) {
    // Without a pair model the null rule leaves pairs out of the choice.
    if (!pairs) return mapchoice::chooseMap(readings.data(), readings.size(), nullptr);
    const mapchoice::PairRule rule{pairs->absoluteMargin, pairs->perMilleMargin, pairs->advantage, pairs->perDistance,
                                   pairs->perThousandPairs};
    return mapchoice::chooseMap(readings.data(), readings.size(), &rule);
}

// Compares the maps just at the bytes that occur in `raw`: maps differing elsewhere still count as
// the same reading, and an empty text gives true.
bool sameReading(const std::string& raw, const ByteMap& a, const ByteMap& b) {
    for (char c : raw) {
        std::uint8_t byte = static_cast<std::uint8_t>(c);
        if (a[byte] != b[byte]) return false;
    }
    return true;
}

}  // namespace langgen
