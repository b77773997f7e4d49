// The file reader interface: every byte the source reader reads from disk passes through one.
#pragma once

#include <cstdint>

// Origins of TFileReader::seek.
constexpr int32_t kSeekStart = 1;    // offset from the start of the file
constexpr int32_t kSeekCurrent = 2;  // offset from the current position
constexpr int32_t kSeekEnd = 3;      // offset added to the size of the file

// Modes of TFileReader::setMode.
constexpr int32_t kTextMode = 1;    // CR LF and a lone CR read as one line feed
constexpr int32_t kBinaryMode = 2;  // bytes as stored

// Bits of TFileReader::state: 0 is closed; an open reader is 1 (unclassified), 3 (at the
// start), 5 (inside) or 9 (at the end).
constexpr uint8_t kStateOpen = 1;
constexpr uint8_t kStateAtStart = 2;
constexpr uint8_t kStateInside = 4;
constexpr uint8_t kStateAtEnd = 8;

// A character input stream over one file: open, take a character, look at the next one, step
// back over one, read a line piece up to a delimiter into a bounded buffer, read a block, seek
// and tell. Positions and counts are signed 32-bit; files of 2 GiB or more are refused at open.
// Characters travel as ints of which callers use the low eight bits; -1 means nothing there.
// The operations deliver the file's bytes untranslated (apart from text-mode line ends).
class TFileReader {
 public:
  TFileReader() = default;
  // Releases the file name; does not close the file (owners call close first).
  virtual ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  // Opens the file at position 0 in text mode: the new state (nonzero), or 0 after a message
  // to the error log. Only regular files below 2 GiB are opened.
  virtual int32_t open(const char* fileName) = 0;
  // Releases the file and the name; state 0.
  virtual void close() = 0;
  // Back to position 0.
  virtual void rewind() = 0;
  // 1 when the reader can deliver data, else 0.
  virtual int32_t isOpen() = 0;
  // Clears the reader's condition back to plain open.
  virtual void clear() = 0;
  // The next character, or -1 when not open or at the end of the data. In text mode a CR LF
  // pair or a lone CR is delivered as one line feed (10).
  virtual int32_t get() = 0;
  // The next character without taking it, or -1.
  virtual int32_t peek() = 0;
  // Copies up to count characters into buffer (no terminator); lastCount tells how many.
  virtual void read(char* buffer, int32_t count) = 0;
  // Reads one line piece up to delimiter, at most limit - 1 characters, NUL-terminated; the
  // delimiter, when met, is consumed and not stored. lastCount tells how many were taken.
  virtual void getLine(char* buffer, int32_t limit, char delimiter) = 0;
  // Steps back over the last byte taken. The argument is ignored.
  virtual void putBack(int32_t character) = 0;
  // Characters delivered by the last get, getLine or read.
  virtual int32_t lastCount() = 0;
  // Moves the position (origins kSeekStart, kSeekCurrent, kSeekEnd).
  virtual void seek(int32_t offset, int32_t origin) = 0;
  // The position as a byte offset from the start of the file (a CR LF pair counts two).
  virtual int32_t tell() = 0;
  // kTextMode or kBinaryMode.
  virtual void setMode(int32_t mode) = 0;
  // 1 when no character is left to read.
  virtual int32_t isEof() = 0;
  // Recomputes state from the position (3 start, 5 inside, 9 end) and returns it; 0 when not
  // open.
  virtual int32_t updateState() = 0;

  // Frees the current name and keeps a private copy of name.
  void setFileName(const char* name);
  // The name of the open file, or null while closed.
  const char* currentFileName() const { return fileName; }
  // The size of the open file in bytes, taken at open.
  int32_t fileSize() const { return size; }
  // The state as the last open, clear or updateState left it.
  uint8_t currentState() const { return state; }

 protected:
  // Frees the name (null afterwards).
  void releaseFileName();

  char* fileName = nullptr;  // private copy of the open file's name, null while closed
  int32_t size = 0;          // bytes, taken at open
  uint8_t state = 0;         // 0 closed, otherwise kStateOpen with one position bit
};
