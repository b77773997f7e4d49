/*
 * Prepares a language's alphabets and code page maps from its profile and converts text between
 * UTF-8 and the target code page. The constructor does the work in a fixed sequence: the decode
 * and encode tables first, then the letters and their case pairs, then the byte tables built from
 * them, and last the maps. The conversions and the text tests only look things up in those tables,
 * and the tests expect text already in the target code page.
 */
#include "Language.h"

#include <clocale>
#include <cwctype>
#include <stdexcept>

namespace langgen {

namespace {

std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    // nextCodePoint advances by at least one byte even on invalid input, so the loop ends.
    for (size_t i = 0; i < text.size();) out += nextCodePoint(text, i);
    return out;
}

// Six bits go into each continuation byte: U+0416 becomes 0xC0 | 0x10 = D0, then 0x80 | 0x16 = 96.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Quotes, dashes, the ellipsis, the bullet and the euro sign: the punctuation of running text
// that the Windows code pages hold beyond ASCII.
bool isTypographic(char32_t c) {
    return c == 0xAB || c == 0xBB || (c >= 0x2013 && c <= 0x2014) || (c >= 0x2018 && c <= 0x201E) ||
           c == 0x2022 || c == 0x2026 || c == 0x20AC;
}

// Unicode's simple case mappings, from the C.UTF-8 locale whatever the process's locale is.
class TCaseTables {
public:
    TCaseTables() {
        locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // Throwing here means the destructor does not run, so freelocale is never given a null
        // locale.
        if (!locale_) throw std::runtime_error("the C.UTF-8 locale is missing");
    }
    ~TCaseTables() { freelocale(locale_); }
    char32_t upper(char32_t c) const { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale_)); }
    char32_t lower(char32_t c) const { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale_)); }
    bool isLower(char32_t c) const { return iswlower_l(static_cast<wint_t>(c), locale_); }
    bool isUpper(char32_t c) const { return iswupper_l(static_cast<wint_t>(c), locale_); }

private:
    locale_t locale_;
};

}  // namespace

// Needs i < text.size() on entry.
char32_t nextCodePoint(const std::string& text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i++);
    if (c < 0x80) return c;
    // A continuation byte (80 to BF) in the lead position gives -1 and is skipped as a single
    // invalid byte.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for one, two or three
    // continuation bytes.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so the next call starts at it and a cut-off sequence
        // does not swallow the character after it.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    return cp;
}

// Only a reference to the profile is kept, so the profile must outlive this object.
TLanguage::TLanguage(const TLanguageProfile& profile) : profile_(profile) {
    const TCaseTables cases;
    decode_ = decodeTable(profile.codePage);
    // Byte 0 and bytes that decode to 0 stay out of encode_. emplace keeps the first entry, so a
    // character held by two bytes is written with the lower one.
    for (int b = 1; b < 256; ++b)
        if (decode_[b]) encode_.emplace(decode_[b], static_cast<unsigned char>(b));
    auto inPage = [&](char32_t c) { return encode_.count(c) != 0; };

    // Small letters: the language's own, then (when asked) the other small letters of the page.
    std::u32string small = decodeUtf8(profile.letters);
    for (char32_t c : small)
        if (!inPage(c)) throw std::runtime_error(profile.id + ": a letter is missing from " + profile.codePage);
    std::u32string overrides = decodeUtf8(profile.casePairs);
    // The case pairs are small letter then capital and win over the Unicode mapping. 0 means no
    // capital in this page, as for ÿ where the page lacks Ÿ.
    auto capitalOf = [&](char32_t c) -> char32_t {
        for (size_t k = 0; k + 1 < overrides.size(); k += 2)
            if (overrides[k] == c) return overrides[k + 1];
        char32_t u = cases.upper(c);
        return u != c && inPage(u) ? u : 0;
    };
    // Looks at `small` as it stands at the call, so letters added below count at once, along with
    // their capitals.
    auto listed = [&](char32_t c) {
        if (small.find(c) != std::u32string::npos) return true;
        for (char32_t s : small)
            if (capitalOf(s) == c) return true;
        return false;
    };
    std::u32string capitalOnly;
    if (profile.pageLetters) {
        for (int b = 0x80; b < 256; ++b) {
            char32_t c = decode_[b];
            if (c && cases.isLower(c) && !listed(c)) small += c;
        }
        // Runs after all small letters are in, so that only capitals whose small letter is missing
        // are left over.
        for (int b = 0x80; b < 256; ++b) {
            char32_t c = decode_[b];
            if (c && cases.isUpper(c) && !listed(c)) capitalOnly += c;
        }
    }

    // Pairs in alphabet order; a capital shared by two small letters (Σ of σ and ς) lists the
    // other one first, so that the capital's own small letter is the pair that counts last.
    struct TPair { char32_t small, capital; };
    // A letter goes to `deferred` when its capital's small letter is another one: ς gives Σ, but Σ
    // gives σ. Letters named in the case pairs are exempt and keep their place.
    std::vector<TPair> pairs, caseless, deferred;
    for (char32_t c : small) {
        char32_t u = capitalOf(c);
        if (!u) caseless.push_back({c, 0});
        else if (cases.lower(u) != c && overrides.find(c) == std::u32string::npos) deferred.push_back({c, u});
        else pairs.push_back({c, u});
    }
    for (const TPair& d : deferred) {
        // Finds the pair with the same capital and inserts in front of it; if there is none, the
        // letter goes to the end.
        size_t at = 0;
        while (at < pairs.size() && pairs[at].capital != d.capital) ++at;
        pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(at), d);
    }
    // The two lines pair letters by position, and letters without a partner follow the pairs. With
    // such letters on both lines, two unrelated ones would stand at the same position and look
    // like a pair.
    if (!caseless.empty() && !capitalOnly.empty())
        throw std::runtime_error(profile.id + ": letters without a partner on both sides");
    for (const TPair& p : pairs) {
        upper_ += static_cast<char>(encode_.at(p.capital));
        lower_ += static_cast<char>(encode_.at(p.small));
    }
    for (const TPair& p : caseless) lower_ += static_cast<char>(encode_.at(p.small));
    for (char32_t c : capitalOnly) upper_ += static_cast<char>(encode_.at(c));
    if (upper_.size() > 127 || lower_.size() > 127) throw std::runtime_error(profile.id + ": alphabet too long");
    // Every byte starts as its own capital, so digits, punctuation and letters without a capital
    // pass through toCapitals unchanged.
    for (int b = 0; b < 256; ++b) capitalOf_[b] = static_cast<unsigned char>(b);
    // Stops at pairs.size() because the letters after that have no partner.
    for (size_t k = 0; k < pairs.size(); ++k)
        capitalOf_[static_cast<unsigned char>(lower_[k])] = static_cast<unsigned char>(upper_[k]);
    for (unsigned char b : upper_) {
        if (b >= 0x80) extended_[b] = capital_[b] = true;
    }
    for (unsigned char b : lower_)
        if (b >= 0x80) extended_[b] = true;

    pages_ = codePagesInto(profile.codePage, profile.maps, profile.id == "russian");
    for (const TDeparture& d : profile.departures)
        for (TCodePage& page : pages_)
            if (page.name == d.map) {
                // Both directions are changed together, so that the page's two tables agree on
                // this byte. A character outside the target page makes at() throw
                // std::out_of_range.
                unsigned char target = encode_.at(d.reads);
                page.intoTarget[d.byte] = target;
                page.fromTarget[target] = d.byte;
            }
}

// In the order of pages(), so an index into one is valid for the other.
std::vector<ByteMap> TLanguage::maps() const {
    std::vector<ByteMap> maps;
    for (const auto& p : pages_) maps.push_back(p.intoTarget);
    return maps;
}

std::string TLanguage::toRepertoire(const std::string& utf8) const {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = nextCodePoint(utf8, i);
        // The substitutions run in sequence on the same character, so the result of one can be
        // replaced by a later one.
        for (const auto& [from, to] : profile_.substitutions)
            if (cp == from) cp = to;
        auto found = cp >= 0x80 ? encode_.find(cp) : encode_.end();
        if (found != encode_.end() && extended_[found->second]) out += static_cast<char>(found->second);
        else if (found != encode_.end() && profile_.keepPunctuation && isTypographic(cp)) out += static_cast<char>(found->second);
        else if (cp >= 0x20 && cp < 0x7F) out += static_cast<char>(cp);
        else if (cp == '\t' || cp == 0xA0) out += ' ';
        else if (cp == 0xAB || cp == 0xBB || (cp >= 0x201C && cp <= 0x201E)) out += '"';
        else if (cp == 0x2018 || cp == 0x2019) out += '\'';
        else if (cp >= 0x2010 && cp <= 0x2015) out += '-';
        else if (cp == 0x2026) out += "...";
    }
    std::string collapsed;
    // Collapsing waits until the whole text is converted, because replaced and dropped characters
    // can bring spaces together: a tab beside a space gives two.
    for (char c : out)
        if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    // Text that had nothing but spaces is empty by now and gives an empty string.
    size_t start = collapsed.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : collapsed.substr(start);
}

// Nothing is replaced or dropped here, unlike in toRepertoire: one character outside the page
// fails the whole text.
std::string TLanguage::toTarget(const std::string& utf8) const {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        auto found = encode_.find(cp);
        if (found == encode_.end()) throw std::runtime_error(profile_.id + ": text outside " + profile_.codePage);
        out += static_cast<char>(found->second);
    }
    return out;
}

std::string TLanguage::toUtf8(const std::string& target) const {
    std::string out;
    for (unsigned char b : target) appendUtf8(out, decode_[b]);
    return out;
}

// Works byte for byte, so length and positions stay the same. It cannot be undone where two small
// letters share a capital, as σ and ς do.
std::string TLanguage::toCapitals(const std::string& target) const {
    std::string out = target;
    for (char& c : out) c = static_cast<char>(capitalOf_[static_cast<unsigned char>(c)]);
    return out;
}

bool TLanguage::isRunningText(const std::string& text) const {
    if (text.empty()) return false;
    size_t extended = 0, ascii = 0;
    for (unsigned char b : text) {
        if (extended_[b]) ++extended;
        else if (isAsciiLetter(b)) ++ascii;
    }
    // Doubling the count avoids the rounding of a division: 5 letters in 11 bytes give 10 < 11 and
    // fail, 5 in 10 pass.
    if (!profile_.latin) return 2 * extended >= text.size();
    return extended > 0 && 2 * (extended + ascii) >= text.size();
}

bool TLanguage::isMostlyLowerCase(const std::string& text) const {
    size_t capitals = 0, letters = 0;
    for (unsigned char b : text) {
        if (!extended_[b]) continue;
        ++letters;
        if (capital_[b]) ++capitals;
    }
    // 3 capitals among 9 letters pass and 3 among 8 do not. Text without letters beyond ASCII
    // passes with 0 <= 0.
    return 3 * capitals <= letters;
}

}  // namespace langgen
