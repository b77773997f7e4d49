#include "Utf8Source.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "LanguageFileText.h"
#include "Platform.h"
#include "TextConverter.h"

namespace processor {

namespace {

// The Russian alphabet in Windows-1251, in alphabet order (Ё after Е): the language service's
// built-in letters when the extractor is given no language file.
constexpr char kRussianUpper[] =
    "\xC0\xC1\xC2\xC3\xC4\xC5\xA8\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"
    "\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF";
constexpr char kRussianLower[] =
    "\xE0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"
    "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF";

// The no-break space of the 8-bit code pages, a blank for the language service.
constexpr uint8_t kNoBreakSpace = 0xA0;
// The longest alphabet line the language service reads.
constexpr size_t kMaxAlphabetLine = 255;
// Bytes read from the source at a time.
constexpr size_t kReadBlock = size_t{1} << 20;
// Side list entries read at a time.
constexpr size_t kListBlock = 8192;

std::string describeErrno(const std::string& what, const std::string& path, int number) {
  return "cannot " + what + " " + path + ": " + std::strerror(number);
}

// The bytes of a regular file; false for anything else or when reading fails (the stream
// library throws on a read error, which is taken as a failure here).
bool readWholeFile(const std::string& path, std::string& bytes) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return false;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
  } catch (const std::ios_base::failure&) {
    return false;
  }
}

const std::string* findParam(const std::vector<ScriptParam>& params, const char* name) {
  for (const ScriptParam& param : params)
    if (param.name == name) return param.hasValue ? &param.value : nullptr;
  return nullptr;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// One UTF-8 sequence at `bytes` (`available` bytes there): its length with the character,
// or 0 when the first byte begins no well-formed sequence (overlong forms, surrogates and
// values above U+10FFFF are no characters).
size_t decodeUtf8(const unsigned char* bytes, size_t available, uint32_t& character) {
  const unsigned char lead = bytes[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  uint32_t value = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3F);
  character = value;
  return length;
}

// Buffered writing of one scratch file; remembers the first failure.
class ScratchWriter {
 public:
  explicit ScratchWriter(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = describeErrno("create", path, errno);
  }
  ~ScratchWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;

  void write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && error_.empty()) {
      ssize_t written = ::write(fd_, bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = describeErrno("write", path_, errno);
        return;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
    }
  }
  bool finish(std::string& error) {
    if (error_.empty() && fd_ >= 0 && ::close(fd_) != 0) error_ = describeErrno("write", path_, errno);
    fd_ = -1;
    error = error_;
    return error_.empty();
  }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------

std::unique_ptr<CodePage> CodePage::open(const std::string& name, std::string& error) {
  iconv_t descriptor = iconv_open("UTF-32LE", name.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) {
    error = "unknown code page '" + name + "'";
    return nullptr;
  }
  auto page = std::unique_ptr<CodePage>(new CodePage);
  page->name_ = name;
  page->byteOf_.assign(kDirectLimit, 0);
  uint32_t characterOf[256];
  bool defined[256];
  bool singleByte = true;
  for (int b = 0; b < 256; ++b) {
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inPtr = &in;
    size_t inLeft = 1;
    unsigned char out[16];
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    size_t done = iconv(descriptor, &inPtr, &inLeft, &outPtr, &outLeft);
    const size_t produced = sizeof out - outLeft;
    defined[b] = done != static_cast<size_t>(-1) && inLeft == 0 && produced == 4;
    characterOf[b] = defined[b] ? (uint32_t{out[0]} | uint32_t{out[1]} << 8 |
                                   uint32_t{out[2]} << 16 | uint32_t{out[3]} << 24)
                                : 0;
    if (done != static_cast<size_t>(-1) && produced != 4) singleByte = false;
    if (b < 0x80 && (!defined[b] || characterOf[b] != static_cast<uint32_t>(b))) singleByte = false;
  }
  iconv_close(descriptor);
  if (!singleByte) {
    error = "code page '" + name + "' is no 8-bit code page that keeps ASCII";
    return nullptr;
  }
  // The placeholder: the first undefined byte, else the last byte that is no letter of the
  // built-in alphabet and no blank.
  int placeholder = -1;
  for (int b = 0x80; b < 256 && placeholder < 0; ++b)
    if (!defined[b]) placeholder = b;
  for (int b = 255; b >= 0x80 && placeholder < 0; --b) {
    const char c = static_cast<char>(b);
    if (b != kNoBreakSpace && !std::memchr(kRussianUpper, c, sizeof kRussianUpper - 1) &&
        !std::memchr(kRussianLower, c, sizeof kRussianLower - 1))
      placeholder = b;
  }
  page->placeholder_ = static_cast<uint8_t>(placeholder);
  for (int b = 0; b < 256; ++b) page->characterOf_[b] = defined[b] ? int64_t{characterOf[b]} : -1;
  for (int b = 0x80; b < 256; ++b) {
    if (!defined[b] || b == placeholder || characterOf[b] >= kDirectLimit) continue;
    uint16_t& slot = page->byteOf_[characterOf[b]];
    if (slot == 0) slot = static_cast<uint16_t>(b + 1);
  }
  return page;
}

// ---------------------------------------------------------------------------------------

void RecordCharacters::assign(const uint32_t* characters, size_t count) {
  for (size_t i = 0; i < sparesUsed_; ++i) spareIndex_[spares_.bytes[i]] = 0;
  characters_ = characters;
  count_ = count;
  sparesUsed_ = 0;
  spareCharacter_.clear();
  bytes_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // An invalid byte is U+FFFD in a key, like the character itself.
    const uint32_t character = characters[i] == kInvalidUtf8 ? 0xFFFD : characters[i];
    size_t found = 0;
    while (found < sparesUsed_ && spareCharacter_[found] != character) ++found;
    if (found == sparesUsed_ && sparesUsed_ < spares_.bytes.size()) {
      spareCharacter_.push_back(character);
      spareIndex_[spares_.bytes[sparesUsed_]] = static_cast<uint8_t>(sparesUsed_ + 1);
      ++sparesUsed_;
    }
    bytes_[i] = found < sparesUsed_ ? spares_.bytes[found] : spares_.placeholder;
  }
}

int64_t RecordCharacters::keyCharacter(uint8_t byte) const {
  if (byte == spares_.placeholder) return 0xFFFD;
  const uint8_t index = spareIndex_[byte];
  return index ? static_cast<int64_t>(spareCharacter_[index - 1]) : -1;
}

namespace {

// Writes the UTF-8 form of `character` at `out` (U+FFFD for what is no character) and gives
// the end.
char* putUtf8(char* out, uint32_t character) {
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = 0xFFFD;
  if (character < 0x80) {
    *out++ = static_cast<char>(character);
  } else if (character < 0x800) {
    *out++ = static_cast<char>(0xC0 | (character >> 6));
    *out++ = static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (character >> 12));
    *out++ = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (character & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (character >> 18));
    *out++ = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (character & 0x3F));
  }
  return out;
}

// The UTF-8 of `text` into `out` (grown as needed): each marker byte through `marker` (which
// gives its character), every other byte through the code page's table, runs of ASCII eight
// bytes at a time.
template <class Marker>
std::string_view mapToUtf8(std::string_view text, const SpareBytes& spares,
                           std::unique_ptr<char[]>& out, size_t& capacity, Marker marker) {
  const size_t needed = 4 * text.size() + 8;
  if (capacity < needed) {
    capacity = std::max(needed, 2 * capacity);
    out = std::make_unique_for_overwrite<char[]>(capacity);
  }
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = from + text.size();
  char* to = out.get();
  while (from < end) {
    if (end - from >= 8) {
      uint64_t word;
      std::memcpy(&word, from, 8);
      if (!(word & 0x8080808080808080ull)) {
        std::memcpy(to, &word, 8);
        to += 8;
        from += 8;
        continue;
      }
    }
    const unsigned char byte = *from++;
    const uint64_t entry = spares.utf8[byte];
    if (entry == 0) {
      to = putUtf8(to, marker(byte));
    } else {
      const auto bytes = static_cast<uint32_t>(entry);
      std::memcpy(to, &bytes, 4);
      to += entry >> 32;
    }
  }
  return std::string_view(out.get(), static_cast<size_t>(to - out.get()));
}

}  // namespace

void appendUtf8(std::string& out, uint32_t character) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(putUtf8(bytes, character == kInvalidUtf8 ? 0xFFFD : character) - bytes));
}

void SpareBytes::setCodePage(const CodePage& codePage) {
  for (int b = 0; b < 256; ++b) {
    if (isMarker[b]) {
      utf8[b] = 0;
      continue;
    }
    const int64_t character = codePage.characterOf(static_cast<uint8_t>(b));
    std::string text;
    appendUtf8(text, character < 0 ? 0xFFFD : static_cast<uint32_t>(character));
    uint32_t bytes = 0;
    std::memcpy(&bytes, text.data(), text.size());
    utf8[b] = uint64_t{bytes} | uint64_t{text.size()} << 32;
  }
}

std::string_view RecordCharacters::article(std::string_view text, uint64_t& undefinedBytes) {
  size_t next = 0;  // the record's next placeholder
  return mapToUtf8(text, spares_, out_, outCapacity_, [&](uint8_t) -> uint32_t {
    const uint32_t character = next < count_ ? characters_[next] : kInvalidUtf8;
    ++next;
    if (character != kInvalidUtf8) return character;
    ++undefinedBytes;
    return 0xFFFD;
  });
}

std::string_view RecordCharacters::key(std::string_view text) {
  return mapToUtf8(text, spares_, out_, outCapacity_, [&](uint8_t byte) -> uint32_t {
    const int64_t character = keyCharacter(byte);
    return character < 0 ? 0xFFFD : static_cast<uint32_t>(character);
  });
}

// ---------------------------------------------------------------------------------------

namespace {

// What one piece of a source gives: its scratch text and side list (offsets from the piece's
// own start), and what was found in it.
struct PieceResult {
  std::unique_ptr<char[]> text;  // kept from round to round, like the list
  size_t capacity = 0;
  size_t textSize = 0;
  std::vector<uint32_t> list;
  bool seen[256] = {};
  uint64_t outside = 0;
  uint64_t invalid = 0;
  bool nonAscii = false;
  bool notUtf8 = false;         // an invalid byte while detecting
  int64_t startPosition = -1;   // in the piece's text, when the start position lies in it
};

// Transcodes bytes that end with a whole sequence (or at the end of the source); `base` is
// their offset in the source.
void transcodePiece(const unsigned char* bytes, size_t size, uint64_t base, const CodePage& codePage,
                    bool detecting, int64_t startPosition, PieceResult& piece) {
  piece.list.clear();
  std::fill(std::begin(piece.seen), std::end(piece.seen), false);
  piece.outside = piece.invalid = 0;
  piece.nonAscii = piece.notUtf8 = false;
  piece.startPosition = -1;
  piece.textSize = 0;
  if (piece.capacity < size + 8) {  // every source byte gives at most one byte
    piece.text = std::make_unique_for_overwrite<char[]>(size + 8);
    piece.capacity = size + 8;
  }
  char* const outBegin = piece.text.get();
  char* out = outBegin;
  const unsigned char placeholder = codePage.placeholder();
  bool startFound = startPosition <= 0 || static_cast<uint64_t>(startPosition) < base ||
                    static_cast<uint64_t>(startPosition) >= base + size;
  auto addOutside = [&](uint32_t character) {
    piece.list.push_back(static_cast<uint32_t>(out - outBegin));
    piece.list.push_back(character);
    *out++ = static_cast<char>(placeholder);
    ++piece.outside;
  };
  size_t i = 0;
  while (i < size) {
    if (!startFound && base + i >= static_cast<uint64_t>(startPosition)) {
      piece.startPosition = out - outBegin;
      startFound = true;
    }
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      // ASCII is itself; runs of it go eight bytes at a time.
      *out++ = static_cast<char>(lead);
      ++i;
      if (!startFound) continue;
      while (i + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word & 0x8080808080808080ull) break;
        std::memcpy(out, &word, 8);
        out += 8;
        i += 8;
      }
      continue;
    }
    uint32_t character = 0;
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
      // Two bytes: most letters of the alphabets that 8-bit code pages hold.
      character = (uint32_t{lead} & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
      length = 2;
    } else {
      length = decodeUtf8(bytes + i, size - i, character);
    }
    if (length == 0) {
      if (detecting) {
        piece.notUtf8 = true;
        return;
      }
      ++piece.invalid;
      addOutside(kInvalidUtf8);
      ++i;
      continue;
    }
    piece.nonAscii = true;
    const int byte = codePage.byteOf(character);
    if (byte < 0) {
      addOutside(character);
    } else {
      *out++ = static_cast<char>(byte);
      piece.seen[byte] = true;
    }
    i += length;
  }
  piece.textSize = static_cast<size_t>(out - outBegin);
}

// The first offset from `at` (up to `end`) that is not inside a sequence begun before it:
// past at most three continuation bytes.
size_t sequenceBoundary(const unsigned char* bytes, size_t at, size_t end) {
  for (int k = 0; k < 3 && at < end && (bytes[at] & 0xC0) == 0x80; ++k) ++at;
  return at;
}

}  // namespace

bool transcodeUtf8(const std::string& source, const CodePage& codePage, const std::string& text,
                   const std::string& sideList, bool detecting, int64_t startPosition,
                   TranscodeResult& result, std::string& error) {
  result = TranscodeResult{};
  platform::MappedFile file;
  if (!platform::openReadOnly(source.c_str(), file)) {
    error = describeErrno("read", source, errno ? errno : EIO);
    return false;
  }
  struct Closer {
    platform::MappedFile& file;
    ~Closer() { platform::closeFile(file); }
  } closer{file};
  const size_t size = static_cast<size_t>(file.size);
  if (size > 0 && !platform::mapWhole(file)) {
    error = describeErrno("map", source, errno ? errno : ENOMEM);
    return false;
  }
  ScratchWriter textOut(text);
  ScratchWriter listOut(sideList);
  if (!textOut.error().empty() || !listOut.error().empty()) {
    error = !textOut.error().empty() ? textOut.error() : listOut.error();
    return false;
  }

  // The source is cut into pieces of about one block at sequence boundaries. Worker threads
  // transcode them, each into a slot of a ring, while this thread writes the finished ones
  // in order; their source pages are given back once transcoded: memory stays the ring
  // whatever the size.
  const unsigned char* const bytes = file.data;
  size_t first = 0;
  bool nonAscii = false;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    first = 3;  // the byte-order mark is no part of the text
    nonAscii = true;
  }
  const size_t pieceCount = size > first ? (size - first + kReadBlock - 1) / kReadBlock : 0;
  auto pieceStart = [&](size_t k) {
    if (k == 0) return first;
    if (k >= pieceCount) return size;
    return sequenceBoundary(bytes, first + k * kReadBlock, size);
  };
  const size_t workers = std::clamp<size_t>(platform::usableProcessors(), 1, 4);
  const size_t ringSize = 2 * workers;
  std::vector<PieceResult> ring(ringSize);
  std::vector<char> ready(ringSize, 0);

  std::mutex mutex;
  std::condition_variable changed;
  size_t nextPiece = 0;   // the next piece a worker takes
  size_t written = 0;     // pieces written so far
  bool stop = false;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop || nextPiece >= pieceCount || nextPiece < written + ringSize; });
      if (stop || nextPiece >= pieceCount) return;
      const size_t k = nextPiece++;
      lock.unlock();
      const size_t begin = pieceStart(k);
      const size_t end = pieceStart(k + 1);
      PieceResult& piece = ring[k % ringSize];
      transcodePiece(bytes + begin, end - begin, begin, codePage, detecting, startPosition, piece);
      // Its source pages are no longer needed (a page it shares with a neighbour stays).
      platform::releasePages(file, static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
      lock.lock();
      ready[k % ringSize] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers && i < pieceCount; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty() && pieceCount > 0) threads.emplace_back(work);  // a last try; throws on failure
  uint64_t textOffset = 0;
  bool notUtf8 = false;
  result.startPosition = -1;
  for (size_t k = 0; k < pieceCount; ++k) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return ready[k % ringSize] != 0; });
    }
    PieceResult& piece = ring[k % ringSize];
    if (piece.notUtf8) {
      notUtf8 = true;
      break;
    }
    nonAscii = nonAscii || piece.nonAscii;
    result.outside += piece.outside;
    result.invalid += piece.invalid;
    for (int b = 0; b < 256; ++b) result.seen[b] = result.seen[b] || piece.seen[b];
    if (piece.startPosition >= 0 && result.startPosition < 0)
      result.startPosition = static_cast<int64_t>(textOffset) + piece.startPosition;
    for (size_t e = 0; e < piece.list.size(); e += 2) piece.list[e] += static_cast<uint32_t>(textOffset);
    textOut.write(piece.text.get(), piece.textSize);
    listOut.write(piece.list.data(), piece.list.size() * sizeof(uint32_t));
    textOffset += piece.textSize;
    std::lock_guard<std::mutex> lock(mutex);
    ready[k % ringSize] = 0;
    written = k + 1;
    if (!textOut.error().empty() || !listOut.error().empty()) stop = true;
    changed.notify_all();
    if (stop) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (notUtf8) return true;  // no UTF-8: the source is read as an 8-bit one
  if (platform::mappingLostData(file)) {
    error = "source file '" + source + "' changed while it was being read; the index was not replaced";
    return false;
  }
  if (result.startPosition < 0) result.startPosition = startPosition > 0 ? static_cast<int64_t>(textOffset) : 0;
  // A source of nothing but a byte-order mark holds no record; the reader cannot open an
  // empty file, so it gets an empty line.
  if (textOffset == 0) textOut.write("\n", 1);
  if (!textOut.finish(error) || !listOut.finish(error)) return false;
  result.isUtf8 = nonAscii || !detecting;
  return true;
}

// ---------------------------------------------------------------------------------------

SideListCursor::~SideListCursor() {
  if (file_) std::fclose(file_);
}

bool SideListCursor::open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "rbe");
  if (!file_) {
    error = describeErrno("read", path, errno);
    return false;
  }
  return true;
}

bool SideListCursor::fill() {
  if (at_ < block_.size()) return true;
  if (exhausted_) return false;
  block_.resize(2 * kListBlock);
  const size_t got = file_ ? std::fread(block_.data(), 2 * sizeof(uint32_t), kListBlock, file_) : 0;
  block_.resize(2 * got);
  at_ = 0;
  exhausted_ = got == 0;
  return got > 0;
}

bool SideListCursor::atEnd() { return !fill(); }

void SideListCursor::seek(uint64_t offset) {
  while (fill() && block_[at_] < offset) at_ += 2;
}


// ---------------------------------------------------------------------------------------

LanguageAlphabets readLanguageAlphabets(std::string_view text) {
  vorn::LanguageFileText content = vorn::parseLanguageFileText(text);
  LanguageAlphabets alphabets;
  alphabets.fromFile = content.hasAlphabet;
  if (alphabets.fromFile) {
    alphabets.upper = std::move(content.upper);
    alphabets.lower = std::move(content.lower);
  } else {
    alphabets.upper = kRussianUpper;
    alphabets.lower = kRussianLower;
  }
  return alphabets;
}

// ---------------------------------------------------------------------------------------

std::string Utf8Source::scratchBaseFor(const std::string& target) {
  return target + ".kestrun-tmp." + std::to_string(::getpid());
}

Utf8Source::Request Utf8Source::requestOf(const TaskDefinition& task) {
  const std::string* map = findParam(task.sourceParams, "SymbolMap");
  if (!map) return Request::kNone;
  if (equalsIgnoringCase(*map, "UTF-8") || equalsIgnoringCase(*map, "UTF8")) return Request::kNamed;
  if (*map == "autodetect") return Request::kDetect;
  return Request::kNone;
}

std::unique_ptr<Utf8Source> Utf8Source::prepare(const TaskDefinition& task, Request request,
                                                 const std::string& codePage,
                                                 const std::string& scratchBase,
                                                 std::string& error) {
  auto source = std::unique_ptr<Utf8Source>(new Utf8Source);
  source->codePage_ = CodePage::open(codePage, error);
  if (!source->codePage_) return nullptr;
  source->textPath_ = scratchBase + ".source";
  source->sideListPath_ = scratchBase + ".outside";
  source->languagePath_ = scratchBase + ".lng";
  source->readerLanguagePath_ = scratchBase + ".source.lng";
  source->scratches_.addScratch(source->textPath_);
  source->scratches_.addScratch(source->sideListPath_);
  source->scratches_.addScratch(source->languagePath_);
  source->scratches_.addScratch(source->readerLanguagePath_);

  int64_t startPosition = 0;
  if (const std::string* start = findParam(task.sourceParams, "StartPosition"))
    startPosition = std::atoi(start->c_str());
  TranscodeResult result;
  if (!transcodeUtf8(task.sourceFile, *source->codePage_, source->textPath_,
                     source->sideListPath_, request == Request::kDetect, startPosition, result,
                     error))
    return nullptr;
  if (!result.isUtf8) return nullptr;  // the scratch files go with the object
  source->detected_ = request == Request::kDetect;
  source->startPosition_ = result.startPosition;
  if (!source->deriveLanguageFile(task, result, error)) return nullptr;
  if (!source->deriveReaderLanguageFile(task, error)) return nullptr;
  if (!source->cursor_.open(source->sideListPath_, error)) return nullptr;
  source->record_ = std::make_unique<RecordCharacters>(source->spares_);
  return source;
}

bool Utf8Source::deriveLanguageFile(const TaskDefinition& task, const TranscodeResult& result,
                                    std::string& error) {
  std::string original;
  const std::string* languageFile = findParam(task.keyParams, "LanguageFile");
  if (languageFile && !readWholeFile(*languageFile, original)) {
    error = "cannot read language file " + *languageFile;
    return false;
  }
  LanguageAlphabets alphabets = readLanguageAlphabets(original);
  bool letter[256] = {};
  for (unsigned char c : alphabets.upper) letter[c] = true;
  for (unsigned char c : alphabets.lower) letter[c] = true;

  spares_.placeholder = codePage_->placeholder();
  spares_.isMarker[spares_.placeholder] = true;
  // The spares stand on both alphabet lines at the same places, right after the alphabet's
  // case pairs, so that each pairs with itself: a letter that case conversion leaves as it is.
  // The letters of the longer line that have no partner (such as ß) follow them and still
  // pair with nothing.
  const size_t pairs = std::min(alphabets.upper.size(), alphabets.lower.size());
  const size_t longest = std::max(alphabets.upper.size(), alphabets.lower.size());
  std::string upper = alphabets.upper.substr(0, pairs);
  std::string lower = alphabets.lower.substr(0, pairs);
  for (int b = 0x80; b < 256 && longest + spares_.bytes.size() < kMaxAlphabetLine; ++b) {
    if (letter[b] || result.seen[b] || b == spares_.placeholder || b == kNoBreakSpace) continue;
    spares_.bytes.push_back(static_cast<uint8_t>(b));
    spares_.isMarker[b] = true;
    upper.push_back(static_cast<char>(b));
    lower.push_back(static_cast<char>(b));
  }
  upper += alphabets.upper.substr(pairs);
  lower += alphabets.lower.substr(pairs);
  spares_.setCodePage(*codePage_);
  std::string derived = original;
  if (!languageFile) derived = "[LANGUAGE]\nRussian\n";
  // Two line ends close whatever section the original ends with (a message or stop word list
  // ends at an empty line), so that the last alphabets are these.
  derived += "\n\n[UPPERCASE]\n" + upper + "\n[LOWERCASE]\n" + lower + "\n";
  ScratchWriter out(languagePath_);
  out.write(derived.data(), derived.size());
  return out.finish(error);
}

bool Utf8Source::deriveReaderLanguageFile(const TaskDefinition& task, std::string& error) {
  std::string derived = "[TABLE]\n" + codePage_->name() + "\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    derived += kHex[b >> 4];
    derived += kHex[b & 15];
    derived += b % 16 == 15 ? '\n' : ' ';
  }
  // A file the reader cannot read gives it no more than the map, as it would have got
  // nothing from the file itself.
  std::string original;
  if (const std::string* languageFile = findParam(task.sourceParams, "LanguageFile"))
    if (readWholeFile(*languageFile, original)) derived += original;
  ScratchWriter out(readerLanguagePath_);
  out.write(derived.data(), derived.size());
  return out.finish(error);
}

std::vector<ScriptParam> Utf8Source::readerParams(const std::vector<ScriptParam>& params) const {
  std::vector<ScriptParam> result;
  for (const ScriptParam& param : params) {
    if (param.name == "SymbolMap" || param.name == "LanguageFile") continue;
    ScriptParam copy = param;
    if (param.name == "SourceFile") copy.value = textPath_, copy.hasValue = true;
    if (param.name == "StartPosition") copy.value = std::to_string(startPosition_);
    result.push_back(std::move(copy));
  }
  result.push_back(ScriptParam{"LanguageFile", readerLanguagePath_, true});
  result.push_back(ScriptParam{"SymbolMap", codePage_->name(), true});
  return result;
}

std::vector<ScriptParam> Utf8Source::extractorParams(const std::vector<ScriptParam>& params) const {
  std::vector<ScriptParam> result;
  for (const ScriptParam& param : params)
    if (param.name != "LanguageFile") result.push_back(param);
  result.push_back(ScriptParam{"LanguageFile", languagePath_, true});
  return result;
}

void Utf8Source::prepareRecord(TRecord& record, int64_t position, std::vector<uint32_t>& characters) {
  characters.clear();
  // Every placeholder has an entry: with none left, no record holds one.
  if (!record.text || cursor_.atEnd()) return;
  const char placeholder = static_cast<char>(spares_.placeholder);
  placeholders_.clear();
  for (char* p = std::strchr(record.text, placeholder); p; p = std::strchr(p + 1, placeholder))
    placeholders_.push_back(p);
  if (placeholders_.empty()) return;
  if (position >= 0) cursor_.seek(static_cast<uint64_t>(position));
  for (size_t i = 0; i < placeholders_.size(); ++i) characters.push_back(cursor_.next());
  record_->assign(characters.data(), characters.size());
  for (size_t i = 0; i < placeholders_.size(); ++i)
    *placeholders_[i] = static_cast<char>(record_->byteFor(i));
}

bool Utf8Source::keyForDisplay(const char* key, std::string& shown) {
  bool marked = false;
  for (const char* p = key; *p && !marked; ++p) marked = spares_.isMarker[static_cast<uint8_t>(*p)];
  if (!marked) return false;
  shown.assign(record_->key(key));
  return true;
}

}  // namespace processor
