#include "TRecordReader.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ErrorLog.h"
#include "TFileMappingReader.h"
#include "TFileStreamReader.h"
#include "TTextUtil.h"

// ---------------------------------------------------------------------------------------
// Character tests.

bool isBlankText(const char* text, int32_t n) {
  if (!text) return true;
  for (int32_t i = 0; i < n; ++i)
    if (!isSpaceChar(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

static bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isLetter(const TLanguageData* data, char ch) {
  if (!data) return false;
  const auto c = static_cast<unsigned char>(ch);
  if (isAsciiLetter(c)) return true;
  return data->charClass(c) >= kUpperCaseClass;
}

bool isCapital(const TLanguageData* data, char ch) {
  if (!isLetter(data, ch)) return false;
  const auto c = static_cast<unsigned char>(ch);
  if (isAsciiLetter(c)) return c <= 'Z';
  const int32_t cls = data->charClass(c);
  return cls >= kUpperCaseClass && cls < kLowerCaseClass;
}

// ---------------------------------------------------------------------------------------
// TPieceTranslator.

TPieceTranslator::~TPieceTranslator() { delete[] pairs; }

void TPieceTranslator::refresh(const uint8_t* table) {
  if (built && std::memcmp(source, table, sizeof source) == 0) return;
  std::memcpy(source, table, sizeof source);
  identity = true;
  for (int b = 0; b < 256; ++b) {
    single[b] = source[b] ? source[b] : static_cast<uint8_t>(' ');
    if (source[b] != b) identity = false;
  }
  if (!pairs) pairs = new (std::nothrow) uint16_t[65536];
  if (pairs) {
    // The pair of input bytes is read as one 16-bit word and the output stored the same way,
    // so the table is laid out in the machine's own byte order.
    for (uint32_t word = 0; word < 65536; ++word) {
      uint8_t in[2];
      const uint16_t w = static_cast<uint16_t>(word);
      std::memcpy(in, &w, 2);
      const uint8_t out[2] = {single[in[0]], single[in[1]]};
      std::memcpy(&pairs[word], out, 2);
    }
  }
  built = true;
}

void TPieceTranslator::translate(char* bytes, int32_t n) const {
  int32_t i = 0;
  if (pairs) {
    for (; i + 2 <= n; i += 2) {
      uint16_t word;
      std::memcpy(&word, bytes + i, 2);
      std::memcpy(bytes + i, &pairs[word], 2);
    }
  }
  for (; i < n; ++i) bytes[i] = static_cast<char>(single[static_cast<uint8_t>(bytes[i])]);
}

// Under the identity table the translation is a copy in which NUL becomes a blank, done
// sixteen bytes at a time; any other table is looked up byte by byte.
void TPieceTranslator::translateInto(char* to, const uint8_t* from, int32_t n,
                                     bool blockwise) const {
  int32_t i = 0;
  if (identity) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' ');
    const int32_t blocksEnd = blockwise ? n : n - 15;
    for (; i < blocksEnd; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i nul = _mm_cmpeq_epi8(block, zero);
      const __m128i fixed = _mm_or_si128(_mm_andnot_si128(nul, block), _mm_and_si128(nul, blank));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), fixed);
    }
#endif
    for (; i < n; ++i) to[i] = from[i] ? static_cast<char>(from[i]) : ' ';
    return;
  }
  for (; i < n; ++i) to[i] = static_cast<char>(single[from[i]]);
}

// ---------------------------------------------------------------------------------------
// TRecordReader.

TRecordReader::~TRecordReader() {
  close();
  delete[] ahead;
}

// ---------------------------------------------------------------------------------------
// Reading ahead on a thread of the reader's own.

// Records read ahead together: their texts one after the other in `text`, as fillAhead
// leaves them, with the place of each.
struct alignas(64) TRecordReader::TAheadChunk {
  TRecordText text;
  std::unique_ptr<TAheadRecord[]> entries;
  size_t count = 0;       // entries filled
  size_t next = 0;        // the next one to hand out
  int64_t bytes = 0;      // text held
  int32_t result = vorn::kRecordRead;  // what the readNext that ended the filling gave
  bool last = false;      // nothing is read ahead after it
};

// The reading thread and its chunks. The thread owns the reader's state (file reader,
// record text, entries being filled) while it runs; the caller's thread owns the chunk it
// hands out and what it remembers of the records handed out. A chunk passes between them
// under the mutex. The thread fills a chunk only while the text of the chunks filled and not
// yet given back is small, so that no second large record is read while one is held; a
// large text that ends its chunk is handed out in the chunk's storage, so it is held once.
struct TRecordReader::TAheadWorker {
  TAheadChunk chunks[kAheadChunks];
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TAheadChunk*> ready;   // filled, in order
  std::vector<TAheadChunk*> spare;  // to be filled
  int64_t pendingBytes = 0;         // text of the chunks filled and not given back
  bool stop = false;
  std::thread thread;
  // The caller's thread only, on a cache line of their own.
  alignas(64) TAheadChunk* handing = nullptr;
  int32_t handedPosition = -1;  // where the record handed out last begins
  int32_t handedEnd = 0;        // where the reader stood after it
};

namespace {
// Writes back and drops from every cache the lines of `size` bytes from `data`, so that the
// thread that fills them next takes none of them over from this processor's cache.
void evictFromCache(const void* data, size_t size) {
#if defined(__SSE2__)
  constexpr uintptr_t kLine = 64;
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
  for (uintptr_t line = reinterpret_cast<uintptr_t>(data) & ~(kLine - 1); line < end; line += kLine)
    _mm_clflush(reinterpret_cast<const void*>(line));
#else
  (void)data;
  (void)size;
#endif
}
// Text of the chunks filled and not handed out past which the thread waits.
constexpr int64_t kPendingLimit = TRecordReader::kAheadBytes * 6;
// A chunk given back with storage larger than this frees it (it held a large record).
constexpr int64_t kKeptStorage = TRecordReader::kAheadBytes * 4;
}  // namespace

bool TRecordReader::startWorker() {
  auto* started = new (std::nothrow) TAheadWorker();
  if (!started) return false;
  for (TAheadChunk& chunk : started->chunks) {
    chunk.entries.reset(new (std::nothrow) TAheadRecord[kAheadRecords]);
    if (!chunk.entries) {
      delete started;
      return false;
    }
    started->spare.push_back(&chunk);
  }
  started->handedPosition = recordPosition;
  started->handedEnd = mapped->tell();
  worker = started;
  try {
    worker->thread = std::thread([this] { runWorker(); });
  } catch (const std::system_error&) {
    worker = nullptr;
    delete started;
    return false;
  }
  return true;
}

void TRecordReader::stopWorker() {
  if (!worker) return;
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->stop = true;
    worker->changed.notify_all();
  }
  if (worker->thread.joinable()) worker->thread.join();
  delete worker;
  worker = nullptr;
}

void TRecordReader::runWorker() {
  TAheadWorker& w = *worker;
  while (true) {
    TAheadChunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.changed.wait(lock, [&] { return w.stop || (!w.spare.empty() && w.pendingBytes <= kPendingLimit); });
      if (w.stop) return;
      chunk = w.spare.back();
      w.spare.pop_back();
    }
    // fillAhead fills the reader's own text and entries: the chunk's are lent to it.
    text.swap(chunk->text);
    TAheadRecord* own = ahead;
    ahead = chunk->entries.get();
    aheadCount = aheadNext = 0;
    chunk->result = fillAhead();
    chunk->count = aheadCount;
    chunk->next = 0;
    chunk->bytes = aheadEnd;
    chunk->last = aheadCount == 0 || !canReadAhead();
    aheadCount = aheadNext = 0;
    ahead = own;
    text.swap(chunk->text);
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.ready.push_back(chunk);
      w.pendingBytes += chunk->bytes;
      w.changed.notify_all();
    }
    if (chunk->last) return;
  }
}

void TRecordReader::releaseHanding() {
  TAheadWorker& w = *worker;
  TAheadChunk* chunk = w.handing;
  w.handing = nullptr;
  if (chunk->text.storageSize() > kKeptStorage) {
    chunk->text.releaseStorage();
  } else if (chunk->text.storageSize() > 0) {
    // The reading thread writes these lines again next: it finds them in no other cache.
    evictFromCache(chunk->text.storageAt(0), static_cast<size_t>(chunk->bytes));
    evictFromCache(chunk->entries.get(), chunk->count * sizeof(TAheadRecord));
  }
  std::lock_guard<std::mutex> lock(w.mutex);
  w.pendingBytes -= chunk->bytes;
  w.spare.push_back(chunk);
  w.changed.notify_all();
}

bool TRecordReader::takeFromWorker(TRecord* record, int32_t& result) {
  TAheadWorker& w = *worker;
  while (true) {
    if (TAheadChunk* chunk = w.handing; chunk && chunk->next < chunk->count) {
      const TAheadRecord& entry = chunk->entries[chunk->next++];
      w.handedPosition = entry.position;
      w.handedEnd = entry.end;
      if (entry.unallocated != 0) {
        result = unallocated(record, entry.unallocated);
        return true;
      }
      char* copy = nullptr;
      // A large text that ends its chunk is handed out in the chunk's own storage: the
      // records before it are handed out already, and it is held only once.
      if (entry.length > kKeptStorage && chunk->next == chunk->count)
        copy = chunk->text.releaseAsText(entry.start, entry.length);
      if (entry.length > 0 && !copy) {
        copy = new (std::nothrow) char[static_cast<size_t>(entry.length) + 1];
        if (!copy) {
          result = unallocated(record, entry.length);
          return true;
        }
        std::memcpy(copy, chunk->text.storageAt(entry.start), static_cast<size_t>(entry.length));
        copy[entry.length] = '\0';
      }
      record->text = copy;
      record->textLength = entry.textLength;
      result = vorn::kRecordRead;
      return true;
    }
    if (w.handing) {
      const bool last = w.handing->last;
      releaseHanding();
      if (last) {
        // Every record read ahead is handed out: the reader stands after the last one.
        const int32_t handedPosition = w.handedPosition;
        stopWorker();
        recordPosition = handedPosition;
        workerEnded = true;
        return false;
      }
    }
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.changed.wait(lock, [&] { return !w.ready.empty(); });
      w.handing = w.ready.front();
      w.ready.pop_front();
    }
    if (w.handing->count == 0) {
      // The readNext that found nothing (or failed) ran on the thread; its outcome stands.
      result = w.handing->result;
      releaseHanding();
      stopWorker();
      workerEnded = true;
      return true;
    }
  }
}

int32_t TRecordReader::getRecordPosition() const {
  return worker ? worker->handedPosition : recordPosition;
}

int32_t TRecordReader::readNext(TRecord*) { return 0; }

int32_t TRecordReader::unallocated(TRecord* record, int64_t length) {
  record->text = nullptr;
  record->textLength = 0;
  VORN_REPORT_ERROR("Unable to allocate record text", std::to_string(length).c_str());
  return 0;
}

int32_t TRecordReader::readRecord(TRecord* record) {
  if (worker) {
    if (!record) return vorn::kNoMoreRecords;
    int32_t result = 0;
    if (takeFromWorker(record, result)) return result;
  }
  if (aheadNext < aheadCount) return record ? handAhead(record) : vorn::kNoMoreRecords;
  aheadCount = aheadNext = 0;
  if (record && !workerEnded && canReadAhead() && startWorker()) {
    int32_t result = 0;
    if (takeFromWorker(record, result)) return result;
  }
  if (record && canReadAhead() &&
      (ahead || (ahead = new (std::nothrow) TAheadRecord[kAheadRecords]) != nullptr)) {
    const int32_t result = fillAhead();
    if (aheadCount == 0) return result;
    return handAhead(record);
  }
  unallocatedLength = 0;
  const int32_t result = readNext(record);
  if (result != vorn::kRecordRead || unallocatedLength == 0) return result;
  return unallocated(record, unallocatedLength);
}

// The whole-file layout reads one record, which gains nothing from being read ahead.
bool TRecordReader::canReadAhead() const {
  return recordType != 2 && mapped && mapped->isMappedText() && fileReader == mapped;
}

int32_t TRecordReader::fillAhead() {
  aheadStart = mapped->tell();
  aheadEnd = 0;
  text.clear();
  int32_t result = vorn::kRecordRead;
  readingAhead = true;
  while (aheadCount < kAheadRecords && aheadEnd < kAheadBytes) {
    TRecord scratch{};
    const size_t before = aheadCount;
    result = readNext(&scratch);
    if (result != vorn::kRecordRead || aheadCount == before) break;
    ahead[aheadCount - 1].end = mapped->tell();
    if (!canReadAhead()) break;
  }
  readingAhead = false;
  return result;
}

int32_t TRecordReader::handAhead(TRecord* record) {
  const TAheadRecord& entry = ahead[aheadNext++];
  recordPosition = entry.position;
  if (entry.unallocated != 0) return unallocated(record, entry.unallocated);
  char* copy = nullptr;
  // As with the reading thread: a large text read ahead last goes out in the storage itself.
  if (entry.length > kKeptStorage && aheadNext == aheadCount)
    copy = text.releaseAsText(entry.start, entry.length);
  if (entry.length > 0 && !copy) {
    copy = new (std::nothrow) char[static_cast<size_t>(entry.length) + 1];
    if (!copy) return unallocated(record, entry.length);
    std::memcpy(copy, text.storageAt(entry.start), static_cast<size_t>(entry.length));
    copy[entry.length] = '\0';
  }
  record->text = copy;
  record->textLength = entry.textLength;
  return vorn::kRecordRead;
}

void TRecordReader::discardReadAhead() {
  workerEnded = false;
  if (worker) {
    const int32_t handedEnd = worker->handedEnd;
    const int32_t handedPosition = worker->handedPosition;
    stopWorker();
    recordPosition = handedPosition;
    if (mapped) mapped->seek(handedEnd, kSeekStart);
  }
  if (aheadNext < aheadCount && mapped)
    mapped->seek(aheadNext > 0 ? ahead[aheadNext - 1].end : aheadStart, kSeekStart);
  aheadCount = aheadNext = 0;
}

int32_t TRecordReader::open(const char* fileName, int32_t readerKind) {
  close();
  if (readerKind == kStreamReaderKind) fileReader = new (std::nothrow) TFileStreamReader();
  else fileReader = new (std::nothrow) TFileMappingReader();
  if (!fileReader) return 0;
  countIsStored = readerKind != kStreamReaderKind;
  mapped = readerKind != kStreamReaderKind ? static_cast<TFileMappingReader*>(fileReader) : nullptr;

  const int32_t opened = fileName ? fileReader->open(fileName) : 0;
  if (!opened) {
    VORN_REPORT_ERROR("Unable to open file:", fileName ? fileName : "");
    return 0;
  }
  fileReader->setMode(kTextMode);
  mappedText = mapped && mapped->isMappedText() ? mapped : nullptr;
  readHeader();
  fileReader->updateState();
  return opened;
}

int32_t TRecordReader::close() {
  stopWorker();
  workerEnded = false;
  aheadCount = aheadNext = 0;
  mapped = mappedText = nullptr;
  // A file reader made later may lie at the same address with the same version number.
  translatorReader = nullptr;
  if (fileReader) {
    fileReader->close();
    delete fileReader;
    fileReader = nullptr;
  }
  delete params;
  params = nullptr;
  return 1;
}

void TRecordReader::setParams(TParamList* copy) {
  if (copy == params) return;
  delete params;
  params = copy;
}

const TLanguageData* TRecordReader::languageData() const {
  return fileReader ? fileReader->languageData() : nullptr;
}

// A header line is ";" in the first byte of a line at the very top of the file, a name, "="
// and a value. Each header line ends at its own line end, however long its value and whether
// or not it holds "=" at all; the names and values are not used.
void TRecordReader::readHeader() {
  if (!fileReader->isOpen()) {
    VORN_REPORT_ERROR("Invalid file state", "");
    return;
  }
  while (lookAhead() == ';') {
    fileReader->get();
    skipLine();
  }
}

void TRecordReader::skipLine() {
  bool full = true;
  while (full && !fileReader->isEof()) readPiece(full);
}

// The stream reader counts a line end it took in lastCount, the mapped reader does not, so
// for the stream reader the count alone cannot tell a piece of 254 characters and its line
// end from a piece that filled the buffer. The buffer tells it: it is marked beforehand with
// non-zero bytes, and the reader's terminator lands right after the characters stored. The
// mapped reader's count is always the number of characters stored, so its pieces need no
// marking.
int32_t TRecordReader::readPiece(bool& full) {
  if (!countIsStored) std::memset(lineBuffer, 1, sizeof lineBuffer);
  fileReader->getLine(lineBuffer, kPieceLimit, '\n');
  const int32_t count = fileReader->lastCount();
  int32_t stored = 0;
  if (count > 0) {
    if (countIsStored || (count < kPieceLimit && lineBuffer[count] == '\0')) stored = count;
    else stored = count - 1;  // the line end was taken and counted
    if (stored > kPieceLimit - 1) stored = kPieceLimit - 1;
  }
  full = stored == kPieceLimit - 1 && count == kPieceLimit - 1;
  return stored;
}

// Translation of a piece. A character that is NUL after translation is appended as a blank.
// The table cannot change inside one readNext, so the translator follows it from the start of
// each record (beginRecord).
void TRecordReader::appendLineInPieces(TRecordText& target) {
  if (!translator.isBuilt()) refreshTranslator();
  bool full = true;
  while (full && !fileReader->isEof()) {
    const int32_t stored = readPiece(full);
    translator.translate(lineBuffer, stored);
    target.append(lineBuffer, stored);
  }
}

// The pieces of getLine joined with nothing between them are the whole line, so the line is
// translated from the view in one go.
void TRecordReader::appendMappedLine(TRecordText& target) {
  if (mappedText->atEnd()) return;
  if (!translator.isBuilt()) refreshTranslator();
  if (translator.isIdentity()) {
    // Under the identity table the line is found and copied in one pass, a part at a time.
    bool ended = false;
    while (!ended) {
      char* room = target.room(TRecordText::kRoomLimit);
      if (!room) break;  // the rest of the line goes the general way, which notes the failure
      target.commit(mappedText->copyLinePart(room, TRecordText::kRoomLimit, ended));
    }
    if (ended) return;
  }
  const TLineView line = mappedText->takeLine();
  if (line.length == 0) return;
  // Whole blocks are translated when the view goes on far enough past the line.
  const bool blockwise = line.readable >= static_cast<int64_t>(line.length) + TPieceTranslator::kBlockSlack;
  char* room = target.extend(line.length, TPieceTranslator::kBlockSlack);
  if (room) translator.translateInto(room, line.start, line.length, blockwise);
}

int TRecordReader::lookAheadByPeek() {
  const int32_t raw = fileReader->peek();
  if (raw == -1 && fileReader->isEof()) return kEndOfData;
  return static_cast<uint8_t>(fileReader->translate(static_cast<char>(raw)));
}

int TRecordReader::lookAheadSecond() {
  const int32_t first = fileReader->get();
  // Told by what get delivered, not by the value: the memory-mapped reader gives -1 for a
  // stored byte 0xFF as well, and when that byte is the last one the reader is at its end.
  if (fileReader->lastCount() == 0) return kEndOfData;
  const int second = lookAhead();
  // A stream reader that met the end in the look-ahead takes nothing back until its
  // condition is cleared; the first character must not be lost.
  if (second == kEndOfData) fileReader->clear();
  fileReader->putBack(first);
  return second;
}

bool TRecordReader::beginRecord(bool reportClosed) {
  // An open memory-mapped reader in text mode needs no call to tell that it is open.
  mappedText = mapped && mapped->isMappedText() ? mapped : nullptr;
  recordPosition = -1;
  if (!mappedText && (!fileReader || !fileReader->isOpen())) {
    if (reportClosed) VORN_REPORT_ERROR("Invalid file state", "");
    return false;
  }
  skipWhitespace();
  if (atEndOfData()) return false;
  recordPosition = mappedText ? mappedText->tell() : fileReader->tell();
  // Read ahead, the text follows those of the records before it.
  if (readingAhead) text.beginAt(aheadEnd);
  else text.clear();
  if (translatorReader != fileReader || translatorVersion != fileReader->tableVersion())
    refreshTranslator();
  return true;
}

void TRecordReader::refreshTranslator() {
  translator.refresh(fileReader->translationTable());
  translatorReader = fileReader;
  translatorVersion = fileReader->tableVersion();
}

void TRecordReader::storeRecord(TRecord* record, const TRecordText& assembled, int32_t textLength) {
  if (readingAhead && &assembled == &text) {
    // Kept where it lies, and copied when it is handed out.
    TAheadRecord& entry = ahead[aheadCount++];
    entry.start = text.start();
    entry.length = text.failed() ? 0 : text.length();
    entry.textLength = textLength;
    entry.unallocated = text.failed() ? text.lengthNotHeld() : 0;
    entry.position = recordPosition;
    entry.end = -1;
    aheadEnd = text.start() + entry.length;
    record->text = nullptr;
    record->textLength = 0;
    return;
  }
  char* copy = nullptr;
  // A large text of the reader's own goes out in its storage, which grows again for the
  // next record, so that it is not held twice.
  if (!assembled.failed()) {
    if (&assembled == &text && text.length() > kKeptStorage)
      copy = text.releaseAsText(text.start(), text.length());
    if (!copy) copy = assembled.duplicate();
  }
  if (assembled.failed() || (copy == nullptr && assembled.length() > 0)) {
    unallocatedLength = assembled.failed() ? assembled.lengthNotHeld() : assembled.length();
    record->textLength = 0;
    record->text = nullptr;
    return;
  }
  record->textLength = textLength;
  record->text = copy;
}
