/*
 * Turns a language file into a table, with reading the bytes kept apart from building the table
 * from them.
 */
#include "TLanguageFileReader.h"

#include <string>

#include "LanguageFileText.h"

namespace ostrel {

TLanguageTable TLanguageFileReader::parse(std::string_view text) {
  const vorn::LanguageFileText content = vorn::parseLanguageFileText(text);
  TLanguageTable table = content.hasAlphabet ? TLanguageTable() : TLanguageTable::builtIn();
  // The alphabets go in before the stop words, because addStopWord folds each word through the
  // case map of that moment.
  if (content.hasAlphabet) table.setAlphabets(content.upper, content.lower);
  for (const std::string& word : content.stopWords) table.addStopWord(word);
  return table;
}

std::optional<TLanguageTable> TLanguageFileReader::read(const char* fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  std::optional<std::string> bytes = vorn::readLanguageFileBytes(fileName);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

}  // namespace ostrel
