// The names a script may use: plug-in exports, parameters and record layouts.
#pragma once

#include <string_view>

namespace processor {

inline constexpr std::string_view kExtractors[] = {
    "exKeyFirstLine",          "exKeyFirstLineClean",        "exKeyFirstWord",
    "exKeyFirstWordClean",     "exKeyFirstCapitalizedWords", "exMultikeyAllWordsClean",
    "exMultikeyAllWordsClean_old"};
inline constexpr std::string_view kPostProcessors[] = {"prKeyReverseKey", "resetKey"};
inline constexpr std::string_view kSourceParams[] = {"SourceFile",    "RecordType",
                                                     "ReaderType",    "StartPosition",
                                                     "LanguageFile",  "SymbolMap"};
inline constexpr std::string_view kKeyParams[] = {"CaseSensitive", "MinWordLength",
                                                  "LanguageFile"};
inline constexpr std::string_view kRecordTypes[] = {
    "RECORD_UNKNOWN",   "RECORD_LINE",           "RECORD_FILE",
    "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_NON_INDENT",
    "RECORD_PARAGRAPH_CAPITAL", "RECORD_PARAGRAPH_HANGING"};
inline constexpr std::string_view kMultiKeyExtractors[] = {"exMultikeyAllWordsClean",
                                                          "exMultikeyAllWordsClean_old"};
inline constexpr const char kDefaultEncoding[] = "WINDOWS-1251";

template <size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view known : names)
    if (known == name) return true;
  return false;
}

}  // namespace processor
