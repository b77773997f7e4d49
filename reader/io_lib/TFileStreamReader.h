// The file reader over a C++ input file stream, for sources read with "FILESTREAM".
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>

#include "TTextFileReader.h"

// Reads through the stream's buffer; the stream is opened in binary mode and the text mode
// (a run of CRs and an LF, or a lone CR, read as one line feed, positions counting file
// bytes) is provided here.
// The stream's condition flags are the only record of the end of the data: once a read has met
// the end, isOpen is 0 and isEof 1 until clear. Characters come back as 0 to 255.
class TFileStreamReader final : public TTextFileReader {
 public:
  TFileStreamReader() = default;
  // Does not close the stream: owners call close first.
  ~TFileStreamReader() override;

  int32_t open(const char* fileName) override;
  void close() override;
  void rewind() override;
  int32_t isOpen() override;
  void clear() override;
  int32_t get() override;
  int32_t peek() override;
  void read(char* buffer, int32_t count) override;
  void getLine(char* buffer, int32_t limit, char delimiter) override;
  void putBack(int32_t character) override;
  int32_t lastCount() override;
  void seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  void setMode(int32_t mode) override;
  int32_t isEof() override;
  int32_t updateState() override;

 private:
  bool good() const { return stream && stream->good(); }
  // Takes the next character with the text-mode folding; -1 at the end (flags not touched).
  int takeFolded(std::filebuf* buffer);
  // Marks that a read met the end of the data (end-of-file, and failure when nothing came).
  void meetEnd(bool nothingTaken);
  int64_t position();

  // Steps back over `count` bytes taken from the buffer.
  void stepBack(std::filebuf* buffer, int count);
  // Peeks at the next character with the text-mode folding; -1 at the end.
  int peekFolded(std::filebuf* buffer);

  std::unique_ptr<std::ifstream> stream;  // none while closed
  std::unique_ptr<char[]> streamBuffer;   // the stream's buffer, given to it before opening
  int32_t taken = 0;                      // characters taken by the last get, getLine, read
  bool textMode = true;
};
