// The committed Russian language file read through the source reader's real loader
// (TLanguageData::load) and detection (TLanguageData::detectSymbolMap).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CodePages.h"
#include "TTextUtil.h"
#include "TestText.h"

using namespace languagetest;
namespace fs = std::filesystem;

namespace {

const std::string kUpper = "\xC0\xC1\xC2\xC3\xC4\xC5\xA8\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"
                           "\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF";
const std::string kLower = "\xE0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"
                           "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF";

// A private directory for the files of one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/russian_lng_test.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readThrough(const std::string& raw, const uint8_t* map) {
    std::string out = raw;
    for (auto& c : out) c = static_cast<char>(map[static_cast<uint8_t>(c)]);
    return out;
}

}  // namespace

TEST(RussianLanguageFile, LoadsNameAlphabetsFiveMapsAndFrequencyTable) {
    TLanguageData data;
    data.load(languageFile().c_str());
    ASSERT_NE(data.languageFile(), nullptr) << "the language file did not open";
    EXPECT_STREQ(data.languageName(), "Russian");
    EXPECT_EQ(std::string(data.upperCase()), kUpper);
    EXPECT_EQ(std::string(data.lowerCase()), kLower);
    for (size_t i = 0; i < kUpper.size(); ++i) {
        EXPECT_EQ(data.charClass(static_cast<uint8_t>(kUpper[i])), kUpperCaseClass + static_cast<int>(i));
        EXPECT_EQ(data.charClass(static_cast<uint8_t>(kLower[i])), kLowerCaseClass + static_cast<int>(i));
    }
    ASSERT_EQ(data.symbolMaps().size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_NE(data.symbolMapAt(i), nullptr);
        EXPECT_STREQ(data.symbolMapAt(i)->name, kCodePages[i]);
        EXPECT_NE(data.findSymbolMap(kCodePages[i]), nullptr);
    }
    ASSERT_NE(data.frequency(), nullptr);
    EXPECT_EQ(data.messageCount(), 0) << "the STOPWORDS section must not be read as messages";
}

// Each map is iconv's conversion into Windows-1251, with 3F for a byte that has no counterpart,
// and reads the 66 Russian letters of its code page as the Windows-1251 letters.
TEST(RussianLanguageFile, MapsAreIconvConversionsIntoWindows1251) {
    TLanguageData data;
    data.load(languageFile().c_str());
    const std::string lettersUtf8 = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    const std::string letters1251 = fromUtf8(lettersUtf8, "WINDOWS-1251");
    for (const char* page : kCodePages) {
        SCOPED_TRACE(page);
        const uint8_t* map = data.findSymbolMap(page);
        ASSERT_NE(map, nullptr);
        langgen::ByteMap expected{};
        if (std::strcmp(page, "WINDOWS-1251") == 0)
            for (int b = 0; b < 256; ++b) expected[b] = static_cast<uint8_t>(b);
        else
            expected = langgen::buildByteTable(page, "WINDOWS-1251");
        for (int b = 0; b < 256; ++b) EXPECT_EQ(map[b], expected[b]) << "byte " << b;
        for (int b = 0; b < 0x80; ++b) EXPECT_EQ(map[b], b) << "ASCII byte " << b;
        EXPECT_EQ(readThrough(fromUtf8(lettersUtf8, page), map), letters1251);
    }
    // KOI8-R's box drawing characters have no counterpart in Windows-1251.
    EXPECT_EQ(data.findSymbolMap("KOI8-R")[0x80], 0x3F);
}

// Only byte values that can be Russian letters under some map take part: ASCII reads the same
// under every map and is marked 255; the common letters are compared.
TEST(RussianLanguageFile, FrequencyTableComparesNoAsciiByte) {
    TLanguageData data;
    data.load(languageFile().c_str());
    ASSERT_NE(data.frequency(), nullptr);
    const uint8_t* f = data.frequency()->values;
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(f[b], 255) << "byte " << b;
    for (char letter : fromUtf8("оеаинт", "WINDOWS-1251")) EXPECT_NE(f[static_cast<uint8_t>(letter)], 255);
}

// The STOPWORDS section is read by the language service; the reader's loader takes its body for
// text outside sections, so no line may hold ";" or "[", and an empty line ends it.
TEST(RussianLanguageFile, StopWordsSectionIsSafeForTheReaderLoader) {
    std::string text = readFile(languageFile());
    size_t start = text.find("[STOPWORDS]\n");
    ASSERT_NE(start, std::string::npos);
    std::string body = text.substr(start + std::strlen("[STOPWORDS]\n"));
    size_t end = body.find("\n\n");
    ASSERT_NE(end, std::string::npos) << "no empty line ends the stop words";
    std::string words = body.substr(0, end + 1);
    EXPECT_EQ(words.find_first_of(";[\r"), std::string::npos);
    EXPECT_NE(words.find(fromUtf8("\nчто\n", "WINDOWS-1251")), std::string::npos);
    EXPECT_NE(words.find("\nthe\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "the file keeps LF line breaks";
}

// Detection through the real reader picks a map that reads every text as its Windows-1251
// bytes, in every code page: a paragraph of 123 bytes, a small dictionary, a long one (scaled
// counts, early end of counting) and a list of capitalised headwords only.
TEST(RussianLanguageFile, DetectionReadsEveryCodePageRight) {
    const std::string dictionary = fixture("dictionary.txt");
    std::string longDictionary;
    for (int i = 0; i < 30; ++i) longDictionary += dictionary;
    std::string headwords;
    for (size_t pos = 0; pos < dictionary.size();) {
        size_t eol = dictionary.find('\n', pos);
        std::string line = dictionary.substr(pos, eol - pos);
        if (!line.empty() && line[0] != ' ') headwords += line + "\n";
        pos = eol + 1;
    }
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"paragraph", fixture("paragraph.txt")},
        {"dictionary", dictionary},
        {"long dictionary", longDictionary},
        {"headwords", headwords},
        {"CR LF dictionary", [&] {
             std::string crlf;
             for (char c : dictionary) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
    };
    TLanguageData data;
    data.load(languageFile().c_str());
    TempDir dir;
    for (const auto& [label, utf8] : texts) {
        const std::string expected = fromUtf8(utf8, "WINDOWS-1251");
        for (const char* page : kCodePages) {
            SCOPED_TRACE(std::string(label) + " in " + page);
            std::string raw = fromUtf8(utf8, page);
            std::string path = dir.file("source.txt");
            writeFile(path, raw);
            const char* chosen = data.detectSymbolMap(path.c_str());
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(readThrough(raw, data.findSymbolMap(chosen)), expected) << "chose " << chosen;
        }
    }
}
