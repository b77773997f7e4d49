// Every language file of data/languages through the source reader's real loader: its code
// page, its maps against iconv's tables, its alphabets against Unicode's case pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "CodePages.h"
#include "LanguageFileInfo.h"
#include "report/CodePageDistances.h"
#include "TTextUtil.h"
#include "TestText.h"

namespace fs = std::filesystem;

namespace {

// A scratch file of this test process in the temporary directory. ctest runs the tests of this
// program side by side, each in a process of its own, so fixed names would be shared.
fs::path scratchFile(const std::string& stem, const std::string& extension) {
    return fs::temp_directory_path() / (stem + "." + std::to_string(::getpid()) + extension);
}


const fs::path kLanguageDir = fs::path(VORN_SOURCE_DIR) / "data" / "languages";

std::vector<fs::path> languageFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kLanguageDir))
        if (entry.path().extension() == ".lng") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The documented places where a map reads otherwise than iconv: file, map -> byte -> value.
// The Russian Windows-1251 map is the identity, its unassigned byte 98 included; Romanian text
// in Windows-1250 writes s and t with comma below (ISO-8859-16 BA FE AA DE) as their cedilla
// forms, which sit at the same bytes there.
const std::map<std::pair<std::string, std::string>, std::map<int, int>> kDepartures = {
    {{"russian", "WINDOWS-1251"}, {{0x98, 0x98}}},
    {{"romanian", "ISO-8859-16"}, {{0xBA, 0xBA}, {0xFE, 0xFE}, {0xAA, 0xAA}, {0xDE, 0xDE}}},
};

// Unicode's simple case mappings of the C.UTF-8 locale.
class CaseTables {
public:
    CaseTables() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
    ~CaseTables() {
        if (locale_) freelocale(locale_);
    }
    bool ready() const { return locale_ != static_cast<locale_t>(0); }
    char32_t upper(char32_t c) const { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale_)); }
    bool isLetter(char32_t c) const { return iswalpha_l(static_cast<wint_t>(c), locale_) != 0; }

private:
    locale_t locale_;
};

}  // namespace

TEST(LanguageFiles, TheFamiliesAreThere) {
    std::set<std::string> names;
    for (const auto& file : languageFiles()) names.insert(file.stem().string());
    for (const char* name : {"russian", "ukrainian", "belarusian", "bulgarian", "serbian", "macedonian",
                             "german", "french", "spanish", "italian", "portuguese", "dutch", "swedish",
                             "danish", "norwegian", "finnish", "polish", "czech", "slovak", "hungarian",
                             "croatian", "slovenian", "romanian", "greek", "turkish"})
        EXPECT_TRUE(names.count(name)) << name << ".lng is missing";
}

// Every map of every file is iconv's conversion of each byte into the file's [CODEPAGE], 3F
// for a byte without a counterpart, but for the departures named above; one map is the code
// page itself.
TEST(LanguageFiles, EveryMapEqualsIconvsTable) {
    for (const auto& file : languageFiles()) {
        const std::string id = file.stem().string();
        SCOPED_TRACE(id);
        const std::string codePage = processor::languageFileCodePage(file.string());
        ASSERT_FALSE(codePage.empty()) << "no [CODEPAGE]";
        TLanguageData data;
        data.load(file.string().c_str());
        ASSERT_NE(data.languageFile(), nullptr);
        ASSERT_NE(data.frequency(), nullptr);
        ASSERT_GE(data.symbolMaps().size(), 3u);
        EXPECT_NE(data.findSymbolMap(codePage.c_str()), nullptr) << "no map of the code page itself";
        for (uint32_t m = 0; m < data.symbolMaps().size(); ++m) {
            const TNamedTable* map = data.symbolMapAt(m);
            SCOPED_TRACE(map->name);
            langgen::ByteMap expected = langgen::buildByteTable(map->name, codePage);
            auto departure = kDepartures.find({id, map->name});
            if (departure != kDepartures.end())
                for (auto [byte, value] : departure->second) expected[byte] = static_cast<uint8_t>(value);
            for (int b = 0; b < 256; ++b)
                EXPECT_EQ(map->values[b], expected[b]) << "byte " << std::hex << b;
        }
    }
}

// The alphabets pair each small letter with its Unicode capital (Turkish: i with İ, ı with
// I); small letters past the pairs have no capital in the code page; every entry is a letter.
TEST(LanguageFiles, AlphabetsAreCasePairsOfLetters) {
    CaseTables cases;
    ASSERT_TRUE(cases.ready());
    for (const auto& file : languageFiles()) {
        const std::string id = file.stem().string();
        SCOPED_TRACE(id);
        auto info = processor::readLanguageFileInfo(file.string());
        ASSERT_TRUE(info);
        const auto decode = langgen::decodeTable(info->codePage);
        const std::string& upper = info->upperCase;
        const std::string& lower = info->lowerCase;
        ASSERT_FALSE(lower.empty());
        ASSERT_LE(upper.size(), lower.size());
        std::set<char32_t> inPage(decode.begin() + 1, decode.end());
        for (size_t i = 0; i < lower.size(); ++i) {
            char32_t small = decode[static_cast<unsigned char>(lower[i])];
            EXPECT_TRUE(cases.isLetter(small)) << "lower " << i;
            if (i >= upper.size()) {
                char32_t capital = cases.upper(small);
                EXPECT_TRUE(capital == small || !inPage.count(capital)) << "unpaired " << i;
                continue;
            }
            char32_t capital = decode[static_cast<unsigned char>(upper[i])];
            char32_t expected = cases.upper(small);
            if (id == "turkish" && small == U'i') expected = U'İ';
            if (id == "turkish" && small == U'ı') expected = U'I';
            EXPECT_EQ(static_cast<uint32_t>(capital), static_cast<uint32_t>(expected)) << "pair " << i;
        }
    }
}

// Detection on a text written in each map of a file picks a map that reads it the same way:
// a few sentences of the language in every code page of its family.
TEST(LanguageFiles, DetectionReadsSentencesOfEachFamilyRight) {
    struct Case {
        const char* file;
        const char* text;  // UTF-8
    };
    const Case cases[] = {
        {"german", "Über die Brücke gehen wir täglich zur Straße, wo große Bäume stehen und Vögel "
                   "fröhlich singen. Später kehren wir müde und hungrig zurück.\n"},
        {"french", "Le cœur de la ville est à côté de l'église, où l'on célèbre Noël. Les élèves "
                   "préfèrent déjà les fêtes d'été à la forêt.\n"},
        {"polish", "Zażółć gęślą jaźń. Wieczorem pójdziemy nad rzekę, gdzie łódź czeka przy "
                   "brzegu, a dzieci będą się bawić w piasku aż do zmroku.\n"},
        {"greek", "Η γλώσσα είναι το σπίτι του ανθρώπου. Κάθε πρωί πίνουμε καφέ στην πλατεία και "
                  "μιλάμε για τα νέα της ημέρας με τους φίλους μας.\n"},
        {"turkish", "Güneşli bir günde çocuklar bahçede oynuyor, öğretmen ise ağacın gölgesinde "
                    "kitap okuyordu. Akşam olunca herkes evine döndü.\n"},
        {"bulgarian", "Всяка сутрин пием кафе на площада и говорим за новините на деня с нашите "
                      "приятели, докато слънцето изгрява над планината.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = kLanguageDir / (std::string(c.file) + ".lng");
        TLanguageData data;
        data.load(file.string().c_str());
        ASSERT_NE(data.frequency(), nullptr);
        const std::string codePage = processor::languageFileCodePage(file.string());
        std::string text;
        for (int repeat = 0; repeat < 2; ++repeat) text += c.text;
        for (uint32_t m = 0; m < data.symbolMaps().size(); ++m) {
            const std::string page = data.symbolMapAt(m)->name;
            SCOPED_TRACE(page);
            // The text in that code page; letters it lacks become "?", as a converter writes them.
            langgen::TCodePage target = langgen::codePagesInto(codePage, {page}, false)[0];
            std::string inTarget;
            for (unsigned char b : languagetest::fromUtf8(text, codePage)) inTarget += static_cast<char>(b);
            std::string raw = langgen::encode(inTarget, target);
            const std::string path = scratchFile("lng_detect_" + page, ".txt").string();
            {
                std::ofstream out(path, std::ios::binary);
                out << raw;
            }
            const char* chosen = data.detectSymbolMap(path.c_str());
            fs::remove(path);
            ASSERT_NE(chosen, nullptr);
            const uint8_t* chosenMap = data.findSymbolMap(chosen);
            for (unsigned char b : raw)
                ASSERT_EQ(chosenMap[b], data.symbolMapAt(m)->values[b]) << "chosen " << chosen;
        }
    }
}

namespace {

// The language file without its PAIRS section: the frequency rule alone, as before the pair
// stage (the rest of the file is the same bytes).
std::string withoutPairs(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = bytes.find("[PAIRS]");
    if (from == std::string::npos) return bytes;
    const size_t to = bytes.find('[', from + 1);
    return bytes.substr(0, from) + (to == std::string::npos ? std::string() : bytes.substr(to));
}

// `text` (UTF-8) as the bytes of `page`, written to `path`; the bytes are returned.
std::string writeInPage(const fs::path& path, const std::string& codePage, const std::string& page,
                        const std::string& text) {
    langgen::TCodePage target = langgen::codePagesInto(codePage, {page}, false)[0];
    std::string inTarget;
    for (unsigned char b : languagetest::fromUtf8(text, codePage)) inTarget += static_cast<char>(b);
    const std::string raw = langgen::encode(inTarget, target);
    std::ofstream out(path, std::ios::binary);
    out << raw;
    return raw;
}

// Loads `data` from the language file text `bytes` (through a file, as the reader loads one).
void loadLanguageText(TLanguageData& data, const std::string& bytes) {
    const fs::path path = scratchFile("lng_changed", ".lng");
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    data.load(path.string().c_str());
    fs::remove(path);
}

// The map `data` detects for `text` (UTF-8) written in `page`, and whether it reads the bytes
// as `page` does.
bool detectsRight(TLanguageData& data, const std::string& codePage, const std::string& page,
                  const std::string& text, std::string& chosenName) {
    const fs::path path = scratchFile("lng_pairs_" + page, ".txt");
    const std::string raw = writeInPage(path, codePage, page, text);
    const char* chosen = data.detectSymbolMap(path.string().c_str());
    fs::remove(path);
    if (!chosen) return false;
    chosenName = chosen;
    const uint8_t* chosenMap = data.findSymbolMap(chosen);
    const uint8_t* trueMap = data.findSymbolMap(page.c_str());
    for (unsigned char b : raw)
        if (chosenMap[b] != trueMap[b]) return false;
    return true;
}

// The map the source report names as best for `text` (UTF-8) written in `page`, read with the
// language file `file`.
processor::CodePageDistances::Candidate reportsBest(const fs::path& file, const std::string& codePage,
                                                    const std::string& page, const std::string& text) {
    const fs::path source = scratchFile("lng_report_source", ".txt");
    writeInPage(source, codePage, page, text);
    processor::CodePageDistances report;
    EXPECT_TRUE(report.loadLanguageFile(file.string()));
    const auto candidates = report.distances(source.string());
    fs::remove(source);
    int best = -1, second = -1;
    processor::CodePageDistances::bestTwo(candidates, best, second);
    EXPECT_GE(best, 0);
    return best >= 0 ? candidates[best] : processor::CodePageDistances::Candidate{};
}

}  // namespace

// Every file but the Russian one has a pair table; the Russian file detects by frequency only.
TEST(LanguageFiles, EveryFileButTheRussianHasAPairTable) {
    for (const fs::path& file : languageFiles()) {
        SCOPED_TRACE(file.filename().string());
        TLanguageData data;
        data.load(file.string().c_str());
        ASSERT_NE(data.frequency(), nullptr);
        if (file.stem() == "russian") {
            EXPECT_EQ(data.pairs(), nullptr);
            continue;
        }
        ASSERT_NE(data.pairs(), nullptr);
        const TPairTable& pairs = *data.pairs();
        EXPECT_GT(pairs.classCount(), 4 + 20);
        // Every letter of the alphabets, small or capital, has a letter class.
        const std::string lower = data.lowerCase(), upper = data.upperCase();
        for (size_t i = 0; i < lower.size(); ++i) {
            const int cls = pairs.classOf(static_cast<uint8_t>(lower[i]));
            EXPECT_GE(cls, 1);
            EXPECT_LE(cls, pairs.classCount() - 4);
            if (i < upper.size()) {
                EXPECT_GE(pairs.classOf(static_cast<uint8_t>(upper[i])), 1);
            }
        }
        EXPECT_EQ(pairs.classOf(' '), 0);
        EXPECT_EQ(pairs.classOf('\n'), 0);
        // The section leaves what follows it to the loaders that skip it.
        EXPECT_FALSE(processor::languageFileCodePage(file.string()).empty());
    }
}

// Slovak ľ in Windows-1250 is ž in ISO-8859-2 (both BE): a sentence without the letters that
// only one of the two pages has (š ť ž at 9A 9D 9E) reads at nearly the same frequency distance
// either way, and the frequency rule alone takes it for ISO-8859-2 ("veža žudí"); the pair
// stage reads it right.
TEST(LanguageFiles, PairsTellSiblingPagesApartWhereTheFrequencyRuleConfusesThem) {
    struct Case {
        const char* file;
        const char* page;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"slovak", "WINDOWS-1250", "Kráľ a kráľovná boli veľmi radi, keď sa ich dcéra vrátila domov.\n"},
        {"slovak", "WINDOWS-1250", "Vo veľkom meste bolo veľa ľudí a mnohí z nich mali radi hudbu.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.page + ": " + c.text);
        const fs::path file = kLanguageDir / (std::string(c.file) + ".lng");
        const std::string codePage = processor::languageFileCodePage(file.string());
        TLanguageData withPairs;
        withPairs.load(file.string().c_str());
        ASSERT_NE(withPairs.pairs(), nullptr);
        std::string chosen;
        EXPECT_TRUE(detectsRight(withPairs, codePage, c.page, c.text, chosen)) << "read as " << chosen;
        // The source report names the same map as best, and says the pairs chose it.
        const processor::CodePageDistances::Candidate best = reportsBest(file, codePage, c.page, c.text);
        EXPECT_EQ(best.map, chosen);
        EXPECT_TRUE(best.byPairs);

        TLanguageData frequencyOnly;
        loadLanguageText(frequencyOnly, withoutPairs(file));
        ASSERT_EQ(frequencyOnly.pairs(), nullptr);
        ASSERT_EQ(frequencyOnly.symbolMaps().size(), withPairs.symbolMaps().size());
        EXPECT_FALSE(detectsRight(frequencyOnly, codePage, c.page, c.text, chosen)) << "read as " << chosen;
    }
}

namespace {

// The language file with numbers of its pair table's margin line changed (index from 0: the
// two margins, the advantage, the price per distance, the growth, the price of a byte without
// a counterpart, the rule for a lone byte).
std::string withMarginNumbers(const fs::path& file, const std::map<int, std::string>& changed) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("[PAIRS]\n");
    if (at == std::string::npos) return bytes;
    for (int line = 0; line < 4; ++line) at = bytes.find('\n', at) + 1;  // header, letters, capitals, symbols
    const size_t end = bytes.find('\n', at);
    std::istringstream margin(bytes.substr(at, end - at));
    std::string line, number;
    for (int i = 0; margin >> number; ++i) {
        const auto it = changed.find(i);
        line += (i ? " " : "") + (it == changed.end() ? number : it->second);
    }
    return bytes.substr(0, at) + line + bytes.substr(end);
}

}  // namespace

// Portuguese in Windows-1252 with many typographic quotes (93 94), which ISO-8859-1 has no
// counterpart for and reads as "?": without the price of such bytes the quotes drop out of
// ISO-8859-1's reading, which then comes closer to the frequency table than the true one does;
// with it the reading that holds them is the one chosen, and the source report names it too.
// The price alone decides it: with the shortlist narrowed to the frequency rule's choice
// (both margins 0), the priced distance still chooses right and the unpriced one does not.
TEST(LanguageFiles, BytesWithoutACounterpartCountAgainstTheMapThatCannotReadThem) {
    const fs::path file = kLanguageDir / "portuguese.lng";
    const std::string codePage = processor::languageFileCodePage(file.string());
    const std::string sentence =
        "Use a opção “--help” para ver a ajuda. O comando “ls” lista os ficheiros da pasta actual; o "
        "comando “cd” muda de pasta. Não é possível abrir “%s”: o ficheiro não existe.\n";
    std::string text;
    for (int repeat = 0; repeat < 60; ++repeat) text += sentence;
    TLanguageData data;
    data.load(file.string().c_str());
    ASSERT_NE(data.pairs(), nullptr);
    EXPECT_GT(data.pairs()->unmatchedCost(), 0u);
    std::string chosen;
    EXPECT_TRUE(detectsRight(data, codePage, "WINDOWS-1252", text, chosen)) << "read as " << chosen;
    EXPECT_EQ(reportsBest(file, codePage, "WINDOWS-1252", text).map, chosen);

    TLanguageData priced;
    loadLanguageText(priced, withMarginNumbers(file, {{0, "0"}, {1, "0"}}));
    ASSERT_NE(priced.pairs(), nullptr);
    EXPECT_EQ(priced.pairs()->unmatchedCost(), data.pairs()->unmatchedCost());
    EXPECT_TRUE(detectsRight(priced, codePage, "WINDOWS-1252", text, chosen)) << "read as " << chosen;

    TLanguageData unpriced;
    loadLanguageText(unpriced, withMarginNumbers(file, {{0, "0"}, {1, "0"}, {5, "0"}}));
    ASSERT_NE(unpriced.pairs(), nullptr);
    EXPECT_EQ(unpriced.pairs()->unmatchedCost(), 0u);
    EXPECT_EQ(unpriced.pairs()->advantage(), data.pairs()->advantage());
    EXPECT_FALSE(detectsRight(unpriced, codePage, "WINDOWS-1252", text, chosen));
    EXPECT_EQ(chosen, "ISO-8859-1");
}

// Text in capitals, as the letter tables, headwords and abbreviations of a dictionary are
// written: its letters beyond ASCII are capitals, which running prose hardly has, so the
// frequency distances of the maps' readings say little and the pairs (which class each capital
// with its small letter) must decide, from further off than prose needs. A Spanish table of
// accented capitals and their names is read right in every code page of the file, where the
// frequency rule alone reads it wrong.
TEST(LanguageFiles, ALetterTableInCapitalsIsReadRightInEveryPage) {
    struct Row {
        const char* letter;
        const char* name;
    };
    const Row rows[] = {
        {"Á", "A MAYÚSCULA CON ACENTO AGUDO"}, {"É", "E MAYÚSCULA CON ACENTO AGUDO"},
        {"Í", "I MAYÚSCULA CON ACENTO AGUDO"}, {"Ó", "O MAYÚSCULA CON ACENTO AGUDO"},
        {"Ú", "U MAYÚSCULA CON ACENTO AGUDO"}, {"À", "A MAYÚSCULA CON ACENTO GRAVE"},
        {"È", "E MAYÚSCULA CON ACENTO GRAVE"}, {"Ì", "I MAYÚSCULA CON ACENTO GRAVE"},
        {"Ò", "O MAYÚSCULA CON ACENTO GRAVE"}, {"Ù", "U MAYÚSCULA CON ACENTO GRAVE"},
        {"Â", "A MAYÚSCULA CON ACENTO CIRCUNFLEJO"}, {"Ê", "E MAYÚSCULA CON ACENTO CIRCUNFLEJO"},
        {"Î", "I MAYÚSCULA CON ACENTO CIRCUNFLEJO"}, {"Ô", "O MAYÚSCULA CON ACENTO CIRCUNFLEJO"},
        {"Û", "U MAYÚSCULA CON ACENTO CIRCUNFLEJO"}, {"Ä", "A MAYÚSCULA CON DIÉRESIS"},
        {"Ë", "E MAYÚSCULA CON DIÉRESIS"}, {"Ï", "I MAYÚSCULA CON DIÉRESIS"},
        {"Ö", "O MAYÚSCULA CON DIÉRESIS"}, {"Ü", "U MAYÚSCULA CON DIÉRESIS"},
        {"Ñ", "EÑE MAYÚSCULA"}, {"Ç", "C MAYÚSCULA CON CEDILLA"},
    };
    std::string text;
    for (int table = 0; table < 16; ++table) {
        text += "CARÁCTER  NOMBRE\n\n";
        for (const Row& row : rows) text += std::string(row.letter) + "  LETRA " + row.name + "\n";
    }
    const fs::path file = kLanguageDir / "spanish.lng";
    const std::string codePage = processor::languageFileCodePage(file.string());
    TLanguageData data;
    data.load(file.string().c_str());
    ASSERT_NE(data.pairs(), nullptr);
    TLanguageData frequencyOnly;
    loadLanguageText(frequencyOnly, withoutPairs(file));
    size_t wrongByFrequency = 0;
    for (uint32_t m = 0; m < data.symbolMaps().size(); ++m) {
        const std::string page = data.symbolMapAt(m)->name;
        SCOPED_TRACE(page);
        std::string chosen;
        EXPECT_TRUE(detectsRight(data, codePage, page, text, chosen)) << "read as " << chosen;
        EXPECT_EQ(reportsBest(file, codePage, page, text).map, chosen);
        if (!detectsRight(frequencyOnly, codePage, page, text, chosen)) ++wrongByFrequency;
    }
    EXPECT_GT(wrongByFrequency, 0u);
}
