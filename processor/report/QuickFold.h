// Keys folded to lower case for the report, quicker than character by character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace processor {

// Writes foldCase(utf8) into `out`, byte for byte the same, quicker for ASCII and for the
// two-byte characters (Latin, Greek, Cyrillic, ...): their folded forms are looked up in a
// table made once from foldCase itself. Anything else goes through foldCase.
void quickFold(std::string_view utf8, std::string& out);

// containsLetter(utf8), the two-byte characters looked up in the same table.
bool quickContainsLetter(std::string_view utf8);

// std::hash of quickFold(utf8), the folded form made in a buffer on the stack when it fits
// there (else in `scratch`), ASCII eight bytes at a time.
uint64_t foldedHash(std::string_view utf8, std::string& scratch);

}  // namespace processor
