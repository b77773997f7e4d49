// The sum of letter-pair costs over one reading of a text, the way code page detection forms
// it. The reader's detection, the source report's account of it and the language file generator
// all use this one class, so that the three cannot disagree on which pairs count.
#pragma once

#include <cstdint>

// The pair sums of one reading, fed one byte class at a time (class 0: blanks and controls).
// Every pair of neighbouring bytes counts, but for the two pairs of a byte standing alone
// between blanks (a character table's entry), which are taken back: such a byte may say nothing
// about the language's letter pairs. With `loneWordsCount` that is so only in a row of such
// bytes on one line, so that a one-letter word among words counts: the pairs of a lone byte are
// then held until the next token on its line shows its length. A byte of the class
// kUnmatchedClass (no counterpart in the map; no table shows one) keeps its pairs. The start
// and the end of the text are no blanks.
class LetterPairSum {
 public:
  static constexpr int32_t kUnmatchedClass = 256;

  uint64_t cost = 0;
  uint64_t count = 0;

  // The byte of pair class `current`, the pair (a, b) priced by costOf(a, b); `lineEnd` when
  // the byte ends a line.
  template <typename CostOf>
  void add(const CostOf& costOf, bool loneWordsCount, int32_t current, bool lineEnd) {
    if (previous_ >= 0) {
      const uint64_t pair = costOf(previous_, current);
      cost += pair;
      ++count;
      if (beforePrevious_ == 0 && previous_ != 0 && current == 0) {
        // The previous byte stands alone; its two pairs can be taken back unless it has no
        // counterpart.
        const bool counted = previous_ == kUnmatchedClass;
        const uint64_t loneCost = counted ? 0 : blankBeforeCost_ + pair;
        const uint64_t lonePairs = counted ? 0 : 2;
        if (loneBefore_ || !loneWordsCount) {
          cost -= heldCost_ + loneCost;
          count -= heldPairs_ + lonePairs;
          heldCost_ = heldPairs_ = 0;
        } else {
          heldCost_ = loneCost;
          heldPairs_ = lonePairs;
        }
        loneBefore_ = true;
      } else if (previous_ != 0 && current != 0) {
        dropHeld();  // a token of two bytes or more
      }
      blankBeforeCost_ = previous_ == 0 ? pair : 0;
    }
    if (lineEnd) dropHeld();
    beforePrevious_ = previous_;
    previous_ = current;
  }

 private:
  // The held pairs stay counted: no lone byte follows on the line.
  void dropHeld() {
    loneBefore_ = false;
    heldCost_ = heldPairs_ = 0;
  }

  int32_t previous_ = -1, beforePrevious_ = -1;
  uint64_t blankBeforeCost_ = 0;           // of the pair (blank, previous byte)
  bool loneBefore_ = false;                // the last token on this line was a lone byte
  uint64_t heldCost_ = 0, heldPairs_ = 0;  // its pairs, taken back if the next token is one too
};
