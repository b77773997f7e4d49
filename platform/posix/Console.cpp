// Console text on POSIX: the locale's codeset (read with newlocale, the process's own locale
// untouched) and iconv from Windows-1251.
#include "Platform.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr const char* kKeyCodePage = "CP1251";
constexpr const char* kDefaultCodeset = "UTF-8";

// The locale name that governs character classification, as setlocale(LC_CTYPE, "") would
// pick it: LC_ALL, then LC_CTYPE, then LANG; "" when none is set.
std::string userCtypeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "";
}

// The codeset written in a locale name ("ru_RU.KOI8-R@x" -> "KOI8-R"), or "".
std::string codesetInName(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return "";
  size_t end = name.find('@', dot);
  return name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

// An iconv descriptor from Windows-1251 into `codeset`, falling back to UTF-8 when the system
// has no converter for it. (iconv_t)-1 only when not even UTF-8 is available.
iconv_t openKeyConverter(const std::string& codeset) {
  iconv_t cd = iconv_open(codeset.c_str(), kKeyCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(kDefaultCodeset, kKeyCodePage);
  return cd;
}

// The converter of the last locale name seen on this thread, kept so that a progress line
// costs no locale lookup and no iconv_open; a different name (the environment changed)
// opens the converter again.
class KeyConverterCache {
 public:
  ~KeyConverterCache() { release(); }
  iconv_t converterFor(const std::string& localeName, std::string (*codesetOf)()) {
    if (!valid_ || localeName != localeName_) {
      release();
      descriptor_ = openKeyConverter(codesetOf());
      localeName_ = localeName;
      valid_ = true;
    }
    return descriptor_;
  }

 private:
  void release() {
    if (valid_ && descriptor_ != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor_);
    valid_ = false;
  }
  bool valid_ = false;
  std::string localeName_;
  iconv_t descriptor_ = reinterpret_cast<iconv_t>(-1);
};

thread_local KeyConverterCache keyConverters;

}  // namespace

std::string consoleCodeset() {
  std::string name = userCtypeLocaleName();
  if (name.empty() || name == "C" || name == "POSIX") return kDefaultCodeset;
  locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) {
    // The locale is not installed: trust the codeset its name states, if any.
    std::string stated = codesetInName(name);
    return stated.empty() ? kDefaultCodeset : stated;
  }
  const char* codeset = nl_langinfo_l(CODESET, locale);
  std::string result = (codeset && *codeset) ? codeset : kDefaultCodeset;
  freelocale(locale);
  return result;
}

size_t keyToConsole(const char* key, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  if (!key) return 0;
  const size_t capacity = outSize - 1;  // room for characters, the NUL aside
  size_t written = 0;

  iconv_t cd = keyConverters.converterFor(userCtypeLocaleName(), consoleCodeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter at all: ASCII passes, everything else becomes '?'.
    for (const char* p = key; *p && written < capacity; ++p)
      out[written++] = (static_cast<unsigned char>(*p) < 0x80) ? *p : '?';
    out[written] = '\0';
    return written;
  }

  // One source byte is one character: convert each into a scratch buffer and keep it only
  // when all of it fits, so a cut falls between characters.
  for (const char* p = key; *p; ++p) {
    char piece[16];
    char* in = const_cast<char*>(p);
    size_t inLeft = 1;
    char* pieceEnd = piece;
    size_t pieceLeft = sizeof piece;
    size_t pieceLength;
    if (iconv(cd, &in, &inLeft, &pieceEnd, &pieceLeft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      piece[0] = '?';
      pieceLength = 1;
    } else {
      pieceLength = static_cast<size_t>(pieceEnd - piece);
    }
    if (pieceLength > capacity - written) break;
    std::memcpy(out + written, piece, pieceLength);
    written += pieceLength;
  }
  // A stateful character set may need a closing shift sequence; it is kept only if it fits.
  char tail[16];
  char* tailEnd = tail;
  size_t tailLeft = sizeof tail;
  if (iconv(cd, nullptr, nullptr, &tailEnd, &tailLeft) != static_cast<size_t>(-1)) {
    size_t tailLength = static_cast<size_t>(tailEnd - tail);
    if (tailLength <= capacity - written) {
      std::memcpy(out + written, tail, tailLength);
      written += tailLength;
    }
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state for the next key
  out[written] = '\0';
  return written;
}

}  // namespace platform
