// Console text on POSIX: the locale's codeset (read with newlocale, the process's own locale
// untouched) and iconv from Windows-1251.
#include "Platform.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr const char* kDefaultCodeset = "UTF-8";

// Windows code page numbers and the iconv names of their character sets; the first name of a
// number is the one handed to iconv, the others are further spellings a script may use.
struct CodePageName {
  int32_t number;
  const char* name;
};
constexpr CodePageName kCodePageNames[] = {
    {437, "CP437"},          {437, "IBM437"},       {737, "CP737"},         {775, "CP775"},
    {775, "IBM775"},         {850, "CP850"},        {850, "IBM850"},        {852, "CP852"},
    {852, "IBM852"},         {855, "CP855"},        {855, "IBM855"},        {857, "CP857"},
    {857, "IBM857"},         {860, "CP860"},        {860, "IBM860"},        {861, "CP861"},
    {861, "IBM861"},         {862, "CP862"},        {862, "IBM862"},        {863, "CP863"},
    {863, "IBM863"},         {864, "CP864"},        {864, "IBM864"},        {865, "CP865"},
    {865, "IBM865"},         {866, "CP866"},        {866, "IBM866"},        {869, "CP869"},
    {869, "IBM869"},         {874, "CP874"},        {874, "WINDOWS-874"},   {1250, "CP1250"},
    {1250, "WINDOWS-1250"},  {1251, "CP1251"},      {1251, "WINDOWS-1251"}, {1252, "CP1252"},
    {1252, "WINDOWS-1252"},  {1253, "CP1253"},      {1253, "WINDOWS-1253"}, {1254, "CP1254"},
    {1254, "WINDOWS-1254"},  {1255, "CP1255"},      {1255, "WINDOWS-1255"}, {1256, "CP1256"},
    {1256, "WINDOWS-1256"},  {1257, "CP1257"},      {1257, "WINDOWS-1257"}, {1258, "CP1258"},
    {1258, "WINDOWS-1258"},  {10000, "MACINTOSH"},  {10000, "MAC"},         {10007, "MACCYRILLIC"},
    {20127, "ASCII"},        {20127, "US-ASCII"},   {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28591, "LATIN1"},     {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {65001, "UTF-8"},        {65001, "UTF8"},
};

// The iconv name of a code page number, or null for an unknown one.
const char* codePageIconvName(int32_t number) {
  for (const CodePageName& entry : kCodePageNames)
    if (entry.number == number) return entry.name;
  return nullptr;
}

// A name compared without regard to case, "_" read as "-" (iconv accepts both).
bool sameCharsetName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = static_cast<char>(std::toupper(static_cast<unsigned char>(*a)));
    char y = static_cast<char>(std::toupper(static_cast<unsigned char>(*b)));
    if (x == '_') x = '-';
    if (y == '_') y = '-';
    if (x != y) return false;
  }
  return *a == *b;
}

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

// An iconv descriptor from the key code page into `codeset`, falling back to UTF-8 when the
// system has no converter for it, and to Windows-1251 keys when it cannot read the code page.
// (iconv_t)-1 only when not even that is available.
iconv_t openKeyConverter(const std::string& codeset, int32_t codePage) {
  const char* from = codePageIconvName(codePage);
  const char* defaultFrom = codePageIconvName(kDefaultKeyCodePage);
  if (!from) from = defaultFrom;
  for (const char* source : {from, defaultFrom}) {
    iconv_t cd = iconv_open(codeset.c_str(), source);
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(kDefaultCodeset, source);
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  }
  return reinterpret_cast<iconv_t>(-1);
}

// The converter of the last locale name and code page seen on this thread, kept so that a
// progress line costs no locale lookup and no iconv_open; a different name (the environment
// changed) or code page opens the converter again.
class KeyConverterCache {
 public:
  ~KeyConverterCache() { release(); }
  iconv_t converterFor(const std::string& localeName, int32_t codePage,
                       std::string (*codesetOf)()) {
    if (!valid_ || localeName != localeName_ || codePage != codePage_) {
      release();
      descriptor_ = openKeyConverter(codesetOf(), codePage);
      localeName_ = localeName;
      codePage_ = codePage;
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
  int32_t codePage_ = 0;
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

int32_t codePageNumber(const char* name) {
  if (!name) return 0;
  for (const CodePageName& entry : kCodePageNames)
    if (sameCharsetName(entry.name, name)) return entry.number;
  return 0;
}

size_t keyToConsole(const char* key, char* out, size_t outSize) {
  return keyToConsole(key, kDefaultKeyCodePage, out, outSize);
}

size_t keyToConsole(const char* key, int32_t codePage, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  if (!key) return 0;
  const size_t capacity = outSize - 1;  // room for characters, the NUL aside
  size_t written = 0;
  if (codePage == 0) codePage = kDefaultKeyCodePage;

  iconv_t cd = keyConverters.converterFor(userCtypeLocaleName(), codePage, consoleCodeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter at all: ASCII passes, everything else becomes '?'.
    for (const char* p = key; *p && written < capacity; ++p)
      out[written++] = (static_cast<unsigned char>(*p) < 0x80) ? *p : '?';
    out[written] = '\0';
    return written;
  }

  const char* p = key;
  const char* keyEnd = key + std::strlen(key);
  // The whole key at once, which is what nearly every key takes: when every character
  // converts and all of it fits, this is exactly what the character-by-character conversion
  // below gives.
  {
    char* in = const_cast<char*>(key);
    size_t inLeft = static_cast<size_t>(keyEnd - key);
    char* outEnd = out;
    size_t outLeft = capacity;
    if (iconv(cd, &in, &inLeft, &outEnd, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
      written = static_cast<size_t>(outEnd - out);
      p = keyEnd;
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Otherwise each character is converted into a scratch buffer and kept only when all of it
  // fits, so a cut falls between characters. In an 8-bit code page a character is one byte; in a
  // multibyte one iconv takes as many bytes as the character has (EINVAL: more are needed).
  while (p < keyEnd) {
    char piece[16];
    char* pieceEnd = piece;
    size_t pieceLeft = sizeof piece;
    size_t pieceLength = 0;
    size_t characterBytes = 1;
    size_t result = static_cast<size_t>(-1);
    bool incomplete = false;
    for (; characterBytes <= 4 && p + characterBytes <= keyEnd; ++characterBytes) {
      char* in = const_cast<char*>(p);
      size_t inLeft = characterBytes;
      pieceEnd = piece;
      pieceLeft = sizeof piece;
      result = iconv(cd, &in, &inLeft, &pieceEnd, &pieceLeft);
      incomplete = result == static_cast<size_t>(-1) && errno == EINVAL;
      if (!incomplete) break;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (result == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      piece[0] = '?';
      pieceLength = 1;
      // A character cut off by the end of the key stands as one '?' for all of its bytes.
      characterBytes = incomplete && p + characterBytes > keyEnd ? static_cast<size_t>(keyEnd - p) : 1;
    } else {
      pieceLength = static_cast<size_t>(pieceEnd - piece);
    }
    if (pieceLength > capacity - written) break;
    std::memcpy(out + written, piece, pieceLength);
    written += pieceLength;
    p += characterBytes;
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

void ensureStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one: the lower ones are open by now.
    int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

bool isTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

namespace {
// Before the static initialisation of every module that links the platform layer (the
// dynamic loader runs a library's constructors before those of the objects that need it).
__attribute__((constructor(101))) void openStandardDescriptors() { ensureStandardDescriptors(); }
}  // namespace

}  // namespace platform
