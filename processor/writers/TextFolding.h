// Letter case folding of UTF-8 keys, for case-insensitive lookups and for dictd's order.
#pragma once

#include <string>
#include <string_view>

namespace processor {

// `utf8` with every letter in lower case, by the C library's Unicode tables (Latin,
// Cyrillic, Greek and the rest alike). Bytes that are not valid UTF-8 are kept as they are.
std::string foldCase(std::string_view utf8);
// The same into `out` (replaced), so that its storage is reused from key to key.
void foldCase(std::string_view utf8, std::string& out);

// Whether `utf8` holds at least one letter of any alphabet (by the same tables).
bool containsLetter(std::string_view utf8);

// The form in which the dictd server compares headwords of a UTF-8 database by default:
// characters that are neither alphanumeric nor blank are left out, blanks become spaces
// and letters are folded to lower case. dictd binary-searches its index by the bytes of
// this form, so the index lines must be sorted by it.
std::string dictdSearchForm(std::string_view utf8);

}  // namespace processor
