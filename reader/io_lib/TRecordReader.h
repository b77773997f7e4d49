// The record reader base: owns the file reader of one source file, opens it, consumes the
// source's header and cuts the rest into records, one per readNext, by the rule of a subclass.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "TFileMappingReader.h"
#include "TRecordText.h"

class TTextFileReader;
class TLanguageData;

// Character tests of the record readers. Characters are 8-bit; an int argument is taken by its
// low eight bits, and the end-of-data value -1 of the look-ahead is never a space or a tab.

// Space, tab or line feed; a carriage return is not.
inline bool isSpaceChar(int ch) {
  const int c = ch & 0xFF;
  return c == ' ' || c == '\t' || c == '\n';
}
// Space or tab.
inline bool isIndentChar(int ch) {
  const int c = ch & 0xFF;
  return c == ' ' || c == '\t';
}
// True for null; otherwise true when each of the first n characters is a space, tab or line
// feed (so also for n 0).
bool isBlankText(const char* text, int32_t n);
// A letter of the ASCII alphabet or of the language data's alphabets; false without data.
bool isLetter(const TLanguageData* data, char ch);
// An ASCII capital or an upper-case letter of the language data; false without data.
bool isCapital(const TLanguageData* data, char ch);

// Translates pieces of lines through a file reader's table, with a character that is NUL after
// translation taken as a blank: in place two bytes at a time through a table of byte pairs
// built from the file reader's table, or from a mapped view into the record text (under the
// identity table sixteen bytes at a time). refresh() compares the file reader's table with the
// one the pairs were built from and rebuilds them when it changed (a new symbol map).
class TPieceTranslator {
 public:
  TPieceTranslator() = default;
  TPieceTranslator(const TPieceTranslator&) = delete;
  TPieceTranslator& operator=(const TPieceTranslator&) = delete;
  ~TPieceTranslator();

  // Makes the translation follow `table` (256 bytes).
  void refresh(const uint8_t* table);
  // Translates n bytes in place, as refreshed last.
  void translate(char* bytes, int32_t n) const;
  // Writes the translation of n bytes from `from` to `to` (the two do not overlap). With
  // `blockwise`, up to 15 bytes past n may be read from `from` and written to `to` as well.
  void translateInto(char* to, const uint8_t* from, int32_t n, bool blockwise) const;
  // Bytes past n that translateInto may touch with `blockwise`.
  static constexpr int32_t kBlockSlack = 15;
  // Whether refresh has been called at all.
  bool isBuilt() const { return built; }
  // Whether the table leaves every byte as it is (NUL still becomes a blank).
  bool isIdentity() const { return built && identity; }

 private:
  bool built = false;
  bool identity = false;     // source maps every byte to itself: only NUL changes (to a blank)
  uint8_t source[256] = {};  // the file reader's table the others were built from
  uint8_t single[256] = {};  // source with 0 replaced by a blank
  uint16_t* pairs = nullptr; // 65536 entries, two bytes of input to two of output; may be null
};

// Reader kinds of open(): the stream reader and the memory-mapped reader.
constexpr int32_t kStreamReaderKind = 1;
constexpr int32_t kMappingReaderKind = 2;

// Base of the seven record readers. recordType is 0 here and set once by each subclass. The
// base gives no records; a subclass's readNext writes text and text length into the caller's
// TRecord and returns 1, or returns vorn::kNoMoreRecords when nothing is left.
class TRecordReader {
 public:
  TRecordReader() = default;
  virtual ~TRecordReader();
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  // Reads the next record into `record`. The base returns 0 and does nothing.
  virtual int32_t readNext(TRecord* record);
  // readNext as the registry calls it: a record whose text could not be held (no memory for
  // it) gives 0 instead of 1, with "Unable to allocate record text" and the length in the
  // error log, and leaves the record without text.
  //
  // On the memory-mapped reader in text mode (every layout but the whole file) the records
  // are read ahead, up to kAheadRecords or kAheadBytes of text at a time, one readNext after
  // the other into one record text, and handed out one per call: the reading runs in a
  // tight loop, and each record's text is copied once, when it is handed out. The reading
  // ahead runs on a thread of the reader's own, which fills the next chunks of records while
  // the caller takes those of the chunk before (on the caller's thread when no thread can be
  // started). What the caller sees is the same as one readNext per call: the records, their
  // text lengths and positions, and an allocation failure at the record it concerns.
  int32_t readRecord(TRecord* record);
  // Gives up the records read ahead and not handed out yet, and moves the file reader back to
  // where the record handed out last ended, so that what comes next (a text read at a
  // position, a new language file or symbol map) finds the reader as one readNext per record
  // leaves it.
  void discardReadAhead();
  // Chunks of records read ahead that the reading thread fills in turn: the one being
  // handed out and the one being filled among them.
  static constexpr size_t kAheadChunks = 8;

  // Creates the file reader of the kind (1 stream, anything else memory-mapped), opens the file
  // in text mode and consumes its header. The file reader's open result, or 0 after logging
  // "Unable to open file:" with the name.
  int32_t open(const char* fileName, int32_t readerKind);
  // Closes and destroys the file reader and frees the parameters; always 1, also when repeated.
  int32_t close();

  int32_t getRecordType() const { return recordType; }
  // The byte offset in the source file where the record that readNext gave last begins (its
  // first character after the blank lines and blanks before it), or -1 before the first
  // record and after readNext found none.
  int32_t getRecordPosition() const;
  static constexpr size_t kAheadRecords = 256;
  static constexpr int64_t kAheadBytes = 64 << 10;
  // The file reader, null before open and after close.
  TTextFileReader* getFileReader() const { return fileReader; }
  // Takes ownership of the copy of the parameters the reader was opened with.
  void setParams(TParamList* copy);
  const TParamList* getParams() const { return params; }

 protected:
  // A piece of a line is at most 255 characters and a NUL.
  static constexpr int32_t kPieceLimit = 256;
  // The value of lookAhead at end of data.
  static constexpr int kEndOfData = -1;

  // The start of every subclass's readNext: false (no record) when the file reader is not open
  // (after logging "Invalid file state" when `reportClosed`) or when only blanks and line ends
  // are left; otherwise the blanks before the record are consumed and the text is empty.
  bool beginRecord(bool reportClosed = true);
  // Appends the rest of the current line, translated and without its line end, to `target`;
  // an over-long line is joined from its pieces with nothing between them. A character that
  // is NUL after translation is appended as a blank, so nothing after it is lost.
  void appendLine(TRecordText& target) {
    if (mappedText) appendMappedLine(target);
    else appendLineInPieces(target);
  }
  // The next character translated (0..255) without taking it, or kEndOfData. Unlike a bare
  // translated peek, a byte that translates to 0xFF is not taken for the end of the data.
  int lookAhead() {
    if (!mappedText) return lookAheadByPeek();
    const int raw = mappedText->peekByte();
    return raw < 0 ? kEndOfData : mappedText->translationTable()[raw];
  }
  // The file reader's isEof.
  bool atEndOfData() { return mappedText ? mappedText->atEnd() : fileReader->isEof() != 0; }
  // The file reader's skipWhitespace.
  int32_t skipWhitespace() {
    return mappedText ? mappedText->skipWhitespaceInText() : fileReader->skipWhitespace();
  }
  // The character after the next one, translated, without taking either, or kEndOfData.
  int lookAheadSecond();
  // Writes the assembled text (null when empty) and the given text length into the record.
  // A text that could not be assembled or copied for want of memory is noted for readRecord
  // and leaves the record with no text and length 0.
  void storeRecord(TRecord* record, const TRecordText& text, int32_t textLength);
  // The language data of the file reader, or null.
  const TLanguageData* languageData() const;

  char lineBuffer[kPieceLimit] = {};
  TParamList* params = nullptr;
  TTextFileReader* fileReader = nullptr;
  int32_t recordType = 0;
  int32_t recordPosition = -1;
  // The text of the record being assembled; its storage is kept from record to record.
  TRecordText text;

 private:
  // The length of a record text that storeRecord could not hand out, or 0.
  int64_t unallocatedLength = 0;

  // A record read ahead: its text at `start` in `text`'s storage, or the length that could
  // not be held; where it begins in the source, and where the reader stood after it.
  struct TAheadRecord {
    int64_t start;
    int32_t length;
    int32_t textLength;
    int64_t unallocated;
    int32_t position;
    int32_t end;
  };
  TAheadRecord* ahead = nullptr;  // kAheadRecords entries, made at the first read ahead
  size_t aheadCount = 0;          // entries read ahead
  size_t aheadNext = 0;           // the next one to hand out
  int64_t aheadEnd = 0;           // where the texts read ahead end in `text`'s storage
  int32_t aheadStart = 0;         // where the reader stood before the first of them
  bool readingAhead = false;      // readNext is filling the entries
  // The reading thread with its chunks, while it runs; null otherwise.
  struct TAheadChunk;
  struct TAheadWorker;
  // On a cache line of its own: the reading thread writes the members around it for every
  // record, the caller's thread reads it for every record.
  alignas(64) TAheadWorker* worker = nullptr;
  // Set once the reading thread reached the end of what it reads ahead, so that it is not
  // started again for each readNext after the end; cleared where the reader moves.
  bool workerEnded = false;
  char workerLinePadding[64 - sizeof(TAheadWorker*) - sizeof(bool)] = {};
  // Starts the reading thread; false when it cannot start.
  bool startWorker();
  // Stops the reading thread and drops what it read ahead; the reader's state is what the
  // thread left.
  void stopWorker();
  // The reading thread's loop: fills chunks until the end, a failure or a stop.
  void runWorker();
  // Hands out the next record the reading thread read ahead, into `result`; false once the
  // thread has ended and the caller reads on its own.
  bool takeFromWorker(TRecord* record, int32_t& result);
  // Gives the chunk handed out back to the reading thread.
  void releaseHanding();
  // Whether the records are read ahead now.
  bool canReadAhead() const;
  // Reads up to kAheadRecords records ahead; gives the result of the readNext that stopped
  // before the limit (1 when the limit was reached).
  int32_t fillAhead();
  // Hands out the next record read ahead.
  int32_t handAhead(TRecord* record);
  // The allocation failure of readRecord for a text of `length`: the record without text, 0.
  int32_t unallocated(TRecord* record, int64_t length);
  // The translation of appendLine, refreshed by beginRecord at the start of every record
  // whose file reader's table changed since (or that has a file reader new since).
  TPieceTranslator translator;
  const TTextFileReader* translatorReader = nullptr;  // whose table translator follows
  uint32_t translatorVersion = 0;                      // the tableVersion it was built from
  // Makes the translator follow the file reader's table.
  void refreshTranslator();
  // True for a file reader whose lastCount after getLine is exactly the characters stored
  // (the memory-mapped reader), so that a piece's length needs no probing of the buffer.
  bool countIsStored = false;
  // The memory-mapped reader while it is open in text mode (set by beginRecord), else null:
  // lines are then translated straight from its view and the look-ahead is a pointer test.
  TFileMappingReader* mappedText = nullptr;
  // The memory-mapped reader when it is the file reader, else null.
  TFileMappingReader* mapped = nullptr;
  // appendLine through the view of the memory-mapped reader.
  void appendMappedLine(TRecordText& target);
  // appendLine through getLine, one piece of at most 255 characters at a time.
  void appendLineInPieces(TRecordText& target);
  // lookAhead through the file reader's peek.
  int lookAheadByPeek();
  // Reads one piece of the current line, as stored, into lineBuffer and gives the number of
  // characters stored; `full` tells whether the piece filled the buffer, so that the line
  // may go on.
  int32_t readPiece(bool& full);
  // Consumes the header lines at the start of the file.
  void readHeader();
  // Consumes the rest of the current line, however long, without translation.
  void skipLine();
};
