// The file reader over an input file stream, with the text mode provided here.
#include "TFileStreamReader.h"

#include <filesystem>
#include <system_error>

#include "ErrorLog.h"

namespace {

using Traits = std::char_traits<char>;

// Sizes and positions are signed 32-bit: a file must be smaller than 2 GiB.
constexpr std::uintmax_t kLargestFile = INT32_MAX;
constexpr std::size_t kStreamBufferSize = 64 * 1024;

constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;

// True for an existing regular file below 2 GiB.
bool isReadableSource(const char* fileName) {
  if (!fileName || !*fileName) return false;
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(fileName, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  std::uintmax_t bytes = std::filesystem::file_size(fileName, error);
  return !error && bytes <= kLargestFile;
}

}  // namespace

TFileStreamReader::~TFileStreamReader() = default;

int32_t TFileStreamReader::open(const char* fileName) {
  if (stream) close();
  if (isReadableSource(fileName)) {
    stream = std::make_unique<std::ifstream>();
    if (!streamBuffer) streamBuffer = std::make_unique<char[]>(kStreamBufferSize);
    stream->rdbuf()->pubsetbuf(streamBuffer.get(), kStreamBufferSize);
    stream->open(fileName, std::ios::in | std::ios::binary);
  }
  if (!good()) {
    VORN_REPORT_ERROR("Unable to open file:", fileName ? fileName : "");
    stream.reset();
    return 0;
  }
  setFileName(fileName);
  std::error_code error;
  size = static_cast<int32_t>(std::filesystem::file_size(fileName, error));
  textMode = true;
  taken = 0;
  return updateState();
}

void TFileStreamReader::close() {
  if (stream) {
    stream->close();
    stream.reset();
  }
  size = 0;
  state = 0;
  taken = 0;
  releaseFileName();
}

void TFileStreamReader::rewind() {
  if (!good()) return;
  stream->rdbuf()->pubseekpos(0, std::ios::in);
  updateState();
}

int32_t TFileStreamReader::isOpen() { return good() ? 1 : 0; }

void TFileStreamReader::clear() {
  if (stream) stream->clear();
}

int TFileStreamReader::takeFolded(std::filebuf* buffer) {
  int c = buffer->sbumpc();
  if (c == Traits::eof()) return -1;
  if (c == kCarriageReturn && textMode) {
    // A run of CRs and an LF is one line end; a lone CR is one as well.
    int further = 0;
    while (buffer->sgetc() == kCarriageReturn) {
      buffer->sbumpc();
      ++further;
    }
    if (buffer->sgetc() == kLineFeed) {
      buffer->sbumpc();
    } else if (further > 0) {
      // The run is not followed by an LF: each of its CRs is a line end, read one by one.
      stepBack(buffer, further);
    }
    return kLineFeed;
  }
  return c;
}

void TFileStreamReader::stepBack(std::filebuf* buffer, int count) {
  while (count > 0 && buffer->sungetc() != Traits::eof()) --count;
  if (count > 0) buffer->pubseekoff(-count, std::ios::cur, std::ios::in);
}

int TFileStreamReader::peekFolded(std::filebuf* buffer) {
  int c = buffer->sgetc();
  if (c == Traits::eof()) return -1;
  if (c == kCarriageReturn && textMode) return kLineFeed;
  return c;
}

void TFileStreamReader::meetEnd(bool nothingTaken) {
  stream->setstate(nothingTaken ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
}

int32_t TFileStreamReader::get() {
  if (!good()) {
    taken = 0;
    return -1;
  }
  int c = takeFolded(stream->rdbuf());
  if (c < 0) {
    meetEnd(true);
    taken = 0;
    return -1;
  }
  taken = 1;
  return c;
}

int32_t TFileStreamReader::peek() {
  if (!good()) return -1;
  int c = peekFolded(stream->rdbuf());
  if (c < 0) stream->setstate(std::ios::eofbit);
  return c;
}

void TFileStreamReader::read(char* buffer, int32_t count) {
  if (!good() || count <= 0) {
    taken = 0;
    return;
  }
  std::filebuf* source = stream->rdbuf();
  int32_t stored = 0;
  if (!textMode) {
    stored = static_cast<int32_t>(source->sgetn(buffer, count));
  } else {
    while (stored < count) {
      int c = takeFolded(source);
      if (c < 0) break;
      buffer[stored++] = static_cast<char>(c);
    }
  }
  if (stored < count) meetEnd(true);
  taken = stored;
}

// Stores at most limit - 1 characters. When that many are stored and the next character is
// the delimiter, it is taken and counted as well; otherwise it stays unread and the stream is
// not marked failed. Meeting the end of the data marks the end-of-file flag.
void TFileStreamReader::getLine(char* buffer, int32_t limit, char delimiter) {
  if (!good() || limit <= 0) {
    taken = 0;
    return;
  }
  std::filebuf* source = stream->rdbuf();
  const int stop = static_cast<unsigned char>(delimiter);
  const int32_t room = limit - 1;
  int32_t stored = 0;
  int32_t count = 0;
  bool ended = false;
  while (stored < room) {
    int c = takeFolded(source);
    if (c < 0) {
      meetEnd(count == 0);
      ended = true;
      break;
    }
    ++count;
    if (c == stop) {
      ended = true;
      break;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  if (!ended) {
    int next = peekFolded(source);
    if (next < 0)
      meetEnd(count == 0);
    else if (next == stop) {
      takeFolded(source);
      ++count;
    }
  }
  buffer[stored] = '\0';
  taken = count;
  lineStored = stored;
}

void TFileStreamReader::putBack(int32_t) {
  if (!good()) return;
  std::filebuf* source = stream->rdbuf();
  if (position() <= 0) return;
  stepBack(source, 1);
}

int32_t TFileStreamReader::lastCount() { return stream ? taken : 0; }

void TFileStreamReader::seek(int32_t offset, int32_t origin) {
  if (!stream) return;
  int64_t base = 0;
  if (origin == kSeekCurrent)
    base = position();
  else if (origin == kSeekEnd)
    base = size;
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > size) target = size;  // as the memory-mapped reader: no position past the end
  stream->rdbuf()->pubseekpos(target, std::ios::in);
}

int64_t TFileStreamReader::position() {
  std::streampos where = stream->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return where == std::streampos(-1) ? 0 : static_cast<int64_t>(where);
}

int32_t TFileStreamReader::tell() { return good() ? static_cast<int32_t>(position()) : 0; }

void TFileStreamReader::setMode(int32_t mode) {
  if (!good()) return;
  if (mode == kTextMode) textMode = true;
  if (mode == kBinaryMode) textMode = false;
}

int32_t TFileStreamReader::isEof() { return (stream && stream->eof()) ? 1 : 0; }

int32_t TFileStreamReader::updateState() {
  if (!good()) {
    size = 0;
    state = 0;
    return 0;
  }
  int64_t where = position();
  if (where == 0)
    state = kStateOpen | kStateAtStart;
  else if (where >= size)
    state = kStateOpen | kStateAtEnd;
  else
    state = kStateOpen | kStateInside;
  return state;
}
