// The names a script may use: plug-in exports, parameters and record layouts.
#pragma once

#include <span>
#include <string>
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
// RECORD_UNKNOWN, first, is accepted and reads as the default layout; messages do not offer it.
inline constexpr std::string_view kRecordTypes[] = {
    "RECORD_UNKNOWN",   "RECORD_LINE",           "RECORD_FILE",
    "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_NON_INDENT",
    "RECORD_PARAGRAPH_CAPITAL", "RECORD_PARAGRAPH_HANGING"};
inline constexpr std::string_view kMultiKeyExtractors[] = {"exMultikeyAllWordsClean",
                                                          "exMultikeyAllWordsClean_old"};
inline constexpr std::string_view kIndexFormats[] = {"text", "stardict", "dictd", "sqlite"};
inline constexpr const char kDefaultEncoding[] = "WINDOWS-1251";

// The names of a list as a message shows them to say what a script may write there:
// "(one of A, B, C)". The first `skip` names are left out.
inline std::string oneOfText(std::span<const std::string_view> names, size_t skip = 0) {
  std::string text = "(one of ";
  for (size_t i = skip; i < names.size(); ++i) {
    if (i > skip) text += ", ";
    text += names[i];
  }
  return text + ")";
}

template <size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view known : names)
    if (known == name) return true;
  return false;
}

}  // namespace processor
