/*
 * Turns UTF-8 keys into comparison forms and looks for letters in them. Each public function walks
 * its input once: decode takes a character off, a classifier or toLower judges it, and encode
 * writes the result back where text is produced. ASCII is settled by plain arithmetic, and other
 * characters go to one shared locale object. Invalid input never stops a walk, but foldCase keeps
 * such bytes while the other two functions pass over them.
 */
#include "TextFolding.h"

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

namespace processor {

namespace {

// The Unicode character tables of the C.UTF-8 locale, the locale in which dictd is run for
// UTF-8 databases. Used through the *_l functions so that the process's locale is untouched.
locale_t unicodeLocale() {
  // Made once, on the first call, and kept for the life of the process. If neither spelling of the
  // name is known the result stays null, and then non-ASCII characters are neither folded nor
  // counted as letters, digits or blanks.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

// Decodes one UTF-8 character at `pos`; false for an invalid or truncated sequence.
bool decode(std::string_view s, size_t& pos, char32_t& out) {
  // Needs pos < s.size(). On failure pos is left alone, so the caller must step on itself or it
  // would loop forever.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t length;
  char32_t value;
  if (b0 < 0x80) { out = b0; ++pos; return true; }
  if ((b0 & 0xE0) == 0xC0) { length = 2; value = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { length = 3; value = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { length = 4; value = b0 & 0x07; }
  else return false;
  if (pos + length > s.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // Smallest value allowed for each length, which rejects overlong forms: C0 80 decodes to 0,
  // below the 0x80 that two bytes require. C3 89 gives (3 << 6) | 9 = 0xC9 and passes.
  static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  pos += length;
  return true;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t toLower(char32_t c, locale_t locale) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

bool isBlank(char32_t c, locale_t locale) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return locale != static_cast<locale_t>(0) && iswspace_l(static_cast<wint_t>(c), locale);
}

bool isAlphanumeric(char32_t c, locale_t locale) {
  // Setting bit 32 maps A-Z onto a-z, so one range test covers both cases.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z');
  return locale != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), locale);
}

}  // namespace

std::string foldCase(std::string_view utf8) {
  std::string out;
  foldCase(utf8, out);
  return out;
}

// `utf8` must not point into `out`, which is emptied before the reading starts.
void foldCase(std::string_view utf8, std::string& out) {
  locale_t locale = unicodeLocale();
  out.clear();
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {  // ASCII, the common case, without decoding
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++pos;
      continue;
    }
    char32_t c;
    if (!decode(utf8, pos, c)) {
      // Only one byte is taken, so decoding resumes at the very next one: in C3 41 the C3 is
      // copied and the 41 still becomes 'a'.
      out.push_back(utf8[pos++]);
      continue;
    }
    encode(toLower(c, locale), out);
  }
}

bool containsLetter(std::string_view utf8) {
  locale_t locale = unicodeLocale();
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c;
    if (!decode(utf8, pos, c)) {
      ++pos;
      continue;
    }
    if (c < 0x80) {
      if ((c | 32) >= 'a' && (c | 32) <= 'z') return true;
    } else if (locale != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), locale)) {
      return true;
    }
  }
  return false;
}

std::string dictdSearchForm(std::string_view utf8) {
  locale_t locale = unicodeLocale();
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c;
    if (!decode(utf8, pos, c)) {
      ++pos;  // the server cannot compare such bytes either; they take no part in the order
      continue;
    }
    if (isBlank(c, locale)) {
      // Runs of blanks are not joined: "Foo-Bar  1" gives "foobar  1" with both spaces. A key of
      // punctuation alone gives an empty form.
      out.push_back(' ');
    } else if (isAlphanumeric(c, locale)) {
      encode(toLower(c, locale), out);
    }
  }
  return out;
}

}  // namespace processor
