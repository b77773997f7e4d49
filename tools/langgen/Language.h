#pragma once
// A language made ready for generation and evaluation: its alphabets and maps in bytes, and the
// repertoire to which corpus text is reduced.

#include "CodePages.h"
#include "Languages.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace langgen {

class TLanguage {
public:
    // Builds the alphabets and maps of `profile` with iconv and the C.UTF-8 case tables. Throws
    // std::runtime_error when a letter has no byte in the target code page or the alphabets
    // cannot be written in pairs.
    explicit TLanguage(const TLanguageProfile& profile);

    const TLanguageProfile& profile() const { return profile_; }
    // The [UPPERCASE] and [LOWERCASE] lines, target code page.
    const std::string& upperCase() const { return upper_; }
    const std::string& lowerCase() const { return lower_; }
    // The maps, in file order.
    const std::vector<TCodePage>& pages() const { return pages_; }
    std::vector<ByteMap> maps() const;

    // UTF-8 text reduced to the repertoire of the language's texts in the target code page:
    // printable ASCII, the letters of the alphabets and (when the language keeps them) the
    // typographic quotes, dashes, ellipsis, bullet and euro sign the target holds; other such
    // characters become their ASCII forms, a no-break space or tab a space, anything else is
    // dropped; runs of spaces are collapsed and the ends trimmed.
    std::string toRepertoire(const std::string& utf8) const;
    // UTF-8 text in the target code page, every character required (stop words, names).
    std::string toTarget(const std::string& utf8) const;
    // The target code page text as UTF-8.
    std::string toUtf8(const std::string& target) const;
    // Target code page text in capitals: every small letter of the alphabets that has a
    // capital of its own turned into it (by the language's case pairs, Turkish i into İ), as
    // the headwords, letter tables and abbreviations of a dictionary are written.
    std::string toCapitals(const std::string& target) const;

    // A byte of the target code page that is a letter of the alphabets beyond ASCII.
    bool isExtendedLetter(unsigned char b) const { return extended_[b]; }
    // Running text: its letters make up at least half of the bytes (for a Latin-script
    // language all letters count and one beyond ASCII is required; otherwise only letters
    // beyond ASCII count).
    bool isRunningText(const std::string& target) const;
    // Prose rather than a table of character names: at most a third of its letters beyond
    // ASCII are capitals.
    bool isMostlyLowerCase(const std::string& target) const;

private:
    const TLanguageProfile& profile_;
    std::string upper_, lower_;
    std::vector<TCodePage> pages_;
    std::array<char32_t, 256> decode_{};
    std::unordered_map<char32_t, unsigned char> encode_;
    std::array<bool, 256> extended_{};
    std::array<bool, 256> capital_{};
    std::array<unsigned char, 256> capitalOf_{};
};

// Decodes one UTF-8 sequence at text[i], advancing i; invalid bytes give U+FFFD.
char32_t nextCodePoint(const std::string& text, size_t& i);

}  // namespace langgen
