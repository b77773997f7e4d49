/*
 * Learns from sample texts what each pair of neighbouring byte classes costs and prints the result
 * as section lines. learnPairs sorts the 256 byte values into classes, counts class pairs and
 * turns each row of counts into costs; formatPairs writes the alphabets, the margins and the
 * matrix. The margins keep their defaults unless the caller sets them between the two calls.
 */
#include "PairModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace langgen {

namespace {

constexpr double kCostPerBit = 8;
constexpr int kLargestCost = 255;
// How often a byte 80-FF that is no letter must occur in the texts to get a class of its own.
constexpr std::uint64_t kLeastSymbolCount = 20;

}  // namespace

TPairModel learnPairs(const std::vector<std::string>& texts, const std::string& lower, const std::string& upper,
                      double smoothing) {
    TPairModel model;
    // Letters past the first 200 get no letter class of their own and fall into the groups below.
    model.small = lower.substr(0, 200);
    for (size_t i = 0; i < model.small.size(); ++i)
        model.capitals.push_back(i < upper.size() ? upper[i] : model.small[i]);
    bool letter[256] = {};
    for (char c : model.small) letter[static_cast<std::uint8_t>(c)] = true;
    for (char c : model.capitals) letter[static_cast<std::uint8_t>(c)] = true;
    std::uint64_t seen[256] = {};
    for (const auto& text : texts)
        for (char c : text) ++seen[static_cast<std::uint8_t>(c)];
    for (int b = 0x80; b < 256; ++b)
        if (!letter[b] && seen[b] >= kLeastSymbolCount) model.symbols.push_back(static_cast<char>(b));
    const int n = static_cast<int>(model.small.size());
    // Group classes come first; symbols and letters then overwrite theirs. With small "ab",
    // capitals "AB" and one symbol, a and A get 1, b and B 2, other ASCII 3, "?" 4, other high
    // bytes 5 and the symbol 6, so there are 7 classes.
    for (int b = 0; b < 256; ++b) {
        int kind = n + 3;
        if (b <= ' ' || b == 0x7F) kind = 0;
        else if (b == '?') kind = n + 2;
        else if (b < 0x80) kind = n + 1;
        model.classOf[b] = static_cast<std::uint8_t>(kind);
    }
    for (size_t i = 0; i < model.symbols.size(); ++i)
        model.classOf[static_cast<std::uint8_t>(model.symbols[i])] = static_cast<std::uint8_t>(n + 4 + i);
    for (size_t i = 0; i < model.small.size(); ++i)
        model.classOf[static_cast<std::uint8_t>(model.capitals[i])] = static_cast<std::uint8_t>(i + 1);
    // Small letters go last, so a byte that is also another letter's capital keeps its class as a
    // small letter.
    for (size_t i = 0; i < model.small.size(); ++i)
        model.classOf[static_cast<std::uint8_t>(model.small[i])] = static_cast<std::uint8_t>(i + 1);
    model.classes = n + 4 + static_cast<int>(model.symbols.size());
    const size_t k = static_cast<size_t>(model.classes);
    std::vector<double> counts(k * k, 0.0);
    for (const auto& text : texts)
        for (size_t i = 1; i < text.size(); ++i)
            counts[model.classOf[static_cast<std::uint8_t>(text[i - 1])] * k +
                   model.classOf[static_cast<std::uint8_t>(text[i])]] += 1;
    model.costs.assign(k * k, 0);
    for (size_t a = 0; a < k; ++a) {
        double row = 0;
        for (size_t b = 0; b < k; ++b) row += counts[a * k + b];
        for (size_t b = 0; b < k; ++b) {
            // smoothing must be above 0, or an unseen pair has no finite cost. With 7 classes,
            // smoothing 1 and a row of 9 pairs, a count of 3 gives 4/16, so 2 bits and cost 16; a
            // count of 0 gives cost 32.
            double p = (counts[a * k + b] + smoothing) / (row + smoothing * static_cast<double>(k));
            long cost = std::lround(-kCostPerBit * std::log2(p));
            model.costs[a * k + b] = static_cast<std::uint8_t>(std::clamp<long>(cost, 0, kLargestCost));
        }
    }
    model.unmatchedCost = *std::max_element(model.costs.begin(), model.costs.end());
    return model;
}

std::string formatPairs(const TPairModel& model) {
    std::string out = model.small + "\n" + model.capitals + "\n" + model.symbols + "\n" +
                      std::to_string(model.absoluteMargin) + " " + std::to_string(model.perMilleMargin) + " " +
                      std::to_string(model.advantage) + " " + std::to_string(model.perDistance) + " " +
                      std::to_string(model.perThousandPairs) + " " + std::to_string(model.unmatchedCost) + " " +
                      (model.loneWordsCount ? "1" : "0") + "\n";
    // Two digits and the ending null are enough, as a cost is one byte.
    char hex[3];
    for (int a = 0; a < model.classes; ++a) {
        for (int b = 0; b < model.classes; ++b) {
            std::snprintf(hex, sizeof hex, "%02X", model.cost(a, b));
            out += hex;
        }
        out += '\n';
    }
    return out;
}

}  // namespace langgen
