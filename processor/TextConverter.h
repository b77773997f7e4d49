// Conversion of 8-bit texts between character sets with iconv.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ByteBuffer.h"

namespace processor {

// Converts texts from one character set to another through one iconv descriptor that is opened
// once and reused, into an output buffer that is reused as well, so that converting a record
// allocates nothing once the buffer has grown to the largest record. A byte sequence that the
// source character set does not define (or that the target cannot hold) becomes the
// replacement text and is counted; the rest of the text is converted as usual.
//
// Conversions to UTF-8 from a stateless single-byte code page (Windows-1251, KOI8-R, ISO-8859-x
// and the like) go through a table of what iconv itself gives for each of the 256 bytes,
// learnt once when the converter is opened: the result is the same as iconv's, without an
// iconv call per text.
class TextConverter {
 public:
  // A converter, or null with a message when iconv knows no such conversion.
  static std::unique_ptr<TextConverter> open(const std::string& fromEncoding,
                                             const std::string& toEncoding,
                                             std::string replacement, std::string& error);
  // From `encoding` to UTF-8; an undefined byte becomes U+FFFD.
  static std::unique_ptr<TextConverter> toUtf8(const std::string& encoding, std::string& error);
  // Whether iconv can convert from `encoding` to UTF-8.
  static bool isKnownEncoding(const std::string& encoding);

  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // Converts `input`. The result stays valid until the next call on this converter.
  // Adds the number of source bytes that could not be converted to `undefinedBytes`.
  std::string_view convert(std::string_view input, uint64_t& undefinedBytes);
  // Converts `input` and appends the result to `output`: through the byte table straight into
  // it, without an intermediate copy.
  void convertInto(std::string_view input, ByteBuffer& output, uint64_t& undefinedBytes);

 private:
  // What each byte of a single-byte code page becomes: up to four bytes of UTF-8 (the
  // replacement text for an undefined byte), how many of them count, and whether the byte is
  // undefined.
  struct ByteTable {
    char bytes[256][4];
    uint8_t length[256];
    uint8_t undefined[256];
    // The same as one word a byte: the four bytes, the length in bits 32..39, undefined in 40.
    uint64_t packed[256];
    // Bytes 0..127 are themselves (ASCII), so that runs of them are copied eight at a time.
    bool asciiIsItself;
  };

  TextConverter(iconv_t descriptor, std::string replacement);
  void reserve(size_t bytes);
  // Fills table_ from the descriptor when every byte converts on its own, to at most four bytes
  // and without shift state, or is undefined, and the replacement text has at most four bytes;
  // otherwise leaves it empty.
  void learnByteTable();
  // Writes the conversion of `input` from `out` on, which has room for four bytes at every
  // input byte and 16 more, and gives the end of what it wrote.
  char* convertByTable(std::string_view input, char* out, uint64_t& undefinedBytes) const;

  iconv_t descriptor_;
  std::string replacement_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  std::unique_ptr<ByteTable> table_;
};

}  // namespace processor
