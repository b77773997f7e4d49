// One dictionary of each code page family, taken from Debian's FreeDict packages, rebuilt as an
// 8-bit source in an old code page of its family and indexed by the real Kestrun with its
// language file, "SymbolMap" "autodetect" and no encoding: the SQLite index read back with
// sqlite3 holds every article as in the original and every key upper-cased by the
// language's rules (CaseSensitive 0).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <clocale>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestText.h"

using namespace languagetest;
namespace fs = std::filesystem;

namespace {

const char* const kScript = R"(<script>
  <task name="freedict">
    <source>
      <param name="SourceFile" value="source.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH"/>
      <param name="LanguageFile" value="@LANGUAGE@"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="0"/>
      <param name="MinWordLength" value="1"/>
    </keys>
    <index format="sqlite" file="out/freedict.db"/>
  </task>
</script>
)";

// The most articles a source gets: a larger dictionary is sampled evenly.
constexpr size_t kMostArticles = 30000;

// Runs `program` with `args` in `dir`, standard output and error to `outFile` there; the exit
// status, or -1 when it did not exit normally.
int runIn(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
          const std::string& outFile) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        FILE* out = freopen(outFile.c_str(), "w", stdout);
        if (!out) _exit(126);
        dup2(fileno(stdout), 2);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return {};
    std::string data;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    gzclose(file);
    return data;
}

// A number of the dictd index: base 64 digits A-Z a-z 0-9 + /.
size_t base64Number(const std::string& digits) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t value = 0;
    for (char c : digits) value = value * 64 + alphabet.find(c);
    return value;
}

// The UTF-8 text in `codePage`, or nothing when a character has no counterpart there.
std::optional<std::string> tryFromUtf8(const std::string& utf8, const std::string& codePage) {
    try {
        return fromUtf8(utf8, codePage);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    std::string buffer(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    for (size_t i = 0; i + 4 <= buffer.size() - outLeft; i += 4) {
        char32_t c = 0;
        for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(buffer[i + k]);
        out += c;
    }
    return out;
}

std::string encodeUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | c >> 6); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else { out += static_cast<char>(0xE0 | c >> 12); out += static_cast<char>(0x80 | (c >> 6 & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    return out;
}

// The headword in capitals by the language's rules: Unicode's capital of each letter (Turkish
// i → İ, ı → I), a letter whose capital the code page lacks (ß, ΐ) left as it is.
std::string expectedKey(const std::string& headword, const std::string& language, const std::string& codePage) {
    locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u32string text = decodeUtf8(headword);
    for (char32_t& c : text) {
        char32_t capital = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
        if (language == "turkish" && c == U'i') capital = U'İ';
        if (language == "turkish" && c == U'ı') capital = U'I';
        if (capital != c && tryFromUtf8(encodeUtf8(std::u32string(1, capital)), codePage)) c = capital;
    }
    freelocale(locale);
    return encodeUtf8(text);
}

// One article of the rebuilt source: its headword line and the rest of its lines.
struct Article {
    std::string headword;
    std::string text;  // UTF-8, the record as written to the source
};

// The articles of a dictd database in dictionary order that the code page can hold: the
// first line gives the headword (the pronunciation and grammar notes after it are dropped,
// as an 8-bit dictionary would not have them), the other non-blank lines follow as they are.
std::vector<Article> readArticles(const std::string& base, const std::string& codePage) {
    std::set<std::pair<size_t, size_t>> spans;
    std::istringstream index(readFile(base + ".index"));
    for (std::string line; std::getline(index, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
        if (fields.size() < 3 || fields[0].rfind("00-database", 0) == 0 || fields[0].rfind("00database", 0) == 0) continue;
        spans.insert({base64Number(fields[1]), base64Number(fields[2])});
    }
    const std::string data = gunzip(base + ".dict.dz");
    std::vector<Article> articles;
    for (auto [offset, length] : spans) {
        if (offset + length > data.size()) continue;
        std::istringstream lines(data.substr(offset, length));
        std::string first;
        std::getline(lines, first);
        size_t cut = first.find(" /");
        cut = std::min(cut, first.find(" <"));
        Article a;
        a.headword = first.substr(0, cut);
        while (!a.headword.empty() && a.headword.back() == ' ') a.headword.pop_back();
        if (a.headword.empty() || a.headword[0] == ' ' || a.headword[0] == '\t') continue;
        a.text = a.headword;
        size_t body = 0;
        for (std::string line; std::getline(lines, line);) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
            if (line.empty()) continue;
            a.text += "\n" + line;
            ++body;
        }
        if (body == 0 || !tryFromUtf8(a.text, codePage)) continue;
        articles.push_back(std::move(a));
    }
    if (articles.size() > kMostArticles) {
        std::vector<Article> sample;
        for (size_t k = 0; k < kMostArticles; ++k) sample.push_back(std::move(articles[k * articles.size() / kMostArticles]));
        articles = std::move(sample);
    }
    return articles;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct FamilyCase {
    const char* family;
    const char* dictionary;  // FreeDict database name
    const char* language;    // language file
    const char* codePage;    // the old code page the source is written in
    const char* codePageOfFile;
};

class FreedictEndToEnd : public ::testing::TestWithParam<FamilyCase> {};

}  // namespace

TEST_P(FreedictEndToEnd, EveryKeyAndArticleAsInTheOriginal) {
    const FamilyCase& c = GetParam();
    const std::string base = std::string("/usr/share/dictd/freedict-") + c.dictionary;
    if (!fs::exists(base + ".index") || !fs::exists(base + ".dict.dz"))
        GTEST_SKIP() << "dict-freedict-" << c.dictionary << " is not installed (scripts/deps.sh installs it)";
    if (runIn(fs::temp_directory_path(), "sqlite3", {"-version"}, "/dev/null") != 0)
        GTEST_SKIP() << "sqlite3 is not installed";

    const std::vector<Article> articles = readArticles(base, c.codePage);
    ASSERT_GT(articles.size(), 500u) << "too few articles fit " << c.codePage;
    std::string utf8;
    for (const Article& a : articles) utf8 += a.text + "\n\n";

    char tmpl[] = "/tmp/freedict_e2e.XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    writeFile((dir / "source.txt").string(), fromUtf8(utf8, c.codePage));
    std::string script = kScript;
    script.replace(script.find("@LANGUAGE@"), 10,
                   std::string(VORN_SOURCE_DIR) + "/data/languages/" + c.language + ".lng");
    writeFile((dir / "script.xml").string(), script);
    const std::string kestrun = std::string(VORN_BUILD_DIR) + "/bin/Kestrun";
    ASSERT_EQ(runIn(dir, kestrun, {"-f", "script.xml"}, "kestrun.out"), 0) << readFile((dir / "kestrun.out").string());

    writeFile((dir / "queries.sql").string(),
              "SELECT 'A', id, hex(body) FROM articles ORDER BY id;\n"
              "SELECT 'K', article, hex(key) FROM keys ORDER BY article;\n"
              "SELECT 'E', encoding FROM metadata;\n");
    ASSERT_EQ(runIn(dir, "sqlite3", {"-batch", "-noheader", "out/freedict.db", ".read queries.sql"}, "answers.txt"), 0)
        << readFile((dir / "answers.txt").string());
    std::map<size_t, std::string> bodies, keys;
    std::string encoding;
    std::istringstream answers(readFile((dir / "answers.txt").string()));
    for (std::string line; std::getline(answers, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
        if (fields.size() == 2 && fields[0] == "E") encoding = fields[1];
        if (fields.size() != 3) continue;
        (fields[0] == "A" ? bodies : keys)[std::stoul(fields[1])] = fromHex(fields[2]);
    }
    EXPECT_EQ(encoding, c.codePageOfFile) << "the language file's [CODEPAGE] is the index's encoding";
    ASSERT_EQ(bodies.size(), articles.size());
    ASSERT_EQ(keys.size(), articles.size());
    size_t wrong = 0;
    for (size_t i = 0; i < articles.size(); ++i) {
        const std::string expected = expectedKey(articles[i].headword, c.language, c.codePageOfFile);
        if ((bodies[i + 1] != articles[i].text || keys[i + 1] != expected) && ++wrong <= 10)
            ADD_FAILURE() << "article " << i + 1 << ": key '" << keys[i + 1] << "', expected '" << expected
                          << "'\n" << bodies[i + 1] << "\n--- expected ---\n" << articles[i].text;
    }
    EXPECT_EQ(wrong, 0u) << "of " << articles.size() << " articles";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Families, FreedictEndToEnd,
    ::testing::Values(FamilyCase{"Cyrillic", "mkd-bul", "macedonian", "IBM855", "WINDOWS-1251"},
                      FamilyCase{"Western", "deu-eng", "german", "IBM850", "WINDOWS-1252"},
                      FamilyCase{"CentralEuropean", "pol-eng", "polish", "IBM852", "WINDOWS-1250"},
                      FamilyCase{"Greek", "ell-eng", "greek", "ISO-8859-7", "WINDOWS-1253"},
                      FamilyCase{"Turkish", "tur-eng", "turkish", "IBM857", "WINDOWS-1254"}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.family); });
