// Language data, the language file loader and code page detection.
//
// The language file format. A text file in the code page of its alphabets, read byte by byte
// in text mode (CR LF, LF or a lone CR end a line). Outside a section body ";" starts a comment
// to the end of its line, "[" starts a section header whose name runs to the next "]", after
// which exactly one more character (the header's line break) is skipped; everything else is
// skipped. Sections, in any order and number:
//   [LANGUAGE]   one line: the language's name
//   [UPPERCASE]  one line: the upper-case letters in alphabet order (letter i gets class 256+i)
//   [LOWERCASE]  one line: the lower-case letters in alphabet order (letter i gets class 384+i)
//   [TABLE]      one line: the map's name; then 256 entries for bytes 0..255, each two hex
//                digits followed by exactly one separator character
//   [FREQUENCY]  like TABLE; replaces an earlier frequency table
//   [PAIRS]      the letter-pair table of the second detection stage (replaces an earlier
//                one): a line of the N small letters it covers, a line of their capitals in
//                the same order (a letter without a capital stands for itself), a line of the
//                S symbols (bytes 80-FF that are no letters), a line with seven decimal numbers
//                (the margin's absolute part, its part in thousandths of the best distance,
//                the advantage the pairs need, their price per unit of distance, the
//                advantage's growth per thousand byte pairs, the cost of a pair holding a
//                byte without a counterpart, and 1 when the pairs of a lone byte among words
//                count; missing ones read as 0), then
//                N + S + 4 rows of N + S + 4 entries of two hex digits without separators,
//                each row ended by a line break: row a, column b is the cost of a byte of
//                class a followed by one of class b (see TPairTable)
//   [MESSAGES]   one line "key=count"; when count > 0, lines "number=text" up to an empty line
//                or the end of the file
// Any other section name has no body. A name, a value line and the text before a "=" hold at
// most 255 characters; reading stops there and the rest is what the loader reads next.
#include "TTextUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ErrorLog.h"
#include "HostInterface.h"
#include "LetterPairSum.h"
#include "MapChoice.h"
#include "MapReadings.h"
#include "Platform.h"
#include "TFileMappingReader.h"

namespace {

// The built-in alphabets: the Russian letters of Windows-1251, Ё after Е and ё after е.
const uint8_t kDefaultUpperCase[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA8, 0xC6, 0xC7,
                                     0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
                                     0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
                                     0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
const uint8_t kDefaultLowerCase[] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xB8, 0xE6, 0xE7,
                                     0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                     0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                                     0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
constexpr int32_t kDefaultLetters = sizeof kDefaultUpperCase;

// A decimal number as atoi reads it (leading blanks, sign, digits; 0 for anything else), held
// within the 32-bit range.
int32_t decimalValue(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------

TNamedTable::TNamedTable() : name(vorn::newText("", 0)) { std::memset(values, 0, sizeof values); }

TNamedTable::~TNamedTable() { vorn::freeText(name); }

void TNamedTable::setName(const char* text) {
  char* copy = vorn::duplicateText(text ? text : "");
  vorn::freeText(name);
  name = copy;
}

// ---------------------------------------------------------------------------------------

TPairTable::TPairTable() {
  std::memset(pairClass, 0, sizeof pairClass);
  std::memset(costs, 0, sizeof costs);
}

void TPairTable::setClasses(const char* small, const char* capitals, const char* symbols) {
  std::memset(costs, 0, sizeof costs);
  const int32_t room = kMostClasses - 4;
  int32_t letters = static_cast<int32_t>(std::strlen(small));
  if (letters > room) letters = room;
  int32_t symbolCount = static_cast<int32_t>(std::strlen(symbols));
  if (symbolCount > room - letters) symbolCount = room - letters;
  for (int32_t b = 0; b < 256; ++b) {
    int32_t kind = letters + 3;                      // a byte 80-FF
    if (b <= ' ' || b == 0x7F) kind = 0;              // blanks, line ends, controls
    else if (b == '?') kind = letters + 2;            // also what a byte without counterpart reads as
    else if (b < 0x80) kind = letters + 1;            // ASCII digits and punctuation
    pairClass[b] = static_cast<uint8_t>(kind);
  }
  for (int32_t i = 0; i < symbolCount; ++i) {
    const uint8_t b = static_cast<uint8_t>(symbols[i]);
    if (b >= 0x80) pairClass[b] = static_cast<uint8_t>(letters + 4 + i);
  }
  const int32_t capitalCount = static_cast<int32_t>(std::strlen(capitals));
  for (int32_t i = 0; i < letters && i < capitalCount; ++i)
    pairClass[static_cast<uint8_t>(capitals[i])] = static_cast<uint8_t>(i + 1);
  for (int32_t i = 0; i < letters; ++i)
    pairClass[static_cast<uint8_t>(small[i])] = static_cast<uint8_t>(i + 1);
  classes = letters + 4 + symbolCount;
}

void TPairTable::setMargin(uint32_t absolute, uint32_t perMille, uint32_t advantage, uint32_t perDistance,
                           uint32_t perThousandPairs) {
  absoluteMargin = absolute;
  perMilleMargin = perMille;
  advantageNeeded = advantage;
  pricePerDistance = perDistance;
  advantagePerThousandPairs_ = perThousandPairs;
}

// ---------------------------------------------------------------------------------------

TLanguageData::TLanguageData() {
  std::memset(upperLetters, 0, sizeof upperLetters);
  std::memset(lowerLetters, 0, sizeof lowerLetters);
  for (int32_t b = 0; b < 256; ++b) charClasses[b] = b;
  for (int32_t i = 0; i < kDefaultLetters; ++i) {
    upperLetters[i] = static_cast<char>(kDefaultUpperCase[i]);
    lowerLetters[i] = static_cast<char>(kDefaultLowerCase[i]);
    charClasses[kDefaultUpperCase[i]] = kUpperCaseClass + i;
    charClasses[kDefaultLowerCase[i]] = kLowerCaseClass + i;
  }
}

TLanguageData::~TLanguageData() { clear(); }

void TLanguageData::clear() {
  vorn::freeText(languageNameText);
  languageNameText = nullptr;
  vorn::freeText(languageFileText);
  languageFileText = nullptr;
  messageTexts.clear();
  messageSlots = 0;
  for (uint32_t i = 0; i < symbolMapList.size(); ++i)
    delete static_cast<TNamedTable*>(symbolMapList.at(i));
  symbolMapList.removeAll();
  delete frequencyTable;
  frequencyTable = nullptr;
  delete pairTable;
  pairTable = nullptr;
}

const uint8_t* TLanguageData::findSymbolMap(const char* name) const {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < symbolMapList.size(); ++i) {
    const TNamedTable* table = symbolMapAt(i);
    if (table && std::strcmp(table->name, name) == 0) return table->values;
  }
  return nullptr;
}

const TNamedTable* TLanguageData::symbolMapAt(uint32_t i) const {
  return static_cast<const TNamedTable*>(symbolMapList.at(i));
}

const char* TLanguageData::message(int32_t k) const {
  if (k < 0 || k >= messageSlots) return nullptr;
  auto found = messageTexts.find(k);
  return found == messageTexts.end() ? nullptr : found->second.c_str();
}

// Copies at most 127 letters of the line into the alphabet and gives the first 128 letters
// their classes (a letter listed twice keeps its last position).
void TLanguageData::setLetters(char* letters, const char* line, int32_t classBase) {
  size_t length = std::strlen(line);
  size_t kept = length < kAlphabetSize - 1 ? length : kAlphabetSize - 1;
  std::memcpy(letters, line, kept);
  letters[kept] = '\0';
  for (size_t i = 0; i < length && i < kAlphabetSize; ++i)
    charClasses[static_cast<uint8_t>(line[i])] = classBase + static_cast<int32_t>(i);
}

// ---------------------------------------------------------------------------------------
// The loader: one pass over the language file through an internal memory-mapped reader.

class TLanguageData::Loader {
 public:
  Loader(TLanguageData& target, TFileMappingReader& source) : data(target), reader(source) {}

  void run() {
    while (!reader.isEof()) {
      int32_t c = reader.get();
      if (reader.lastCount() == 0) break;
      if (c == ';')
        skipComment();
      else if (c == '[')
        readSection();
    }
  }

 private:
  // The rest of a comment line, its line end included.
  void skipComment() {
    while (!reader.isEof()) {
      if (reader.get() == '\n') break;
    }
  }

  // One line piece of at most 255 characters up to the delimiter, always terminated.
  void readPiece(char delimiter) {
    line[0] = '\0';
    reader.getLine(line, sizeof line, delimiter);
  }

  void skipCharacter() { reader.get(); }

  // The header's name up to "]"; a known section then skips the one character that ends the
  // header line and reads its body, an unknown one has no body.
  void readSection() {
    readPiece(']');
    char name[sizeof line];
    std::memcpy(name, line, sizeof name);
    if (std::strcmp(name, "LANGUAGE") == 0) {
      skipCharacter();
      readLanguage();
    } else if (std::strcmp(name, "UPPERCASE") == 0) {
      skipCharacter();
      readAlphabet(data.upperLetters, kUpperCaseClass);
    } else if (std::strcmp(name, "LOWERCASE") == 0) {
      skipCharacter();
      readAlphabet(data.lowerLetters, kLowerCaseClass);
    } else if (std::strcmp(name, "TABLE") == 0) {
      skipCharacter();
      data.symbolMapList.add(readTable());
    } else if (std::strcmp(name, "FREQUENCY") == 0) {
      skipCharacter();
      TNamedTable* table = readTable();
      delete data.frequencyTable;
      data.frequencyTable = table;
    } else if (std::strcmp(name, "PAIRS") == 0) {
      skipCharacter();
      TPairTable* table = readPairs();
      delete data.pairTable;
      data.pairTable = table;
    } else if (std::strcmp(name, "MESSAGES") == 0) {
      skipCharacter();
      readMessages();
    }
  }

  void readLanguage() {
    readPiece('\n');
    char* copy = vorn::duplicateText(line);
    vorn::freeText(data.languageNameText);
    data.languageNameText = copy;
    reader.skipWhitespace();
  }

  void readAlphabet(char* letters, int32_t classBase) {
    readPiece('\n');
    data.setLetters(letters, line, classBase);
    reader.skipWhitespace();
  }

  // A name line and 256 entries of two hex digits and one separator each; entries cut short
  // by the end of the file read as 0.
  TNamedTable* readTable() {
    TNamedTable* table = new TNamedTable;
    readPiece('\n');
    table->setName(line);
    for (int b = 0; b < 256; ++b) {
      char high = static_cast<char>(reader.get());
      char low = static_cast<char>(reader.get());
      skipCharacter();
      table->values[b] = static_cast<uint8_t>(16 * hexDigitValue(high) + hexDigitValue(low));
    }
    reader.skipWhitespace();
    return table;
  }

  // The letters, their capitals, the symbols, the margin and the rows of costs; entries cut
  // short by the end of the file read as 0. A margin number outside 0..65535 reads as 0.
  TPairTable* readPairs() {
    TPairTable* table = new TPairTable;
    readPiece('\n');
    char small[sizeof line];
    std::memcpy(small, line, sizeof small);
    readPiece('\n');
    char capitals[sizeof line];
    std::memcpy(capitals, line, sizeof capitals);
    readPiece('\n');
    table->setClasses(small, capitals, line);
    readPiece('\n');
    uint32_t margin[7] = {0, 0, 0, 0, 0, 0, 0};
    const char* at = line;
    for (uint32_t& part : margin) {
      char* rest = nullptr;
      errno = 0;
      const long value = std::strtol(at, &rest, 10);
      if (rest == at) break;
      part = value >= 0 && value <= 65535 ? static_cast<uint32_t>(value) : 0u;
      at = rest;
    }
    table->setMargin(margin[0], margin[1], margin[2], margin[3], margin[4]);
    table->setUnmatchedCost(margin[5]);
    table->setLoneWordsCount(margin[6] != 0);
    const int32_t classes = table->classCount();
    for (int32_t a = 0; a < classes; ++a) {
      for (int32_t b = 0; b < classes; ++b) {
        char high = static_cast<char>(reader.get());
        char low = static_cast<char>(reader.get());
        table->setCost(a, b, static_cast<uint8_t>(16 * hexDigitValue(high) + hexDigitValue(low)));
      }
      skipCharacter();
    }
    reader.skipWhitespace();
    return table;
  }

  // "key=count", then "number=text" lines up to an empty line (LF, CR LF or a lone CR) or
  // the end of the file. Numbers outside 0..count-1 are dropped.
  void readMessages() {
    readPiece('=');
    readPiece('\n');
    int32_t count = decimalValue(line);
    if (count <= 0) return;
    data.messageTexts.clear();
    data.messageSlots = count;
    while (!reader.isEof()) {
      readPiece('=');
      int32_t number = decimalValue(line);
      readPiece('\n');
      if (number >= 0 && number < count) data.messageTexts[number] = line;
      int32_t next = reader.peek();
      if (next == '\n' || next == '\r') break;
    }
  }

  TLanguageData& data;
  TFileMappingReader& reader;
  char line[256];
};

void TLanguageData::load(const char* fileName) {
  // The name is copied before clear, which frees languageFileText: reloading the file last
  // loaded passes that very text.
  char* name = vorn::duplicateText(fileName);
  clear();
  TFileMappingReader reader;
  if (!reader.open(name)) {
    vorn::freeText(name);
    return;
  }
  languageFileText = name;
  Loader(*this, reader).run();
  reader.close();
}

// ---------------------------------------------------------------------------------------
// Code page detection: the source is read through every symbol map in turn, and the map under
// which its byte distribution comes closest to the frequency table wins. On a tie the distance
// of the undivided counts to the table times the divisor decides (the same as the first for a
// text short enough to need no division), then the order of the maps.
//
// With a pair table the same pass also sums the cost of every pair of neighbouring bytes under
// each map, but for the pairs of the entries of a character table (see LetterPairSum). The maps whose
// distance is within the table's margin of the smallest form a shortlist; a map on it overrules
// the rule above when its reading costs enough less in all (see the pair stage below). When the
// pair table prices bytes without a counterpart, they count against their map in both stages
// (see TPairTable).

const char* TLanguageData::detectSymbolMap(const char* fileName) {
  if (!frequencyTable) return nullptr;
  TFileMappingReader reader;
  if (!reader.open(fileName)) return nullptr;
  const uint32_t mapCount = symbolMapList.size();
  if (mapCount == 0) {
    reader.close();
    return nullptr;
  }
  std::vector<const uint8_t*> maps(mapCount);
  for (uint32_t m = 0; m < mapCount; ++m) maps[m] = symbolMapAt(m)->values;
  mapchoice::PairPricing pricing;
  const TPairTable* pairsUsed = pairTable;
  static_assert(TPairTable::kUnmatchedClass == LetterPairSum::kUnmatchedClass);
  if (pairsUsed)
    pricing = {pairsUsed->classTable(), pairsUsed->costTable(), pairsUsed->classCount(),
               pairsUsed->unmatchedCost(), pairsUsed->loneWordsCount()};
  const mapchoice::MappedText text{reader.mappedBegin(), reader.mappedEnd()};
  const std::vector<mapchoice::MapReading> readings = mapchoice::readThroughMaps(
      text, maps.data(), mapCount, frequencyTable->values, pairsUsed ? &pricing : nullptr,
      platform::usableProcessors(),
      [&reader](int64_t offset, int64_t length) { reader.releaseMappedRange(offset, length); });
  reader.close();

  mapchoice::PairRule rule;
  if (pairsUsed)
    rule = {pairsUsed->absolute(), pairsUsed->perMille(), pairsUsed->advantage(), pairsUsed->perDistance(),
            pairsUsed->advantagePerThousandPairs()};
  return symbolMapAt(mapchoice::chooseMap(readings.data(), mapCount, pairsUsed ? &rule : nullptr))->name;
}

// ---------------------------------------------------------------------------------------

TLanguage::TLanguage() : languageData(new TLanguageData) {}

TLanguage::~TLanguage() {
  delete languageData;
  languageData = nullptr;
}

TLanguageData* TLanguage::ensureData() {
  if (!languageData) languageData = new TLanguageData;
  return languageData;
}

int32_t hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

TLanguageData& moduleLanguageData() {
  static TLanguageData data;
  return data;
}

const char* detectModuleSymbolMap(const char* fileName) {
  TLanguageData& data = moduleLanguageData();
  if (!data.frequency()) {
    VORN_REPORT_ERROR("Frequency table not found", "");
    return nullptr;
  }
  return data.detectSymbolMap(fileName);
}
