#pragma once
// Code page tables of the Russian language file, taken from iconv (glibc).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

using ByteMap = std::array<std::uint8_t, 256>;

// The byte that a source byte without a counterpart in Windows-1251 is read as: the question
// mark, as iconv writes for a character it cannot convert.
constexpr std::uint8_t kPlaceholderByte = 0x3F;

// One 8-bit code page: its iconv name, the map of its raw bytes into Windows-1251 (the symbol
// map of the language file) and the encoder from Windows-1251 into it.
struct TCodePage {
    std::string name;
    ByteMap intoWindows1251{};
    ByteMap fromWindows1251{};
};

// Builds the table that converts every single byte of `from` into `to` with iconv(3);
// a byte iconv cannot convert becomes kPlaceholderByte. Throws std::runtime_error when iconv
// does not know one of the names.
ByteMap buildByteTable(const std::string& from, const std::string& to);

// The five code pages in which Russian dictionaries circulate, in the order in which the language
// file lists their maps (on equal distances detection prefers the earlier one).
std::vector<TCodePage> russianCodePages();

// The bytes of a Windows-1251 text in another code page.
std::string encode(const std::string& windows1251Text, const TCodePage& page);

// The text that `raw` reads as through `map`.
std::string translate(const std::string& raw, const ByteMap& map);

}  // namespace langgen
