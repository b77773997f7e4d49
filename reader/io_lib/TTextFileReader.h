// A file reader with a language of its own and a symbol map through which it translates.
#pragma once

#include <cstdint>

#include "TFileReader.h"

class TLanguage;
class TLanguageData;

// Adds to every file reader a 256-byte translation table (the symbol map in force, a copy of
// a map of the reader's language data) and the operations that deliver characters through it.
// The TFileReader operations themselves stay untranslated and abstract here.
class TTextFileReader : public TFileReader {
 public:
  // Identity table, lastBlank 0, and a language whose data is in the default state.
  TTextFileReader();
  // Destroys the language with everything loaded into it; does not close the file.
  ~TTextFileReader() override;

  // get through the table: the translated byte as a signed 8-bit value (-128..127), or -1
  // when get delivered nothing (not open, end of data).
  int32_t getTranslated();
  // peek through the table; -1 when nothing is there. Consumes nothing.
  int32_t peekTranslated();
  // getLine, then the lastCount characters stored are translated in place.
  void getLineTranslated(char* buffer, int32_t limit, char delimiter);
  // read, then the characters delivered are translated in place.
  void readTranslated(char* buffer, int32_t length);
  // The table's entry for the low eight bits of c.
  char translate(char c) const { return static_cast<char>(symbolMap[static_cast<uint8_t>(c)]); }

  // Replaces the table by the map of that name from the reader's language data; an unknown
  // name (or null) logs "Cannot set specified symbol map:" and keeps the table.
  void setSymbolMap(const char* name);
  // Composes the named map after the table in force: raw b then reads as map[old[b]]. An
  // unknown name (or null) logs "Cannot blend specified symbol map" and keeps the table.
  void blendSymbolMap(const char* name);
  // Copies 256 bytes over the table (what setSymbolMap does once the map is found).
  void setTranslationTable(const uint8_t* values);
  // The table in force (256 bytes).
  const uint8_t* translationTable() const { return symbolMap; }
  // Counts the changes of the table: equal numbers from one reader mean an equal table.
  uint32_t tableVersion() const { return tableChanges; }

  // length translated characters from position (from the start of the file) in a new text of
  // length + 1 bytes (vorn::freeText), NUL-terminated; bytes past the end of the data are
  // zero. Null for a negative length or when the memory cannot be had.
  char* readText(int32_t position, int32_t length);

  // Consumes characters whose translation is space, tab or line feed and puts the first other
  // one back. Returns the file bytes they stand for (a line feed counts two, for CR LF); 0
  // exactly when nothing was consumed. Sets lastBlank to the last such character.
  int32_t skipWhitespace();

  // Loads a language file into the reader's language data (the table in force is kept).
  void setLanguageFile(const char* fileName);
  // The reader's language data (never null).
  TLanguageData* languageData();
  const TLanguageData* languageData() const;

  // The last whitespace character consumed by skipWhitespace; 0 at construction.
  char lastBlank = 0;

 protected:
  TLanguage* language;     // owned; holds the reader's TLanguageData
  uint8_t symbolMap[256];  // symbolMap[b] is delivered for raw byte b
  uint32_t tableChanges = 0;  // incremented by every change of symbolMap
  // Characters the last getLine stored (its lastCount may also count a delimiter taken).
  int32_t lineStored = 0;
};
