#pragma once
// The letter-pair table of the second detection stage: how much each pair of neighbouring
// bytes costs a reading, learnt from target code page text, and the margin that decides which
// maps the pairs rank.

#include "CodePages.h"
#include "LetterPairSum.h"

#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

// Pair classes and costs as the reader loads them: class 0 for blanks, line ends and controls,
// class i (1..N) for the i-th small letter and its capital, N+1 for the other ASCII bytes but
// "?", N+2 for "?", N+3 for the other bytes 80-FF, N+4.. for the symbols; cost(a, b) =
// -8 log2 P(b follows a), at most 255. A byte without a counterpart under a map (one that is
// no "?" but reads as "?") has kUnmatchedClass, and a pair holding it costs unmatchedCost.
struct TPairModel {
    std::string small;     // the letters, in alphabet order
    std::string capitals;  // capitals[i] belongs to small[i] (a letter without one: itself)
    std::string symbols;   // bytes 80-FF, no letters, with a class each
    std::uint8_t classOf[256] = {};
    int classes = 4;
    std::vector<std::uint8_t> costs;  // classes x classes, row = the earlier byte
    std::uint32_t absoluteMargin = 0;
    std::uint32_t perMilleMargin = 0;
    std::uint32_t advantage = 0;    // eighths of a bit the pairs need to overrule the frequency rule
    std::uint32_t perDistance = 0;  // what a unit of distance further costs a map's gain
    std::uint32_t perThousandPairs = 0;  // the advantage's growth per thousand byte pairs
    std::uint32_t unmatchedCost = 0;     // of a pair holding a byte without counterpart (0: it is a "?")
    bool loneWordsCount = false;  // a lone byte's pairs are left out only in a row of such bytes

    static constexpr int kUnmatchedClass = LetterPairSum::kUnmatchedClass;

    std::uint8_t cost(int a, int b) const { return costs[static_cast<size_t>(a) * classes + b]; }
    // cost(a, b), or unmatchedCost when either is kUnmatchedClass.
    std::uint32_t pairCost(int a, int b) const {
        return a == kUnmatchedClass || b == kUnmatchedClass ? unmatchedCost : cost(a, b);
    }
    bool onShortlist(std::uint32_t distance, std::uint32_t best) const {
        return distance <= best + absoluteMargin + static_cast<std::uint64_t>(best) * perMilleMargin / 1000;
    }
};

// Counts every pair of neighbouring bytes of the texts (target code page) by class and turns
// the counts into costs, with `smoothing` added to every count (seen or not). `lower` and
// `upper` are the file's alphabets (upper may be shorter: the small letters after it have no
// capital). The symbols are the bytes 80-FF that are no letters and occur at least 20 times in
// the texts. A byte without a counterpart never occurs in text of the target code page: a pair
// holding one costs what the least likely pair of the table costs (unmatchedCost).
TPairModel learnPairs(const std::vector<std::string>& texts, const std::string& lower, const std::string& upper,
                      double smoothing);

// The section's body lines as the reader loads them (no ";" and no "[" in them).
std::string formatPairs(const TPairModel& model);

}  // namespace langgen
