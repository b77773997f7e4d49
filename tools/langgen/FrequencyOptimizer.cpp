/*
 * Searches for a frequency table by changing one entry at a time and keeping the changes that
 * lower a loss. optimise starts from letter counts; in each pass rebuild writes every text in
 * every code page and stores its distance under each map. candidateDelta reads those stored
 * distances and apply updates them, so trying a value needs no new count of the texts. score and
 * bestOrder leave this state alone and count the texts afresh for the table they are given.
 */
#include "FrequencyOptimizer.h"

#include "DetectionModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace langgen {

namespace {

// Contribution of one byte value to a distance, less the part common to every map (F itself):
// |c - F| - F, or nothing for a value that is not compared.
inline std::int32_t term(std::int32_t count, int f) {
    if (f == kNotCompared) return 0;
    // A count of 0 gives f - f = 0 whatever the entry, which lets rebuild leave out texts without
    // the byte value. With f = 4, a count of 10 gives 6 - 4 = 2 and a count of 3 gives 1 - 4 = -3,
    // so stored distances can be negative.
    return std::abs(count - f) - f;
}

// Loss weights: a wrong choice costs kWrong, a margin below kMargin costs its shortfall. Whole
// texts must never fail, so their wrong choices weigh far more.
constexpr double kSnippetWrong = 10, kSnippetMargin = 3;
constexpr double kWholeWrong = 1000, kWholeMargin = 40;

// The steps widen from 1 to 2, 4 and 8 as the values grow: small entries are tuned finely while
// the list, tried for every byte value, stays short.
std::vector<int> candidateValues() {
    std::vector<int> values;
    for (int v = 0; v <= 30; ++v) values.push_back(v);
    for (int v = 32; v <= 60; v += 2) values.push_back(v);
    for (int v = 64; v <= 128; v += 4) values.push_back(v);
    for (int v = 136; v < 254; v += 8) values.push_back(v);
    // Steps of 8 from 136 end at 248, so the largest entry that is still compared is added by
    // itself.
    values.push_back(254);
    values.push_back(kNotCompared);
    return values;
}

}  // namespace

TFrequencyOptimizer::TFrequencyOptimizer(std::vector<TCodePage> pages, std::vector<TLearningText> texts)
    : pages_(std::move(pages)), texts_(std::move(texts)) {
    // rightMaps holds one bit per map in eight bits and the distance arrays have kMaxMaps
    // elements; more pages would overrun both.
    if (pages_.size() > kMaxMaps) throw std::invalid_argument("too many maps for the search");
    for (const auto& p : pages_) maps_.push_back(p.intoTarget);
}

ByteMap TFrequencyOptimizer::startingTable() const {
    std::uint64_t counts[256] = {};
    for (const auto& t : texts_)
        if (t.whole)
            for (char c : t.text) ++counts[static_cast<std::uint8_t>(c)];
    // Starting at 1 avoids a division by zero when no whole text has a byte from 80 up. Adding top
    // / 2 rounds to the nearest value: with top 1000, a count of 300 gives 76700 / 1000 = 76.
    std::uint64_t top = 1;
    for (int b = 0x80; b < 256; ++b) top = std::max(top, counts[b]);
    ByteMap f{};
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) f[b] = kNotCompared;
        else f[b] = static_cast<std::uint8_t>(std::min<std::uint64_t>(254, (254 * counts[b] + top / 2) / top));
    }
    return f;
}

// For a snippet with the best right map at 100 and the best wrong one at 102, the margin is 2 and
// the loss 1. With the wrong one at 95 the margin is -5 and the loss 10 + 8 = 18.
double TFrequencyOptimizer::instanceLoss(const TInstance& inst, const std::int32_t* d) const {
    const std::uint8_t all = static_cast<std::uint8_t>((1u << maps_.size()) - 1);
    // When all maps read the text alike no choice can be wrong, and minWrong would never be set.
    if (inst.rightMaps == all) return 0;
    std::int32_t minAll = INT32_MAX, minRight = INT32_MAX, minWrong = INT32_MAX;
    size_t first = 0;
    for (size_t m = 0; m < maps_.size(); ++m) {
        // The strict comparison lets the first of equal maps win, so a tie lost to an earlier
        // wrong map costs the full penalty.
        if (d[m] < minAll) { minAll = d[m]; first = m; }
        if (inst.rightMaps & (1u << m)) minRight = std::min(minRight, d[m]);
        else minWrong = std::min(minWrong, d[m]);
    }
    bool right = inst.rightMaps & (1u << first);
    double margin = static_cast<double>(minWrong) - minRight;
    double wrongCost = inst.whole ? kWholeWrong : kSnippetWrong;
    double wantMargin = inst.whole ? kWholeMargin : kSnippetMargin;
    return (right ? 0 : wrongCost) + std::max(0.0, wantMargin - margin);
}

void TFrequencyOptimizer::rebuild(const ByteMap& frequency) {
    instances_.clear();
    for (auto& e : entries_) e.clear();
    for (std::uint32_t t = 0; t < texts_.size(); ++t) {
        for (std::uint8_t p = 0; p < pages_.size(); ++p) {
            std::string raw = encode(texts_[t].text, pages_[p]);
            TInstance inst{t, p, 0, texts_[t].whole, {}, 0};
            std::vector<Counts> counts;
            for (size_t m = 0; m < maps_.size(); ++m) {
                // The true page's own bit gets set too, so instanceLoss always finds a right map.
                if (sameReading(raw, maps_[p], maps_[m])) inst.rightMaps |= 1u << m;
                counts.push_back(detectorCounts(raw, maps_[m], frequency));
            }
            // Entries refer to their instance by index, so instances_ must keep its order until
            // the next rebuild.
            std::uint32_t id = static_cast<std::uint32_t>(instances_.size());
            for (int b = 0; b < 256; ++b) {
                bool any = false;
                TEntry entry{id, {}};
                for (size_t m = 0; m < maps_.size(); ++m) {
                    // Normalised counts are cut at 254, so they fit in sixteen bits.
                    entry.count[m] = static_cast<std::uint16_t>(counts[m][b]);
                    any = any || counts[m][b] != 0;
                    inst.distance[m] += term(counts[m][b], frequency[b]);
                }
                if (any) entries_[b].push_back(entry);
            }
            inst.loss = instanceLoss(inst, inst.distance);
            instances_.push_back(inst);
        }
    }
}

// The change in total loss if the entry went from `from` to `to`; negative is better. `from` must
// be the value the stored distances were built with, or the subtraction removes a term that was
// never added.
double TFrequencyOptimizer::candidateDelta(int byte, int from, int to) const {
    double delta = 0;
    for (const auto& e : entries_[byte]) {
        const TInstance& inst = instances_[e.instance];
        std::int32_t d[kMaxMaps];
        for (size_t m = 0; m < maps_.size(); ++m)
            d[m] = inst.distance[m] + term(e.count[m], to) - term(e.count[m], from);
        delta += instanceLoss(inst, d) - inst.loss;
    }
    return delta;
}

// Uses the same arithmetic as candidateDelta, so the loss moves by exactly the predicted change.
// The caller must then store `to` in its table.
void TFrequencyOptimizer::apply(int byte, int from, int to) {
    for (const auto& e : entries_[byte]) {
        TInstance& inst = instances_[e.instance];
        for (size_t m = 0; m < maps_.size(); ++m)
            inst.distance[m] += term(e.count[m], to) - term(e.count[m], from);
        inst.loss = instanceLoss(inst, inst.distance);
    }
}

ByteMap TFrequencyOptimizer::optimise(int passes) {
    ByteMap f = startingTable();
    const std::vector<int> candidates = candidateValues();
    for (int pass = 0; pass < passes; ++pass) {
        // Whole-text counts depend on which values are compared (they set the scale): recount.
        rebuild(f);
        double total = 0;
        for (const auto& inst : instances_) total += inst.loss;
        int changed = 0;
        for (int b = 0x80; b < 256; ++b) {
            int current = f[b];
            int best = current;
            double bestDelta = 0;
            for (int v : candidates) {
                // The current value need not be a candidate, since the starting table can hold any
                // value up to 254; it stays unless a candidate does better.
                if (v == current) continue;
                double delta = candidateDelta(b, current, v);
                // The small tolerance keeps rounding errors from passing as gains, and on equal
                // gains the earlier candidate stays.
                if (delta < bestDelta - 1e-9) { bestDelta = delta; best = v; }
            }
            if (best != current) {
                apply(b, current, best);
                f[b] = static_cast<std::uint8_t>(best);
                total += bestDelta;
                ++changed;
            }
        }
        std::fprintf(stderr, "langgen: pass %d: %d entries changed, loss %.1f\n", pass + 1, changed, total);
        if (changed == 0) break;
    }
    return f;
}

TLearningScore TFrequencyOptimizer::score(const ByteMap& frequency) const {
    TLearningScore s;
    size_t n = pages_.size();
    s.snippetsRight.assign(n, 0); s.snippetsTotal.assign(n, 0);
    s.wholeRight.assign(n, 0); s.wholeTotal.assign(n, 0);
    for (const auto& t : texts_) {
        for (size_t p = 0; p < n; ++p) {
            std::string raw = encode(t.text, pages_[p]);
            size_t chosen = detectMap(raw, maps_, frequency);
            bool right = sameReading(raw, maps_[p], maps_[chosen]);
            (t.whole ? s.wholeTotal : s.snippetsTotal)[p]++;
            if (right) (t.whole ? s.wholeRight : s.snippetsRight)[p]++;
        }
    }
    return s;
}

}  // namespace langgen

namespace langgen {

std::vector<size_t> TFrequencyOptimizer::bestOrder(const ByteMap& frequency) const {
    // Any map may come first: a map read the same way as the target on most texts (ISO-8859-1
    // beside Windows-1252) may win ties better. Distances do not depend on the order: compute them once per instance.
    struct TCase {
        std::uint32_t distance[kMaxMaps];
        std::uint8_t rightMaps;
        double weight;
    };
    std::vector<TCase> cases;
    const size_t n = maps_.size();
    const std::uint8_t all = static_cast<std::uint8_t>((1u << n) - 1);
    for (const auto& t : texts_) {
        for (size_t p = 0; p < n; ++p) {
            std::string raw = encode(t.text, pages_[p]);
            TCase c{};
            for (size_t m = 0; m < n; ++m) {
                if (sameReading(raw, maps_[p], maps_[m])) c.rightMaps |= 1u << m;
                c.distance[m] = detectorDistance(detectorCounts(raw, maps_[m], frequency), frequency);
            }
            c.weight = t.whole ? kWholeWrong : kSnippetWrong;
            // A case that every map reads rightly adds nothing to any order's cost.
            if (c.rightMaps != all) cases.push_back(c);
        }
    }
    std::vector<size_t> order(n), best;
    for (size_t m = 0; m < n; ++m) order[m] = m;
    double bestCost = -1;
    // Tries all n! orders, at most 40320 for eight maps. next_permutation reaches them all only
    // because order starts out ascending.
    do {
        double cost = 0;
        for (const TCase& c : cases) {
            size_t first = order[0];
            for (size_t k = 1; k < n; ++k)
                if (c.distance[order[k]] < c.distance[first]) first = order[k];
            if (!(c.rightMaps & (1u << first))) cost += c.weight;
        }
        // On equal cost the order found first stays, so the given order is kept unless another is
        // strictly better.
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = order;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

}  // namespace langgen
