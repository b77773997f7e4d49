/*
 * Reads a language file's code page and alphabets through the shared vorn parser;
 * languageFileCodePage goes by way of readLanguageFileInfo, so asking for that one text also reads
 * and parses the whole file.
 */
#include "LanguageFileInfo.h"

#include "LanguageFileText.h"

namespace processor {

std::optional<LanguageFileInfo> readLanguageFileInfo(const std::string& fileName) {
  std::optional<std::string> bytes = vorn::readLanguageFileBytes(fileName);
  if (!bytes) return std::nullopt;
  vorn::LanguageFileText text = vorn::parseLanguageFileText(*bytes);
  LanguageFileInfo info;
  info.codePage = std::move(text.codePage);
  info.upperCase = std::move(text.upper);
  info.lowerCase = std::move(text.lower);
  return info;
}

std::string languageFileCodePage(const std::string& fileName) {
  std::optional<LanguageFileInfo> info = readLanguageFileInfo(fileName);
  return info ? info->codePage : std::string();
}

}  // namespace processor
