#include "QuickFold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "writers/TextFolding.h"

namespace processor {

namespace {

// The folded form of one two-byte character; length 0 when it is longer than kept here.
struct FoldedCharacter {
  uint8_t length = 0;
  bool letter = false;  // the character is a letter, as containsLetter sees it
  char bytes[4] = {};
};
constexpr char32_t kTwoByteEnd = 0x800;

const std::array<FoldedCharacter, kTwoByteEnd>& twoByteFolds() {
  static const std::array<FoldedCharacter, kTwoByteEnd> table = [] {
    std::array<FoldedCharacter, kTwoByteEnd> folds{};
    std::string folded;
    for (char32_t c = 0x80; c < kTwoByteEnd; ++c) {
      const char encoded[2] = {static_cast<char>(0xC0 | (c >> 6)),
                               static_cast<char>(0x80 | (c & 0x3F))};
      folds[c].letter = containsLetter(std::string_view(encoded, 2));
      foldCase(std::string_view(encoded, 2), folded);
      if (folded.size() > sizeof folds[c].bytes) continue;
      folds[c].length = static_cast<uint8_t>(folded.size());
      for (size_t i = 0; i < folded.size(); ++i) folds[c].bytes[i] = folded[i];
    }
    return folds;
  }();
  return table;
}

// Folds the character at bytes[pos] into `end` when it is ASCII or a well-formed two-byte
// character (C0 and C1 would be overlong) whose fold the table holds: the folded bytes are
// written four at a time, and `pos` and `end` move past what was read and written. False,
// with nothing moved, for any other character, which foldCase must take. foldCase goes
// through a text left to right a character at a time, so it can take over from any
// character's start.
inline bool foldKnownCharacter(const unsigned char* bytes, size_t size, size_t& pos, char*& end,
                               const std::array<FoldedCharacter, kTwoByteEnd>& folds) {
  const unsigned char byte = bytes[pos];
  if (byte < 0x80) {
    *end++ = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
    ++pos;
    return true;
  }
  if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < size && (bytes[pos + 1] & 0xC0) == 0x80) {
    const char32_t c = (char32_t{byte} & 0x1F) << 6 | (bytes[pos + 1] & 0x3F);
    const FoldedCharacter& folded = folds[c];
    if (folded.length > 0) {
      std::memcpy(end, folded.bytes, sizeof folded.bytes);
      end += folded.length;
      pos += 2;
      return true;
    }
  }
  return false;
}

}  // namespace

void quickFold(std::string_view utf8, std::string& out) {
  // ASCII, the most common keys, in one pass over the bytes.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.resize(utf8.size());
    std::transform(utf8.begin(), utf8.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return;
  }
  const std::array<FoldedCharacter, kTwoByteEnd>& folds = twoByteFolds();
  // A two-byte character folds to at most four bytes: the text grows at most twice. The
  // folded bytes are written four at a time, whatever their number: room for that at the end.
  out.resize(2 * utf8.size() + sizeof(FoldedCharacter::bytes));
  char* const begin = out.data();
  char* end = begin;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (foldKnownCharacter(bytes, utf8.size(), pos, end, folds)) continue;
    out.resize(static_cast<size_t>(end - begin));
    std::string rest;
    foldCase(utf8.substr(pos), rest);
    out += rest;
    return;
  }
  out.resize(static_cast<size_t>(end - begin));
}

bool quickContainsLetter(std::string_view utf8) {
  const std::array<FoldedCharacter, kTwoByteEnd>& folds = twoByteFolds();
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  for (size_t pos = 0; pos < size;) {
    const unsigned char byte = bytes[pos];
    if (byte < 0x80) {
      if ((byte | 32) >= 'a' && (byte | 32) <= 'z') return true;
      ++pos;
    } else if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < size && (bytes[pos + 1] & 0xC0) == 0x80) {
      if (folds[(char32_t{byte} & 0x1F) << 6 | (bytes[pos + 1] & 0x3F)].letter) return true;
      pos += 2;
    } else {
      // containsLetter reads the text a character at a time from the start: it can take
      // over from any character's start.
      return containsLetter(utf8.substr(pos));
    }
  }
  return false;
}

namespace {

// The hash std::hash<std::string_view> gives `size` bytes at `bytes` (the library's
// multiplicative hash of eight bytes at a time, with its seed), made here so that it is
// inlined; the eight bytes from the last whole eight on must be readable.
uint64_t hashOfPadded(const char* bytes, size_t size) {
  constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
  constexpr uint64_t kSeed = 0xc70f6907;
  auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };
  const size_t whole = size & ~size_t{7};
  uint64_t hash = kSeed ^ (size * kMul);
  for (size_t at = 0; at < whole; at += 8) {
    uint64_t eight;
    std::memcpy(&eight, bytes + at, 8);
    hash ^= shiftMix(eight * kMul) * kMul;
    hash *= kMul;
  }
  if (const size_t rest = size & 7) {
    uint64_t eight;
    std::memcpy(&eight, bytes + whole, 8);
    hash ^= eight & (~uint64_t{0} >> (64 - 8 * rest));  // the rest as a little-endian number
    hash *= kMul;
  }
  hash = shiftMix(hash) * kMul;
  return shiftMix(hash);
}

// Whether hashOfPadded gives what this library's std::hash gives (texts of every length up
// to past two whole eights); if not, the library's own is used.
bool hashIsTheLibrarys() {
  static const bool same = [] {
    char text[32] = "Kestrun folded keys, 0123456789";
    for (size_t size = 0; size <= 20; ++size)
      if (hashOfPadded(text, size) != std::hash<std::string_view>()(std::string_view(text, size)))
        return false;
    return true;
  }();
  return same;
}

}  // namespace

uint64_t foldedHash(std::string_view utf8, std::string& scratch) {
  // Room for the folded form of every key that is not cut (a two-byte character folds to at
  // most four bytes, and the folded bytes of one are written four at a time), and for
  // reading the last bytes eight at a time.
  char buffer[2 * 256 + sizeof(FoldedCharacter::bytes) + 8];
  auto slowly = [&] {
    quickFold(utf8, scratch);
    return static_cast<uint64_t>(std::hash<std::string_view>()(scratch));
  };
  if (2 * utf8.size() + sizeof(FoldedCharacter::bytes) + 8 > sizeof buffer) return slowly();
  const std::array<FoldedCharacter, kTwoByteEnd>& folds = twoByteFolds();
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  char* end = buffer;
  size_t pos = 0;
  while (pos < size) {
    if (pos + 8 <= size) {
      uint64_t eight;
      std::memcpy(&eight, bytes + pos, 8);
      constexpr uint64_t kHigh = 0x8080808080808080ull;
      if ((eight & kHigh) == 0) {
        // Bytes below 0x80: adding 0x80 - 'A' sets the high bit from 'A' on, adding
        // 0x80 - 'Z' - 1 from past 'Z' on, with no carry from one byte to the next.
        const uint64_t fromA = eight + 0x3F3F3F3F3F3F3F3Full;
        const uint64_t pastZ = eight + 0x2525252525252525ull;
        eight |= ((fromA & ~pastZ) & kHigh) >> 2;
        std::memcpy(end, &eight, 8);
        end += 8;
        pos += 8;
        continue;
      }
    }
    if (foldKnownCharacter(bytes, size, pos, end, folds)) continue;
    return slowly();  // a character the table does not hold
  }
  const size_t length = static_cast<size_t>(end - buffer);
  std::memset(end, 0, 8);  // read with the last bytes, and left out
  if (!hashIsTheLibrarys()) return std::hash<std::string_view>()(std::string_view(buffer, length));
  return hashOfPadded(buffer, length);
}

}  // namespace processor
