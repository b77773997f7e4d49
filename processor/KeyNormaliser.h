// The one normalisation of index keys that serves every index format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace processor {

// Longest key, in bytes of UTF-8, that an index holds (StarDict's limit is below 256).
constexpr size_t kMaxKeyBytes = 255;

// Normalises UTF-8 keys: every control character (C0, DEL and the C1 range) becomes a blank,
// blanks around the key are trimmed, and a key longer than kMaxKeyBytes is cut at the last
// character boundary that keeps it within the limit (and trimmed again). The result refers to
// the key itself when it holds no control character, otherwise to a buffer of the normaliser
// that is reused from key to key; it is valid while neither changes, and empty when nothing
// is left of the key.
class KeyNormaliser {
 public:
  std::string_view normalise(std::string_view utf8Key);
  // Whether the key normalised last was cut at the limit, and its length in bytes before the
  // cut (after trimming).
  bool lastWasCut() const { return lastWasCut_; }
  size_t lastUncutLength() const { return lastUncutLength_; }

 private:
  // Trims `key`, cuts it at the limit and notes what lastWasCut and lastUncutLength tell.
  std::string_view trimAndCut(std::string_view key);

  std::string buffer_;
  bool lastWasCut_ = false;
  size_t lastUncutLength_ = 0;
};

}  // namespace processor
