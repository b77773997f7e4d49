// Real dictionaries as they come, through the real Kestrun: the Jargon File rebuilt as an
// 8-bit CR LF source of hanging-indent articles, headwords written more than once, and
// compressed indexes, each read back by its real client (sdcv, dictd with dict).
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using namespace writertest;

namespace {

const std::string kKestrun = std::string(VORN_BUILD_DIR) + "/bin/Kestrun";

// `text` converted by iconv from one code page to another; characters the target lacks become
// what glibc's transliteration gives ("?" for most).
std::string convert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
    return text;
  }
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      // A character without any counterpart: one "?" for its first byte, go on after it.
      *outPtr++ = '?';
      --outLeft;
      ++in;
      --inLeft;
      while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) ++in, --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// The whole content of a gzip file (a dictzip file is one).
std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return {};
  std::string out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  gzclose(file);
  return out;
}

uint64_t dictdNumber(const std::string& digits) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t value = 0;
  for (char c : digits) value = value * 64 + alphabet.find(c);
  return value;
}

// The articles of a dictd database in the order of its data file, without the database's own
// entries ("00-database-...") and without trailing line ends.
std::vector<std::string> dictdArticles(const std::string& index, const std::string& data) {
  std::set<std::pair<uint64_t, uint64_t>> spans;
  std::istringstream lines(index);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.rfind("00-database", 0) == 0) continue;
    spans.emplace(dictdNumber(line.substr(tab1 + 1, tab2 - tab1 - 1)), dictdNumber(line.substr(tab2 + 1)));
  }
  std::vector<std::string> articles;
  for (const auto& [offset, length] : spans) {
    std::string article = data.substr(offset, length);
    while (!article.empty() && article.back() == '\n') article.pop_back();
    articles.push_back(article);
  }
  return articles;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// One article of a rebuilt source: its lines in the source's code page.
struct SourceArticle {
  std::vector<std::string> lines;
  std::string headword() const { return lines.front(); }
};

// Writes the articles as a CR LF source of hanging-indent articles, one blank line after each.
std::string hangingSource(const std::vector<SourceArticle>& articles) {
  std::string source;
  for (const SourceArticle& article : articles) {
    for (const std::string& line : article.lines) source += line + "\r\n";
    source += "\r\n";
  }
  return source;
}

// A script of one task over `source` with a first-line extractor and the given indexes.
std::string hangingScript(const std::string& source, const std::string& encoding,
                          const std::vector<std::string>& indexes,
                          const std::string& extractor = "exKeyFirstLine") {
  std::string script = "<script>\n  <task name=\"t\"" +
                       (encoding.empty() ? std::string() : " encoding=\"" + encoding + "\"") +
                       ">\n    <source>\n      <param name=\"SourceFile\" value=\"" + source +
                       "\"/>\n      <param name=\"RecordType\" value=\"RECORD_PARAGRAPH_HANGING\"/>\n"
                       "    </source>\n    <keys extractor=\"" + extractor + "\">\n"
                       "      <param name=\"CaseSensitive\" value=\"1\"/>\n"
                       "      <param name=\"MinWordLength\" value=\"1\"/>\n    </keys>\n";
  for (const std::string& index : indexes) script += "    " + index + "\n";
  return script + "  </task>\n</script>\n";
}

CommandResult runKestrun(const ScratchDirectory& dir, const std::string& script) {
  writeFile(dir.file("script.xml"), script);
  return runCommand({kKestrun, "-f", dir.file("script.xml")}, 300);
}

// The (headword, article) entries of a StarDict .idx over its .dict, in file order.
std::vector<std::pair<std::string, std::string>> starDictEntries(const std::string& base) {
  const std::string idx = readFile(base + ".idx"), dict = readFile(base + ".dict");
  std::vector<std::pair<std::string, std::string>> entries;
  const auto word32 = [&idx](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(idx[at + i]);
    return v;
  };
  for (size_t at = 0; at < idx.size();) {
    const size_t end = idx.find('\0', at);
    if (end == std::string::npos || end + 9 > idx.size()) break;
    entries.emplace_back(idx.substr(at, end - at), dict.substr(word32(end + 1), word32(end + 5)));
    at = end + 9;
  }
  return entries;
}

// Whether sdcv shows `article` for `word` in `results`.
bool shows(const SdcvResults& results, const std::string& word, const std::string& article) {
  for (const auto& [headword, text] : results)
    if (headword == word && text == article) return true;
  return false;
}

class RealDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programInstalled("sdcv")) GTEST_SKIP() << "sdcv is not installed";
  }
};

}  // namespace

// The Jargon File of Debian's dict-jargon as a Windows-1252 CR LF source: each article is its
// headword line at the margin and an indented body with blank lines between its senses.
// Characters Windows-1252 lacks (box drawing, Greek) become "?", and a body line standing at
// the margin (one in this edition) is indented, since in such a source it would begin an
// article. Every article must come back from sdcv exactly as the source holds it.
TEST_F(RealDictionary, JargonFileEveryArticleExactlyAsInTheSource) {
  const std::string index = "/usr/share/dictd/jargon.index", data = "/usr/share/dictd/jargon.dict.dz";
  if (!fileExists(index) || !fileExists(data))
    GTEST_SKIP() << "the Jargon File is not installed (Debian package dict-jargon)";
  const std::vector<std::string> utf8Articles = dictdArticles(readFile(index), gunzip(data));
  ASSERT_GT(utf8Articles.size(), 2000u);

  std::vector<SourceArticle> articles;
  size_t indentedMarginLines = 0;
  for (const std::string& utf8 : utf8Articles) {
    SourceArticle article;
    article.lines = splitLines(convert(utf8, "UTF-8", "WINDOWS-1252//TRANSLIT"));
    for (size_t i = 1; i < article.lines.size(); ++i) {
      std::string& line = article.lines[i];
      if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
        line = "    " + line;
        ++indentedMarginLines;
      }
    }
    while (article.lines.size() > 1 && isBlank(article.lines.back())) article.lines.pop_back();
    articles.push_back(std::move(article));
  }
  EXPECT_LE(indentedMarginLines, 5u);

  ScratchDirectory dir;
  writeFile(dir.file("jargon.txt"), hangingSource(articles));
  const CommandResult run =
      runKestrun(dir, hangingScript("jargon.txt", "WINDOWS-1252",
                                    {"<index format=\"stardict\" file=\"out/jargon\" name=\"Jargon\"/>"}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Task 't': " + std::to_string(articles.size()) + " records, "), std::string::npos)
      << run.output;

  // What each headword must show: its article in UTF-8, lines joined by "\n" (the articles of
  // a headword that stands twice joined in source order, one empty line between them).
  std::map<std::string, std::string> expected;
  std::vector<std::string> order;
  for (const SourceArticle& article : articles) {
    std::string text;
    for (size_t i = 0; i < article.lines.size(); ++i) text += (i ? "\n" : "") + article.lines[i];
    const std::string headword = convert(article.headword(), "WINDOWS-1252", "UTF-8");
    auto [at, inserted] = expected.emplace(headword, convert(text, "WINDOWS-1252", "UTF-8"));
    if (inserted) order.push_back(headword);
    else at->second += "\n\n" + convert(text, "WINDOWS-1252", "UTF-8");
  }
  const std::vector<SdcvResults> found = sdcvLookUp(dir.file("out"), order);
  ASSERT_EQ(found.size(), order.size());
  size_t missing = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!shows(found[i], order[i], expected[order[i]]) && ++missing <= 10)
      ADD_FAILURE() << "sdcv does not show the article of '" << order[i] << "' as in the source:\n"
                    << expected[order[i]] << "\nbut:\n" << ::testing::PrintToString(found[i]);
  }
  EXPECT_EQ(missing, 0u) << "of " << order.size() << " headwords";
}

// A headword written twice: by default a one-key task's StarDict index merges the two
// articles, in source order with one empty line between them, and sdcv shows both;
// homonyms="separate" keeps an entry for each; a multi-key task keeps separate entries.
TEST_F(RealDictionary, HomonymsMergedForOneKeyTasksAndSeparateOnRequest) {
  ScratchDirectory dir;
  writeFile(dir.file("source.txt"),
            "bank\r\n    the land along a river\r\n\r\nquay\r\n    a landing place\r\n\r\n"
            "bank\r\n    a place that keeps money\r\n\r\n    also: a row of keys\r\n");
  const std::string first = "bank\n    the land along a river";
  const std::string second = "bank\n    a place that keeps money\n\n    also: a row of keys";
  std::vector<std::string> indexes = {"<index format=\"stardict\" file=\"merged/d\"/>",
                                      "<index format=\"stardict\" file=\"separate/d\" homonyms=\"separate\"/>",
                                      "<index format=\"dictd\" file=\"dictd/d\"/>"};
  const bool dictzip = programInstalled("dictzip");
  if (dictzip) indexes.push_back("<index format=\"stardict\" file=\"compressed/d\" compress=\"yes\"/>");
  const CommandResult run = runKestrun(dir, hangingScript("source.txt", "", indexes));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::vector<SdcvResults> merged = sdcvLookUp(dir.file("merged"), {"bank", "quay"});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (SdcvResults{{"bank", first + "\n\n" + second}}));
  EXPECT_EQ(merged[1], (SdcvResults{{"quay", "quay\n    a landing place"}}));
  EXPECT_EQ(starDictEntries(dir.file("merged/d")).size(), 2u);
  if (dictzip) {
    EXPECT_EQ(sdcvLookUp(dir.file("compressed"), {"bank", "quay"}), merged);
  }
  // Every article is followed by an empty line; the homonyms, not next to each other, are
  // joined at the end.
  EXPECT_EQ(readFile(dir.file("merged/d.dict")),
            first + "\n\nquay\n    a landing place\n\n" + second + "\n\n" + first + "\n\n" + second);

  const auto separate = starDictEntries(dir.file("separate/d"));
  EXPECT_EQ(separate, (std::vector<std::pair<std::string, std::string>>{
                          {"bank", first}, {"bank", second}, {"quay", "quay\n    a landing place"}}));
  // dictd keeps one entry per article as before.
  const std::string dictdIndex = readFile(dir.file("dictd/d.index"));
  EXPECT_EQ(std::count(dictdIndex.begin(), dictdIndex.end(), '\n'), 3 + 3) << dictdIndex;

  // Every word of every article is a key of a multi-key task: "bank" and "place" stand in two
  // articles each and keep an entry for each of them.
  const CommandResult multi = runKestrun(dir, hangingScript("source.txt", "", {
      "<index format=\"stardict\" file=\"multi/d\"/>"}, "exMultikeyAllWordsClean"));
  ASSERT_EQ(multi.exitCode, 0) << multi.output;
  std::map<std::string, int> entriesOf;
  for (const auto& [word, article] : starDictEntries(dir.file("multi/d"))) ++entriesOf[word];
  EXPECT_EQ(entriesOf["bank"], 2);
  EXPECT_EQ(entriesOf["place"], 2);
  EXPECT_EQ(entriesOf["river"], 1);
}

// compress="yes": StarDict gets FILE.dict.dz and dictd FILE.dict.dz, no uncompressed article
// file remains, and sdcv and the dictd server read them. Rebuilding in the other form removes
// the form no longer written.
TEST_F(RealDictionary, CompressedIndexesAreReadByTheirClients) {
  if (!programInstalled("dictzip")) GTEST_SKIP() << "dictzip is not installed";
  if (!programInstalled("dictd") && !fileExists("/usr/sbin/dictd")) GTEST_SKIP() << "dictd is not installed";
  ScratchDirectory dir;
  std::string source;
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    const std::string word = "word" + std::to_string(i);
    words.push_back(word);
    source += word + "\r\n    the article of " + word + "\r\n\r\n    its second sense\r\n\r\n";
  }
  writeFile(dir.file("source.txt"), source);
  const auto script = [&](const char* compress) {
    return hangingScript("source.txt", "WINDOWS-1252", {
        std::string("<index format=\"stardict\" file=\"sd/d\" compress=\"") + compress + "\"/>",
        std::string("<index format=\"dictd\" file=\"dd/d\" compress=\"") + compress + "\"/>"});
  };
  const auto checkClients = [&](const char* form) {
    SCOPED_TRACE(form);
    const std::vector<SdcvResults> found = sdcvLookUp(dir.file("sd"), words);
    ASSERT_EQ(found.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i)
      EXPECT_TRUE(shows(found[i], words[i], words[i] + "\n    the article of " + words[i] +
                                                "\n\n    its second sense")) << words[i];
    DictdServer server(dir.file("dd"), {"d"});
    ASSERT_TRUE(server.ready()) << "dictd did not start";
    for (const char* word : {"word0", "word123", "word299"}) {
      const std::string shown = server.query({"-d", "d", word});
      EXPECT_NE(shown.find(std::string("the article of ") + word + "\n"), std::string::npos) << shown;
      EXPECT_NE(shown.find("its second sense"), std::string::npos) << shown;
    }
  };

  CommandResult run = runKestrun(dir, script("yes"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(dir.file("sd/d.dict.dz")), std::string::npos) << run.output;
  for (const char* file : {"sd/d.ifo", "sd/d.idx", "sd/d.dict.dz", "dd/d.index", "dd/d.dict.dz"})
    EXPECT_TRUE(fileExists(dir.file(file))) << file;
  EXPECT_FALSE(fileExists(dir.file("sd/d.dict")));
  EXPECT_FALSE(fileExists(dir.file("dd/d.dict")));
  EXPECT_EQ(readFile(dir.file("sd/d.dict.dz")).substr(0, 2), "\x1f\x8b");
  checkClients("compressed");

  run = runKestrun(dir, script("no"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fileExists(dir.file("sd/d.dict")));
  EXPECT_TRUE(fileExists(dir.file("dd/d.dict")));
  EXPECT_FALSE(fileExists(dir.file("sd/d.dict.dz")));
  EXPECT_FALSE(fileExists(dir.file("dd/d.dict.dz")));
  checkClients("plain");

  run = runKestrun(dir, script("yes"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fileExists(dir.file("sd/d.dict")));
  EXPECT_FALSE(fileExists(dir.file("dd/d.dict")));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"dd", "script.xml", "sd", "source.txt"}));
  checkClients("compressed again");
}

// Without dictzip on the machine a compressed index cannot be written: the task fails with a
// message that names dictzip, and the old index stays as it was, without temporaries.
TEST_F(RealDictionary, MissingDictzipFailsTheTaskAndKeepsTheOldIndex) {
  ScratchDirectory dir;
  writeFile(dir.file("source.txt"), "alpha\r\n    first\r\n");
  const std::string script = hangingScript("source.txt", "", {
      "<index format=\"stardict\" file=\"sd/d\"/>", "<index format=\"dictd\" file=\"dd/d\"/>"});
  CommandResult run = runKestrun(dir, script);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> before = {readFile(dir.file("sd/d.idx")), readFile(dir.file("dd/d.index"))};

  writeFile(dir.file("source.txt"), "beta\r\n    second\r\n");
  for (const char* format : {"stardict", "dictd"}) {
    SCOPED_TRACE(format);
    writeFile(dir.file("script.xml"), hangingScript("source.txt", "", {
        "<index format=\"stardict\" file=\"sd/d\"" + std::string(*format == 's' ? " compress=\"yes\"" : "") + "/>",
        "<index format=\"dictd\" file=\"dd/d\"" + std::string(*format == 'd' ? " compress=\"yes\"" : "") + "/>"}));
    // A PATH without dictzip; Kestrun finds its modules beside itself.
    run = runCommand({"/bin/sh", "-c", "PATH=" + dir.path() + " exec " + kKestrun + " -f " +
                                           dir.file("script.xml") + " 2>&1"}, 60);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("dictzip is not installed"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(dir.file("sd/d.idx")), before[0]);
    EXPECT_EQ(readFile(dir.file("dd/d.index")), before[1]);
    for (const char* sub : {"sd", "dd"})
      for (const auto& entry : std::filesystem::directory_iterator(dir.file(sub)))
        EXPECT_EQ(entry.path().string().find("kestrun-tmp"), std::string::npos) << entry.path();
  }
}
