#include "CodePages.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace langgen {

namespace {

// Owns one iconv conversion descriptor.
class TIconv {
public:
    TIconv(const std::string& from, const std::string& to)
        : handle_(iconv_open(to.c_str(), from.c_str())) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv does not convert " + from + " to " + to);
    }
    ~TIconv() { iconv_close(handle_); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    // Converts one byte; false when iconv has no single-byte result for it.
    bool convertByte(std::uint8_t in, std::uint8_t& out) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char inBuf[1] = {static_cast<char>(in)};
        char outBuf[8];
        char* inPtr = inBuf;
        char* outPtr = outBuf;
        size_t inLeft = 1, outLeft = sizeof outBuf;
        if (iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return false;
        if (iconv(handle_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return false;
        if (outPtr - outBuf != 1) return false;
        out = static_cast<std::uint8_t>(outBuf[0]);
        return true;
    }

private:
    iconv_t handle_;
};

}  // namespace

ByteMap buildByteTable(const std::string& from, const std::string& to) {
    TIconv conv(from, to);
    ByteMap table{};
    for (int b = 0; b < 256; ++b) {
        std::uint8_t out = kPlaceholderByte;
        if (!conv.convertByte(static_cast<std::uint8_t>(b), out)) out = kPlaceholderByte;
        table[b] = out;
    }
    return table;
}

std::vector<TCodePage> russianCodePages() {
    std::vector<TCodePage> pages;
    for (const char* name : {"WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5", "MACCYRILLIC"}) {
        TCodePage page;
        page.name = name;
        if (page.name == "WINDOWS-1251") {
            // The identity: every byte, 98 (unassigned in Windows-1251) included, reads as itself.
            for (int b = 0; b < 256; ++b) page.intoWindows1251[b] = page.fromWindows1251[b] = static_cast<std::uint8_t>(b);
        } else {
            page.intoWindows1251 = buildByteTable(name, "WINDOWS-1251");
            page.fromWindows1251 = buildByteTable("WINDOWS-1251", name);
        }
        pages.push_back(page);
    }
    return pages;
}

std::string encode(const std::string& windows1251Text, const TCodePage& page) {
    return translate(windows1251Text, page.fromWindows1251);
}

std::string translate(const std::string& raw, const ByteMap& map) {
    std::string out(raw.size(), '\0');
    for (size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<char>(map[static_cast<std::uint8_t>(raw[i])]);
    return out;
}

}  // namespace langgen
