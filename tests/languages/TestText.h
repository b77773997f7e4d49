#pragma once
// Helpers of the language file tests: fixture texts and their bytes in the five code pages.

#include <iconv.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace languagetest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string fixture(const std::string& name) {
    return readFile(std::string(VORN_SOURCE_DIR) + "/tests/languages/fixtures/" + name);
}

// The UTF-8 text in another code page, converted by iconv; throws when a character has no
// counterpart there.
inline std::string fromUtf8(const std::string& utf8, const std::string& codePage) {
    iconv_t cd = iconv_open(codePage.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: " + codePage);
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv cannot convert to " + codePage);
    out.resize(out.size() - outLeft);
    return out;
}

inline const char* const kCodePages[] = {"WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5", "MACCYRILLIC"};

inline std::string languageFile() { return std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng"; }

}  // namespace languagetest
