#include "KeyNormaliser.h"

namespace processor {

namespace {
bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether `byte` may begin a control character: C0, DEL, or the lead byte of the C1 range.
bool mayBeginControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0xC2; }

}  // namespace

std::string_view KeyNormaliser::normalise(std::string_view key) {
  // Most keys hold no control character and are only trimmed and cut, where they lie.
  size_t first = 0;
  while (first < key.size() && !mayBeginControl(static_cast<unsigned char>(key[first]))) ++first;
  if (first == key.size()) return trimAndCut(key);
  buffer_.assign(key.data(), first);
  for (size_t i = first; i < key.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(key[i]);
    if (byte < 0x20 || byte == 0x7F) {
      buffer_.push_back(' ');
    } else if (byte == 0xC2 && i + 1 < key.size() &&
               static_cast<unsigned char>(key[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(key[i + 1]) <= 0x9F) {
      buffer_.push_back(' ');  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      buffer_.push_back(static_cast<char>(byte));
    }
  }
  return trimAndCut(buffer_);
}

std::string_view KeyNormaliser::trimAndCut(std::string_view result) {
  auto trim = [&result] {
    while (!result.empty() && result.front() == ' ') result.remove_prefix(1);
    while (!result.empty() && result.back() == ' ') result.remove_suffix(1);
  };
  trim();
  lastUncutLength_ = result.size();
  lastWasCut_ = result.size() > kMaxKeyBytes;
  if (lastWasCut_) {
    // Cut before the character that straddles or follows the limit.
    size_t cut = kMaxKeyBytes;
    while (cut > 0 && isContinuationByte(static_cast<unsigned char>(result[cut]))) --cut;
    result = result.substr(0, cut);
    trim();
  }
  return result;
}

}  // namespace processor
