// Language data: alphabets and character classes, symbol maps, the frequency table and the
// messages of one language; the language file loader; code page detection.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "TList.h"

// A named table of 256 bytes: a symbol map (values[b] is what raw byte b reads as) or the
// frequency table (values[b] is the expected normalised frequency of byte b, 255 = ignored).
class TNamedTable {
 public:
  // Empty name, zero values.
  TNamedTable();
  ~TNamedTable();
  TNamedTable(const TNamedTable&) = delete;
  TNamedTable& operator=(const TNamedTable&) = delete;

  // Replaces the name by a copy (null gives the empty name).
  void setName(const char* text);

  char* name;            // owned, never null
  uint8_t values[256];
};

// The letter-pair weights of the second detection stage (section PAIRS). Every byte belongs to
// a pair class: 0 for blanks, line ends and controls; 1..N for the N letters the table covers
// (a capital in the class of its small letter); N+1 for the other ASCII bytes but "?"; N+2 for
// "?" (which is also what a byte without a counterpart reads as); N+3 for the bytes 80-FF that
// are neither letters nor symbols; N+4.. for the S symbols, bytes 80-FF with a class each (the
// quotation marks and dashes of the code page). cost(a, b) is what a byte of class a followed
// by one of class b costs a reading, in eighths of a bit (-8 log2 of the chance that b follows
// a in the language, at most 255); the two pairs of a byte that stands alone between blanks
// (class 0 on both sides) do not count (`loneWordsCount` false), or do not count only when the
// token before or after it on the same line is such a byte too, a row of a character table
// (`loneWordsCount` true: a one-letter word among words counts). The maps whose frequency distance is within the margin of
// the best one form a shortlist. A map on it gains what its reading costs less in all than that
// of the map the frequency rule chose (the difference of the costs per pair times that map's
// pairs), less `perDistance` for every unit of distance it lies further; the largest gain above
// 0 and of at least `advantage` plus `perThousandPairs` per thousand pairs overrules the
// frequency rule (a long text must differ in more than a rare letter for the pairs to overrule
// its distance).
//
// A byte without a counterpart under a map (a byte other than "?" that the map reads as "?")
// is evidence against that map: text truly in its code page would hold a character the target
// lacks. With an `unmatchedCost` above 0 every pair holding such a byte costs that much, and
// such bytes also count in the map's frequency distance as one more byte value the frequency
// table expects never to see; with 0 they are the "?" they read as (detection as without it).
class TPairTable {
 public:
  // At most this many classes (letters and symbols together: 252).
  static constexpr int32_t kMostClasses = 256;

  TPairTable();
  TPairTable(const TPairTable&) = delete;
  TPairTable& operator=(const TPairTable&) = delete;

  // Gives the small letters classes 1, 2, ... in order and each capital its small letter's
  // class (capitals[i] belongs to small[i]; a letter listed twice keeps its last class), the
  // symbols (bytes 80-FF) theirs after them and the other bytes theirs, and sizes the cost
  // table (all 0). Letters and symbols beyond kMostClasses - 4 in all are left out.
  void setClasses(const char* small, const char* capitals, const char* symbols);
  // The margin: a map is on the shortlist when its distance is at most the best distance plus
  // absolute plus best times perMille / 1000. The pairs overrule the frequency rule only when
  // their gain is at least `advantage` (eighths of a bit); a unit of distance further from the
  // frequency table costs a map `perDistance` of its gain; the advantage needed grows by
  // `perThousandPairs` for every thousand byte pairs of the reading.
  void setMargin(uint32_t absolute, uint32_t perMille, uint32_t advantage, uint32_t perDistance,
                 uint32_t perThousandPairs);
  // What a pair holding a byte without a counterpart costs (eighths of a bit); 0 leaves such a
  // byte the "?" it reads as.
  void setUnmatchedCost(uint32_t value) { unmatchedCost_ = value; }
  // Whether the pairs of a lone byte among words count (see above).
  void setLoneWordsCount(bool value) { loneWordsCount_ = value; }
  bool loneWordsCount() const { return loneWordsCount_; }
  bool onShortlist(uint32_t distance, uint32_t best) const {
    return distance <= best + absoluteMargin + static_cast<uint64_t>(best) * perMilleMargin / 1000;
  }

  int32_t classCount() const { return classes; }
  uint8_t classOf(uint8_t b) const { return pairClass[b]; }
  uint8_t cost(int32_t a, int32_t b) const { return costs[a * classes + b]; }
  // The class of every byte (256 entries) and the costs (classCount() × classCount()) as arrays.
  const uint8_t* classTable() const { return pairClass; }
  const uint8_t* costTable() const { return costs; }
  void setCost(int32_t a, int32_t b, uint8_t value) { costs[a * classes + b] = value; }
  uint32_t absolute() const { return absoluteMargin; }
  uint32_t perMille() const { return perMilleMargin; }
  uint32_t advantage() const { return advantageNeeded; }
  uint32_t perDistance() const { return pricePerDistance; }
  uint32_t advantagePerThousandPairs() const { return advantagePerThousandPairs_; }
  uint32_t unmatchedCost() const { return unmatchedCost_; }
  // The cost of a pair whose bytes are of classes a and b, either of which may be
  // kUnmatchedClass (a byte without a counterpart).
  uint32_t pairCost(int32_t a, int32_t b) const {
    return a == kUnmatchedClass || b == kUnmatchedClass ? unmatchedCost_ : cost(a, b);
  }
  // The class a pair stage gives a byte without a counterpart when unmatchedCost is above 0.
  static constexpr int32_t kUnmatchedClass = kMostClasses;

 private:
  uint8_t pairClass[256];
  int32_t classes = 4;
  uint8_t costs[kMostClasses * kMostClasses];
  uint32_t absoluteMargin = 0;
  uint32_t perMilleMargin = 0;
  uint32_t advantageNeeded = 0;
  uint32_t pricePerDistance = 0;
  uint32_t advantagePerThousandPairs_ = 0;
  uint32_t unmatchedCost_ = 0;
  bool loneWordsCount_ = false;
};

// Class values of TLanguageData::charClass: a byte's own value for a non-letter, 256 + i for
// the i-th upper-case letter, 384 + i for the i-th lower-case letter.
constexpr int32_t kUpperCaseClass = 256;
constexpr int32_t kLowerCaseClass = 384;
constexpr int32_t kAlphabetSize = 128;  // bytes of upperCase / lowerCase, NUL included

// What one language file provides, over a built-in default (the 33 + 33 Russian letters of
// Windows-1251, Ё and ё after Е and е). load and clear reset the name, the messages, the
// symbol maps and the frequency table, never the alphabets or the classes: those accumulate.
class TLanguageData {
 public:
  // The default state.
  TLanguageData();
  ~TLanguageData();
  TLanguageData(const TLanguageData&) = delete;
  TLanguageData& operator=(const TLanguageData&) = delete;

  // Releases name, file name, messages, symbol maps, frequency and pair tables; keeps alphabets
  // and classes.
  void clear();
  // clear, then reads the language file (its format is described in TTextUtil.cpp). A file
  // that cannot be opened is reported by the internal reader and leaves the data cleared.
  void load(const char* fileName);
  // The 256 values of the first symbol map of that exact name, or null (also for null).
  const uint8_t* findSymbolMap(const char* name) const;
  // The name of the symbol map under which the file's byte distribution comes closest to the
  // frequency table, or null: no frequency table (nothing logged), no maps, or the file cannot
  // be opened (logged by the reader). With a pair table, the maps within its margin of the
  // closest one are ranked by their pair cost instead. The name stays valid until the next
  // load or clear.
  const char* detectSymbolMap(const char* fileName);

  // Class of byte b (see kUpperCaseClass).
  int32_t charClass(uint8_t b) const { return charClasses[b]; }
  // The alphabets in alphabet order, NUL-terminated, at most 127 letters each.
  const char* upperCase() const { return upperLetters; }
  const char* lowerCase() const { return lowerLetters; }
  // The line of the LANGUAGE section, or null.
  const char* languageName() const { return languageNameText; }
  // The name of the language file last loaded, or null.
  const char* languageFile() const { return languageFileText; }
  // The frequency table, or null.
  const TNamedTable* frequency() const { return frequencyTable; }
  // The letter-pair table of the second detection stage, or null (detection by frequency only).
  const TPairTable* pairs() const { return pairTable; }
  // The symbol maps (elements are TNamedTable*, owned here), in file order.
  const TList& symbolMaps() const { return symbolMapList; }
  // The symbol map at index i, or null.
  const TNamedTable* symbolMapAt(uint32_t i) const;
  // The count of message slots the MESSAGES section declared (0 when none).
  int32_t messageCount() const { return messageSlots; }
  // The text of message k, or null when slot k is empty or outside 0..messageCount()-1.
  const char* message(int32_t k) const;
  // Number of messages actually stored.
  int32_t storedMessageCount() const { return static_cast<int32_t>(messageTexts.size()); }

 private:
  class Loader;
  friend class Loader;

  void setLetters(char* letters, const char* line, int32_t classBase);

  char* languageNameText = nullptr;
  char* languageFileText = nullptr;
  std::map<int32_t, std::string> messageTexts;  // only the messages stored take memory
  int32_t messageSlots = 0;
  char upperLetters[kAlphabetSize];
  char lowerLetters[kAlphabetSize];
  int32_t charClasses[256];
  TNamedTable* frequencyTable = nullptr;
  TPairTable* pairTable = nullptr;
  TList symbolMapList;
};

// The owner of one TLanguageData, held by every text file reader.
class TLanguage {
 public:
  // Creates the data in the default state.
  TLanguage();
  // Destroys the data with everything loaded into it.
  ~TLanguage();
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The owned data, or null.
  TLanguageData* data() { return languageData; }
  const TLanguageData* data() const { return languageData; }
  // The owned data, created in the default state when there is none.
  TLanguageData* ensureData();

 private:
  TLanguageData* languageData;
};

// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', 0 for anything else.
int32_t hexDigitValue(char c);

// The module-global language data: default state at module load, cleared at detach. No
// language file is loaded into it by the module itself.
TLanguageData& moduleLanguageData();

// Code page detection on the module-global language data, for the exported detectSymbolMap:
// logs "Frequency table not found" and gives null when that data has no frequency table.
const char* detectModuleSymbolMap(const char* fileName);
