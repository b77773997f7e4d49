#pragma once
// The search for a frequency table under which detection picks the right map.

#include "CodePages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

// The most maps a language file may have for the search.
constexpr size_t kMaxMaps = 8;

// One learning text, in the target code page: a short snippet or a whole document.
struct TLearningText {
    std::string text;
    bool whole = false;
};

// Accuracy of a frequency table on the learning texts, per true code page.
struct TLearningScore {
    std::vector<size_t> snippetsRight, snippetsTotal, wholeRight, wholeTotal;
};

// Finds a frequency table by coordinate descent: each byte value 80-FF in turn takes the entry
// (0 to 254, or 255 for "not compared") that lowers a loss over every learning text written in
// every code page; the loss counts wrong choices and short margins between the best right map and
// the best wrong one. ASCII byte values read the same under every map and only add noise, so
// they are never compared.
class TFrequencyOptimizer {
public:
    // Throws std::invalid_argument for more than kMaxMaps pages.
    TFrequencyOptimizer(std::vector<TCodePage> pages, std::vector<TLearningText> texts);

    // A starting table from the letter frequencies of the texts, then `passes` rounds of descent.
    ByteMap optimise(int passes);

    // Exact detection on every learning text in every code page.
    TLearningScore score(const ByteMap& frequency) const;

    // The order of the maps under which detection with `frequency`
    // is wrong least often, snippets and whole texts alike: on equal distances detection takes
    // the earlier map, so the order decides every tie. Indexes into the pages given.
    std::vector<size_t> bestOrder(const ByteMap& frequency) const;

private:
    struct TInstance {
        std::uint32_t text;
        std::uint8_t truePage;
        std::uint8_t rightMaps;  // bit m set when map m reads the text as the true map does
        bool whole;
        std::int32_t distance[kMaxMaps];
        double loss;
    };
    struct TEntry {
        std::uint32_t instance;
        std::uint16_t count[kMaxMaps];
    };

    ByteMap startingTable() const;
    void rebuild(const ByteMap& frequency);
    double instanceLoss(const TInstance& inst, const std::int32_t* distance) const;
    double candidateDelta(int byte, int from, int to) const;
    void apply(int byte, int from, int to);

    std::vector<TCodePage> pages_;
    std::vector<ByteMap> maps_;
    std::vector<TLearningText> texts_;
    std::vector<TInstance> instances_;
    std::vector<TEntry> entries_[256];
};

}  // namespace langgen
