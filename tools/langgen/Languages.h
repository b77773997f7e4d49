#pragma once
// The languages the generator knows: for each its code page family, its letters, where its
// corpus comes from and its stop words.

#include <cstdint>
#include <string>
#include <vector>

namespace langgen {

// Files of one Debian package below a folder: gzip-compressed manual pages (".gz") or
// translation catalogs (".mo"), as the package's file list in the dpkg database names them.
struct TCorpusSource {
    std::string package;  // e.g. "manpages-de"
    std::string prefix;   // e.g. "/usr/share/man/de/"
};

// A byte of one map that reads otherwise than iconv's table says.
struct TDeparture {
    std::string map;
    std::uint8_t byte;
    char32_t reads;  // the character it reads as, in the target code page
};

// Everything that defines one language file.
struct TLanguageProfile {
    std::string id;                 // file name without ".lng", e.g. "german"
    std::string name;               // [LANGUAGE], e.g. "German"
    std::string codePage;           // [CODEPAGE] and target of every map, as iconv names it
    std::vector<std::string> maps;  // TABLE sections in file order, the target first
    std::string letters;            // UTF-8: the small letters in alphabet order
    // UTF-8 pairs "small capital" whose case differs from Unicode's simple mapping (Turkish
    // i/İ and ı/I), written as two characters each.
    std::string casePairs;
    // When set, the other letters of the code page follow the language's own, so that words
    // of other languages in a dictionary stay whole.
    bool pageLetters = true;
    // Latin script: ASCII letters are letters of the language, so running text is judged by
    // all its letters and a snippet counts only when it holds a letter beyond ASCII.
    bool latin = true;
    // When set, the generator may change the order of the maps after the target's (on equal
    // distances detection takes the earlier map).
    bool orderMaps = true;
    // When set, a paragraph found in more than one corpus file (translation credits, licence
    // notes, repeated catalog messages) is left out, so that no text weighs many times over
    // and none is both learnt and evaluated.
    bool dropRecurring = true;
    // When set, the corpus keeps the typographic punctuation the target code page holds
    // (“ ” – … €, at 80-9F in the Windows code pages), as real texts in it have it.
    bool keepPunctuation = true;
    // When set, the learning texts also hold this many phrases of 30 to 60 bytes, so that the
    // table serves texts as short as a dictionary article.
    size_t phrases = 0;
    // When set, the file gets a letter-pair table (PAIRS) for the second detection stage.
    bool pairs = true;
    std::vector<TCorpusSource> corpus;
    std::vector<std::string> stopWords;                         // UTF-8
    std::vector<std::pair<char32_t, char32_t>> substitutions;  // corpus characters replaced
    std::vector<TDeparture> departures;
    std::vector<std::string> comments;                          // extra ";" lines
};

// Every language, in a fixed order.
const std::vector<TLanguageProfile>& languageProfiles();

// The language of that id, or null.
const TLanguageProfile* findLanguage(const std::string& id);

}  // namespace langgen
