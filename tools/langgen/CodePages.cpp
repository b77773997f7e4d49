/*
 * Turns iconv conversions into 256-entry byte tables, so that text is later recoded by plain
 * lookup without calling iconv. Each table gets a converter of its own, which is asked about the
 * 256 byte values one at a time and closed when the table is done. A code page carries two such
 * tables, one into the target and one back out of it; translate applies either, and encode is
 * translate with the second.
 */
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
        // iconv_open reports failure with the value -1, not with null. Throwing here means the
        // destructor does not run, so iconv_close is not handed that value.
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv does not convert " + from + " to " + to);
    }
    ~TIconv() { iconv_close(handle_); }
    // A copy would close the same descriptor a second time.
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    // Converts one byte; false when iconv has no single-byte result for it.
    bool convertByte(std::uint8_t in, std::uint8_t& out) {
        // Null arguments put the descriptor back into its initial state, so nothing left over from
        // the previous byte, such as a failed conversion, affects this one.
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char inBuf[1] = {static_cast<char>(in)};
        char outBuf[8];
        char* inPtr = inBuf;
        char* outPtr = outBuf;
        size_t inLeft = 1, outLeft = sizeof outBuf;
        if (iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return false;
        // A converter may hold a character back in case a combining one follows; this call makes
        // it write what it still holds, so the length test below sees the whole result.
        if (iconv(handle_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return false;
        if (outPtr - outBuf != 1) return false;
        out = static_cast<std::uint8_t>(outBuf[0]);
        return true;
    }

    // The character one byte reads as (UTF-32LE output), 0 when iconv cannot convert it.
    char32_t convertToCodePoint(std::uint8_t in) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char inBuf[1] = {static_cast<char>(in)};
        char outBuf[16];
        char* inPtr = inBuf;
        char* outPtr = outBuf;
        size_t inLeft = 1, outLeft = sizeof outBuf;
        if (iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return 0;
        if (outPtr - outBuf != 4) return 0;
        auto u = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(outBuf[k])); };
        // Joins the bytes lowest first: KOI8-R byte 0xC1 arrives as 30 04 00 00 and gives 0x30 |
        // 0x04 << 8 = U+0430.
        return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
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

std::array<char32_t, 256> decodeTable(const std::string& name) {
    TIconv conv(name, "UTF-32LE");
    std::array<char32_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = conv.convertToCodePoint(static_cast<std::uint8_t>(b));
    return table;
}

std::vector<TCodePage> codePagesInto(const std::string& target, const std::vector<std::string>& names,
                                     bool identityTarget) {
    std::vector<TCodePage> pages;
    for (const std::string& name : names) {
        TCodePage page;
        page.name = name;
        if (identityTarget && name == target) {
            // The identity: every byte, unassigned ones included, reads as itself.
            for (int b = 0; b < 256; ++b) page.intoTarget[b] = page.fromTarget[b] = static_cast<std::uint8_t>(b);
        } else {
            page.intoTarget = buildByteTable(name, target);
            // Not always the inverse of intoTarget: bytes without a counterpart share
            // kPlaceholderByte, so a round trip does not bring them back.
            page.fromTarget = buildByteTable(target, name);
        }
        pages.push_back(page);
    }
    return pages;
}

std::vector<TCodePage> russianCodePages() {
    return codePagesInto("WINDOWS-1251", {"WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5", "MACCYRILLIC"}, true);
}

std::string encode(const std::string& targetText, const TCodePage& page) {
    return translate(targetText, page.fromTarget);
}

// One byte in, one byte out, so length and positions are kept. The cast to an unsigned index
// matters where char is signed: byte 0xE0 would otherwise index below the array.
std::string translate(const std::string& raw, const ByteMap& map) {
    std::string out(raw.size(), '\0');
    for (size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<char>(map[static_cast<std::uint8_t>(raw[i])]);
    return out;
}

}  // namespace langgen
