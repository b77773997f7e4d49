// UTF-8 sources carried through the 8-bit plug-ins without losing a character.
//
// The source reader and the key extractor work on 8-bit text in the language file's code page.
// A UTF-8 source is transcoded once into a scratch file in that code page, with the same lines
// byte for byte: a character the code page holds becomes its byte, every other character (and
// every byte that is no valid UTF-8) becomes one placeholder byte, and a side list, in file
// order, says what each placeholder stands for. Per record, the task processor reads the
// placeholders' characters off that list (the k-th placeholder of a record's text is the k-th
// entry at or after the record's start), hands the extractor a text whose placeholders are
// spare bytes (bytes of the code page whose character never occurs in the source, declared as
// letters without case in a language file derived for the task), and maps keys and articles
// back to the characters they stand for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HostInterface.h"
#include "Script.h"
#include "writers/SafeReplace.h"

namespace processor {

// A side list entry's character for a byte that was no valid UTF-8 (written as U+FFFD and
// counted as an undefined byte).
constexpr uint32_t kInvalidUtf8 = 0xFFFFFFFFu;

// A stateless single-byte code page as iconv defines it: the character of each byte, the byte
// of each character it holds, and the placeholder byte for everything else (a byte the code
// page leaves undefined when it has one, else its last byte that is no letter of the Russian
// alphabet and no blank; that byte's own character then travels as an outside character).
class CodePage {
 public:
  // The code page, or null with a message when iconv does not know it as a single-byte one.
  static std::unique_ptr<CodePage> open(const std::string& name, std::string& error);

  const std::string& name() const { return name_; }
  uint8_t placeholder() const { return placeholder_; }
  // The character of a byte, or -1 for a byte the code page leaves undefined.
  int64_t characterOf(uint8_t byte) const { return characterOf_[byte]; }
  // The byte that stands for `character`, or -1 when the code page has none (the placeholder
  // byte stands for no character of its own).
  int byteOf(uint32_t character) const {
    if (character < 0x80) return static_cast<int>(character);
    if (character >= kDirectLimit) return -1;
    return static_cast<int>(byteOf_[character]) - 1;
  }

 private:
  static constexpr uint32_t kDirectLimit = 0x10000;
  std::string name_;
  uint8_t placeholder_ = 0;
  int64_t characterOf_[256] = {};
  std::vector<uint16_t> byteOf_;  // byte + 1 for each character below kDirectLimit, 0: none
};

// The spare bytes of a task: bytes of the code page that are not ASCII, no letter of the key
// extractor's alphabets, no blank of the language service, not the placeholder, and whose
// character never occurs in the source. They are letters without case for the extractor.
struct SpareBytes {
  uint8_t placeholder = 0;
  std::vector<uint8_t> bytes;     // ascending
  bool isMarker[256] = {};        // the placeholder and every spare byte
  // The UTF-8 of every byte of the code page (U+FFFD for an undefined one): up to four bytes
  // in the low 32 bits, their number in bits 32..39; 0 for a marker byte.
  uint64_t utf8[256] = {};

  // Fills utf8 from the code page, once the markers are known.
  void setCodePage(const CodePage& codePage);
};

// What the placeholders of one record stand for, and which spare byte each distinct character
// of them was given for the extractor: characters in order of first appearance get the spares
// in order; when the spares run out, later characters keep the placeholder.
class RecordCharacters {
 public:
  // Keeps a copy of the spares: the tables are read for every byte, and a copy of its own
  // keeps a converting thread off the cache lines that the reading thread writes.
  explicit RecordCharacters(const SpareBytes& spares) : spares_(spares) {}

  // Takes the characters of a record's placeholders, in text order.
  void assign(const uint32_t* characters, size_t count);
  // The byte the extractor sees for placeholder number `index` of the record.
  uint8_t byteFor(size_t index) const { return bytes_[index]; }
  // The character a byte of a key stands for: a spare byte's character, U+FFFD for the
  // placeholder (a character that found no spare), or -1 for any other byte.
  int64_t keyCharacter(uint8_t byte) const;

  // The article in UTF-8: every placeholder or spare byte becomes the next character of the
  // record (U+FFFD for an invalid byte, counted in `undefinedBytes`), every other byte its
  // character in the code page. The result stays valid until the next call.
  std::string_view article(std::string_view text, uint64_t& undefinedBytes);
  // A key in UTF-8, the same way but through keyCharacter. Valid until the next call.
  std::string_view key(std::string_view text);

 private:
  const SpareBytes spares_;
  const uint32_t* characters_ = nullptr;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;            // per placeholder
  std::vector<uint32_t> spareCharacter_;  // per spare index, the character it was given
  size_t sparesUsed_ = 0;
  uint8_t spareIndex_[256] = {};          // spare byte -> index + 1 (0: not a spare)
  std::unique_ptr<char[]> out_;  // reused; grown to four bytes a text byte
  size_t outCapacity_ = 0;
};

// Appends the UTF-8 form of `character` (U+FFFD for kInvalidUtf8 and for what is no
// character).
void appendUtf8(std::string& out, uint32_t character);

// What transcoding a source found.
struct TranscodeResult {
  bool isUtf8 = false;           // valid UTF-8 (or named so) with at least one non-ASCII byte
  bool seen[256] = {};           // bytes written to the scratch text
  uint64_t outside = 0;          // side list entries
  uint64_t invalid = 0;          // bytes that were no valid UTF-8
  int64_t startPosition = 0;     // the scratch offset of the source's start position
};

// Transcodes a UTF-8 source into the scratch text (in `codePage`) and the side list (8 bytes
// an entry: the offset in the scratch text and the character, little-endian), reading and
// writing in blocks of bounded size. A byte-order mark at the start is dropped. With
// `detecting`, stops as soon as a byte is no valid UTF-8 (the source is then no UTF-8) and
// tells a source without any non-ASCII byte from a UTF-8 one. False with a message when a
// file cannot be read or written.
bool transcodeUtf8(const std::string& source, const CodePage& codePage, const std::string& text,
                   const std::string& sideList, bool detecting, int64_t startPosition,
                   TranscodeResult& result, std::string& error);

// Reads a side list forward, in blocks.
class SideListCursor {
 public:
  SideListCursor() = default;
  ~SideListCursor();
  SideListCursor(const SideListCursor&) = delete;
  SideListCursor& operator=(const SideListCursor&) = delete;

  bool open(const std::string& path, std::string& error);
  // Whether every entry has been read.
  bool atEnd();
  // Skips the entries before `offset`.
  void seek(uint64_t offset);
  // The character of the next entry (U+FFFD when the list is used up).
  uint32_t next() {
    if (at_ >= block_.size() && !fill()) return 0xFFFD;
    const uint32_t character = block_[at_ + 1];
    at_ += 2;
    return character;
  }

 private:
  bool fill();
  std::FILE* file_ = nullptr;
  std::vector<uint32_t> block_;  // offset, character, offset, character...
  size_t at_ = 0;                // index of the next entry's offset in block_
  bool exhausted_ = false;       // the end of the file was reached
};

// The alphabets of a language file as the language service reads them (the last UPPERCASE
// and LOWERCASE lines), or the built-in Russian ones when there is no file.
struct LanguageAlphabets {
  std::string upper;
  std::string lower;
  bool fromFile = false;
};
LanguageAlphabets readLanguageAlphabets(std::string_view fileText);

// A UTF-8 source of one task, from the scratch files to the characters of each record.
class Utf8Source {
 public:
  // How the task's "SymbolMap" asks for UTF-8.
  enum class Request { kNone, kNamed, kDetect };
  static Request requestOf(const TaskDefinition& task);
  // The base name of the scratch files beside index file `target`: a temporary's name.
  static std::string scratchBaseFor(const std::string& target);

  // Transcodes the task's source beside `scratchBase` (a temporary's name, to which suffixes
  // are added) into the code page `codePage`. Null with `error` empty when a detected source
  // is no UTF-8; null with a message when the task must fail.
  static std::unique_ptr<Utf8Source> prepare(const TaskDefinition& task, Request request,
                                             const std::string& codePage,
                                             const std::string& scratchBase, std::string& error);

  const std::string& codePage() const { return codePage_->name(); }
  bool detected() const { return detected_; }
  // The file the source reader reads: the scratch text.
  const std::string& readerFile() const { return textPath_; }
  // The source parameters for the reader: the scratch text, the reader's derived language
  // file and its identity map, the start position moved to where it lies in the scratch text.
  std::vector<ScriptParam> readerParams(const std::vector<ScriptParam>& params) const;
  // The key parameters for the extractor: the derived language file.
  std::vector<ScriptParam> extractorParams(const std::vector<ScriptParam>& params) const;
  const SpareBytes& spares() const { return spares_; }

  // Reads the characters of the placeholders of the record just read (it begins at
  // `position` of the scratch text) into `characters`, and replaces them in its text by the
  // bytes the extractor is to see.
  void prepareRecord(TRecord& record, int64_t position, std::vector<uint32_t>& characters);
  // A key of the record just prepared as the console is to show it. A key that holds a
  // placeholder or spare byte stands for characters the code page lacks: its UTF-8 form goes
  // into `shown` and the answer is true. Any other key shows as it is, in the code page: false.
  bool keyForDisplay(const char* key, std::string& shown);

 private:
  Utf8Source() = default;
  bool deriveLanguageFile(const TaskDefinition& task, const TranscodeResult& result,
                          std::string& error);
  // The reader's language file: its own (if any) behind a map named after the code page that
  // leaves every byte as it is, so that the scratch text is read untranslated.
  bool deriveReaderLanguageFile(const TaskDefinition& task, std::string& error);

  std::unique_ptr<CodePage> codePage_;
  ReplacementSet scratches_;
  std::string textPath_;
  std::string sideListPath_;
  std::string languagePath_;
  std::string readerLanguagePath_;
  int64_t startPosition_ = 0;
  bool detected_ = false;
  SpareBytes spares_;
  SideListCursor cursor_;
  std::unique_ptr<RecordCharacters> record_;
  std::vector<char*> placeholders_;  // of the record being prepared
};

}  // namespace processor
