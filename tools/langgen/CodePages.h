#pragma once
// Code page tables of the language files, taken from iconv (glibc).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

using ByteMap = std::array<std::uint8_t, 256>;

// The byte that a source byte without a counterpart in the target code page is read as: the
// question mark, as iconv writes for a character it cannot convert.
constexpr std::uint8_t kPlaceholderByte = 0x3F;

// One 8-bit code page: its iconv name, the map of its raw bytes into the language file's target
// code page (the symbol map of the language file) and the encoder from the target into it.
struct TCodePage {
    std::string name;
    ByteMap intoTarget{};
    ByteMap fromTarget{};
};

// The character each byte of a code page reads as (0 for a byte iconv cannot convert; byte 0
// reads as 0 too). Throws std::runtime_error when iconv does not know the name.
std::array<char32_t, 256> decodeTable(const std::string& name);

// Builds the table that converts every single byte of `from` into `to` with iconv(3);
// a byte iconv cannot convert becomes kPlaceholderByte. Throws std::runtime_error when iconv
// does not know one of the names.
ByteMap buildByteTable(const std::string& from, const std::string& to);

// The code pages of `names` with their maps into `target`. The target's own map is the
// identity when `identityTarget` is set (every byte reads as itself, as in the Russian file),
// otherwise iconv's table like every other.
std::vector<TCodePage> codePagesInto(const std::string& target, const std::vector<std::string>& names,
                                     bool identityTarget);

// The five code pages in which Russian dictionaries circulate, in the order in which the language
// file lists their maps (on equal distances detection prefers the earlier one).
std::vector<TCodePage> russianCodePages();

// The bytes of a target code page text in another code page.
std::string encode(const std::string& targetText, const TCodePage& page);

// The text that `raw` reads as through `map`.
std::string translate(const std::string& raw, const ByteMap& map);

}  // namespace langgen
