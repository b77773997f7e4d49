// The memory-mapped file reader.
#include "TFileMappingReader.h"

#include <cstring>

#include "ErrorLog.h"

namespace {

// Sizes and positions are signed 32-bit: a file must be smaller than 2 GiB.
constexpr int64_t kLargestFile = INT32_MAX;

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;

// Whether a translated character is one that skipWhitespace consumes.
bool isSkippedBlank(char t) { return t == ' ' || t == '\t' || t == '\n'; }

}  // namespace

int32_t TFileMappingReader::open(const char* fileName) {
  if (opened()) close();
  platform::MappedFile file;
  if (!platform::openReadOnly(fileName, file)) {
    VORN_REPORT_ERROR("File not found:", fileName ? fileName : "");
    state = 0;
    return 0;
  }
  if (file.size == 0) {
    platform::closeFile(file);
    VORN_REPORT_ERROR("Unable to create filemapping for file: ", fileName);
    state = 0;
    return 0;
  }
  if (file.size > kLargestFile || !platform::mapWhole(file)) {
    platform::closeFile(file);
    VORN_REPORT_ERROR("Unable to map file: ", fileName);
    state = 0;
    return 0;
  }
  mappedFile = file;
  size = static_cast<int32_t>(file.size);
  viewStart = file.data;
  viewEnd = file.data + file.size;
  cursor = viewStart;
  kept = viewStart;
  setFileName(fileName);
  state = kStateOpen | kStateAtStart;
  mode = kTextMode;
  delivered = 0;
  return state;
}

void TFileMappingReader::close() {
  if (state == 0) return;
  platform::closeFile(mappedFile);
  viewStart = viewEnd = cursor = kept = nullptr;
  delivered = 0;
  state = 0;
  releaseFileName();
}

void TFileMappingReader::rewind() {
  if (state != 0) cursor = viewStart;
}

int32_t TFileMappingReader::isOpen() { return opened() ? 1 : 0; }

void TFileMappingReader::clear() { state = kStateOpen; }

int32_t TFileMappingReader::get() {
  if (!opened() || atEnd()) {
    delivered = 0;
    return -1;
  }
  uint8_t c = *cursor++;
  if (c == kCarriageReturn && mode == kTextMode) {
    // CRs and an LF are one line end; a lone CR is one as well and takes nothing after it.
    if (const uint8_t* feed = lineFeedAfterCarriageReturns(cursor, viewEnd)) cursor = feed + 1;
    c = kLineFeed;
  }
  delivered = 1;
  return static_cast<int8_t>(c);
}

int32_t TFileMappingReader::peek() {
  if (!opened() || atEnd()) return -1;
  return static_cast<int8_t>(*cursor);
}

// In text mode the CRs before an LF are neither stored nor counted; a lone CR is taken as a
// line feed.
void TFileMappingReader::read(char* buffer, int32_t count) {
  if (!opened() || atEnd() || count <= 0) {
    delivered = 0;
    return;
  }
  const uint8_t* p = cursor;
  int32_t stored = 0;
  if (mode != kTextMode) {
    int64_t available = viewEnd - p;
    stored = available < count ? static_cast<int32_t>(available) : count;
    for (int32_t i = 0; i < stored; ++i) buffer[i] = static_cast<char>(p[i]);
    p += stored;
  } else {
    while (stored < count && p < viewEnd) {
      uint8_t c = *p++;
      if (c == kCarriageReturn) {
        // The CRs before an LF are dropped; the LF is taken next.
        if (const uint8_t* feed = lineFeedAfterCarriageReturns(p, viewEnd)) {
          p = feed;
          continue;
        }
        c = kLineFeed;
      }
      buffer[stored++] = static_cast<char>(c);
    }
  }
  cursor = p;
  delivered = stored;
}

// Copies whole runs between delimiters and carriage returns at once; the run-by-run result is
// the same as taking the bytes one at a time.
void TFileMappingReader::getLine(char* buffer, int32_t limit, char delimiter) {
  if (!opened() || atEnd() || limit <= 0) {
    delivered = 0;
    return;
  }
  const uint8_t stop = static_cast<uint8_t>(delimiter);
  const bool text = mode == kTextMode;
  const int32_t room = limit - 1;
  const uint8_t* p = cursor;
  int32_t stored = 0;
  if (text && stop == kCarriageReturn) {
    // In text mode a CR is never a delimiter: it folds into a line feed or is dropped.
    while (stored < room && p < viewEnd) {
      uint8_t c = *p++;
      if (c == kCarriageReturn) {
        // The CRs before an LF are dropped; the LF is taken next.
        if (const uint8_t* feed = lineFeedAfterCarriageReturns(p, viewEnd)) {
          p = feed;
          continue;
        }
        c = kLineFeed;
      }
      buffer[stored++] = static_cast<char>(c);
    }
  } else {
    while (stored < room && p < viewEnd) {
      size_t want = static_cast<size_t>(room - stored);
      size_t available = static_cast<size_t>(viewEnd - p);
      if (available < want) want = available;
      const uint8_t* found = static_cast<const uint8_t*>(std::memchr(p, stop, want));
      const uint8_t* runEnd = found ? found : p + want;
      const uint8_t* carriage =
          text ? static_cast<const uint8_t*>(std::memchr(p, kCarriageReturn, runEnd - p))
               : nullptr;
      const uint8_t* copyEnd = carriage ? carriage : runEnd;
      std::memcpy(buffer + stored, p, static_cast<size_t>(copyEnd - p));
      stored += static_cast<int32_t>(copyEnd - p);
      p = copyEnd;
      if (carriage) {
        ++p;
        if (const uint8_t* feed = lineFeedAfterCarriageReturns(p, viewEnd)) {
          p = feed;  // the LF that ends the run of CRs is taken next
          continue;
        }
        if (stop == kLineFeed) break;                  // a lone CR ends the line
        buffer[stored++] = static_cast<char>(kLineFeed);
        continue;
      }
      if (found) {
        ++p;  // the delimiter is consumed, not stored
        break;
      }
    }
  }
  buffer[stored] = '\0';
  cursor = p;
  delivered = stored;
  lineStored = stored;
  releaseBehind();
}

// The steps of skipWhitespace over get and putBack: a line end (CRs and an LF, or a lone CR)
// is taken as a line feed, and the character that ends the run is stepped back over by one byte (so after
// a CR LF pair that does not translate to a blank the cursor rests on its LF, as putBack
// leaves it).
int32_t TFileMappingReader::skipWhitespaceInText() {
  int32_t count = 0;
  const uint8_t* p = cursor;
  bool took = false;
  while (p < viewEnd) {
    took = true;
    uint8_t c = *p++;
    if (c == kCarriageReturn) {
      if (const uint8_t* feed = lineFeedAfterCarriageReturns(p, viewEnd)) p = feed + 1;
      c = kLineFeed;
    }
    const char t = static_cast<char>(symbolMap[c]);
    if (!isSkippedBlank(t)) {
      --p;
      break;
    }
    lastBlank = t;
    // A line break stands for the two bytes of CR LF; the count stops at the largest int.
    const int32_t bytes = t == '\n' ? 2 : 1;
    count = count > INT32_MAX - bytes ? INT32_MAX : count + bytes;
  }
  if (took) delivered = 1;
  cursor = p;
  return count;
}

void TFileMappingReader::releaseBehind() {
  if (cursor < kept) kept = cursor;  // after a seek back: released again once passed
  if (cursor - kept < kReleaseDistance) return;
  const uint8_t* upTo = cursor - kKeptBehind;
  platform::releasePages(mappedFile, kept - viewStart, upTo - kept);
  kept = upTo;
}

void TFileMappingReader::putBack(int32_t) {
  if (opened() && delivered != 0 && cursor > viewStart) --cursor;
}

int32_t TFileMappingReader::lastCount() { return delivered; }

void TFileMappingReader::seek(int32_t offset, int32_t origin) {
  if (!opened()) return;
  int64_t base;
  switch (origin) {
    case kSeekStart: base = 0; break;
    case kSeekCurrent: base = cursor - viewStart; break;
    case kSeekEnd: base = size; break;
    default: return;
  }
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > size) target = size;
  cursor = viewStart + target;
}

int32_t TFileMappingReader::tell() {
  if (!opened()) return -1;
  return static_cast<int32_t>(cursor - viewStart);
}

void TFileMappingReader::setMode(int32_t newMode) { mode = newMode; }

int32_t TFileMappingReader::isEof() { return (!opened() || atEnd()) ? 1 : 0; }

int32_t TFileMappingReader::updateState() {
  if (!opened()) {
    size = 0;
    state = 0;
    return 0;
  }
  int64_t position = cursor - viewStart;
  if (position == 0)
    state = kStateOpen | kStateAtStart;
  else if (position >= size)
    state = kStateOpen | kStateAtEnd;
  else
    state = kStateOpen | kStateInside;
  return state;
}
