#include "DetectionModel.h"

namespace langgen {

Counts detectorCounts(const std::string& raw, const ByteMap& map, const ByteMap& frequency) {
    Counts counts{};
    std::uint32_t max = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        std::uint8_t byte = static_cast<std::uint8_t>(raw[i]);
        if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        std::uint8_t c = map[byte];
        ++counts[c];
        if (counts[c] > max && frequency[c] != kNotCompared) max = counts[c];
        if (max / 254 > 10) break;
    }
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

size_t detectMap(const std::string& raw, const std::vector<ByteMap>& maps, const ByteMap& frequency) {
    std::uint32_t min = 65536;
    size_t best = 0;
    for (size_t m = 0; m < maps.size(); ++m) {
        std::uint32_t d = detectorDistance(detectorCounts(raw, maps[m], frequency), frequency);
        if (d < min) { min = d; best = m; }
    }
    return best;
}

bool sameReading(const std::string& raw, const ByteMap& a, const ByteMap& b) {
    for (char c : raw) {
        std::uint8_t byte = static_cast<std::uint8_t>(c);
        if (a[byte] != b[byte]) return false;
    }
    return true;
}

}  // namespace langgen
