// The source report written by the real Kestrun: each planted problem of a source named at its
// record and line and nothing else, whatever the line ends; no report for a failed task; how
// clear the code page detection was; and the report of a real dictionary.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseDirectory.h"
#include "KestrunRun.h"

namespace {

using reliability::CaseDirectory;
using reliability::readFile;

// A report read back: the rows of each section by the start of its title, and the run's facts.
struct Report {
  std::map<std::string, std::vector<std::vector<std::string>>> sections;
  std::map<std::string, std::string> run;
  std::map<std::string, std::string> countLines;
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

Report parseReport(const std::string& text) {
  Report report;
  std::stringstream stream(text);
  std::string line, section;
  bool countNext = false;
  while (std::getline(stream, line)) {
    if (line.empty() || line.rfind("# Report of ", 0) == 0) continue;
    if (line.rfind("# ", 0) == 0) {
      if (countNext) {
        report.countLines[section] = line.substr(2);
        countNext = false;
        continue;
      }
      section = line.substr(2, line.find(':') == std::string::npos ? std::string::npos
                                                                  : line.find(':') - 2);
      // The length sections name the median in their titles.
      for (const char* cut : {", at most half the median", " the median length"})
        if (section.find(cut) != std::string::npos) section = section.substr(0, section.find(cut));
      report.sections[section];
      countNext = true;
      continue;
    }
    std::vector<std::string> fields = splitTabs(line);
    if (section == "The run" && fields.size() == 2)
      report.run[fields[0]] = fields[1];
    else
      report.sections[section].push_back(fields);
  }
  return report;
}

std::string script(const std::string& recordType, const std::string& extraSource,
                   const std::string& keys, const std::string& index = "out/dict.txt") {
  return "<script>\n  <task name=\"t\">\n    <source>\n"
         "      <param name=\"SourceFile\" value=\"source.txt\"/>\n"
         "      <param name=\"RecordType\" value=\"" + recordType + "\"/>\n" + extraSource +
         "    </source>\n    <keys extractor=\"exKeyFirstLine\">" + keys + "</keys>\n"
         "    <index format=\"text\" file=\"" + index + "\"/>\n"
         "    <report file=\"out/report.txt\"/>\n  </task>\n</script>\n";
}

reliability::RunResult runIn(const CaseDirectory& dir, const std::string& scriptName = "task.xml") {
  reliability::RunOptions options;
  options.arguments = {"-f", scriptName};
  options.directory = dir.path();
  return reliability::runKestrun(options);
}

// A source built article by article, remembering where each begins.
class PlantedSource {
 public:
  explicit PlantedSource(std::string lineEnd) : end_(std::move(lineEnd)) {}
  // An article of these lines; `blankBefore` false runs it into the article before.
  uint64_t add(const std::vector<std::string>& lines, bool blankBefore = true) {
    if (!text_.empty() && blankBefore) {
      text_ += end_;
      ++line_;
      ++records_;
    } else if (text_.empty()) {
      ++records_;
    }
    const uint64_t first = line_;
    for (const std::string& line : lines) {
      text_ += line + end_;
      ++line_;
    }
    return first;
  }
  uint64_t records() const { return records_; }
  const std::string& text() const { return text_; }

 private:
  std::string end_;
  std::string text_;
  uint64_t line_ = 1;
  uint64_t records_ = 0;
};

std::string row(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "\t" : "") + fields[i];
  return text;
}

TEST(SourceReportRun, PlantedProblemsAreNamedAtTheirRecordAndLineAndNothingElse) {
  const std::vector<std::string> words = {"house", "water", "book",  "town",  "tree",  "window",
                                          "table", "bread", "milk",  "river", "stone", "cloud",
                                          "field", "road",  "night", "sun",   "moon",  "star"};
  auto normal = [](const std::string& word) {
    return std::vector<std::string>{word, "  the common word " + word + ", with an example of use"};
  };
  const std::string longWord = [] {
    std::string text;
    while (text.size() < 300) text += "long";
    return text;
  }();
  for (const char* lineEnd : {"\r\n", "\n", "\r", "\r\r\n"})
  for (const char* readerType : {"", "FILESTREAM"}) {
    SCOPED_TRACE(::testing::PrintToString(lineEnd) + " " + readerType);
    PlantedSource source(lineEnd);
    std::map<std::string, std::set<std::string>> expected;  // section -> rows
    auto at = [&](uint64_t line) { return std::to_string(source.records()) + "\t" + std::to_string(line); };
    for (size_t i = 0; i < 6; ++i) source.add(normal(words[i]));
    uint64_t line = source.add({"\x01\x02", "  a record whose first line holds only control bytes"});
    expected["Records without key"].insert(at(line) + "\t  ");
    line = source.add({"Apple", "  the fruit, as the name of a company and of a city"});
    expected["Case twins, keys that differ only in letter case"].insert(at(line) + "\tApple\t2\tApple");
    line = source.add({"apple", "  the fruit of the apple tree, round and red or green"});
    expected["Case twins, keys that differ only in letter case"].insert(at(line) + "\tapple\t2\tapple");
    line = source.add({longWord, "  a headword of three hundred bytes"});
    expected["Keys cut at 255 bytes"].insert(at(line) + "\t" + longWord.substr(0, 255) + "\t300\t" +
                                             longWord.substr(0, 80));
    line = source.add({"caf\x98" "e", "  the byte 98 is not defined in Windows-1251"});
    expected["Keys with undefined bytes"].insert(at(line) + "\tcaf\xEF\xBF\xBD" "e\t1\tcaf\xEF\xBF\xBD" "e");
    std::vector<std::string> first = {"first"}, second = {"second"};
    for (int i = 0; i < 12; ++i) {
      first.push_back("  sense " + std::to_string(i) + " of the first long article, with an example of use");
      second.push_back("  sense " + std::to_string(i) + " of the second long article, with an example");
    }
    line = source.add(first);
    source.add(second, false);  // no blank line between them
    const uint64_t runTogether = line, runTogetherRecord = source.records();
    for (size_t i = 6; i < 12; ++i) source.add(normal(words[i]));
    line = source.add({"see above"});
    expected["Records of one short line"].insert(
        at(line) + "\t9\tsee above");
    for (size_t i = 12; i < words.size(); ++i) source.add(normal(words[i]));

    CaseDirectory dir;
    dir.write("source.txt", source.text());
    const std::string reader = *readerType ? std::string("      <param name=\"ReaderType\" value=\"") +
                                                 readerType + "\"/>\n"
                                           : std::string();
    dir.write("task.xml", script("RECORD_PARAGRAPH", reader, "<param name=\"CaseSensitive\" value=\"1\"/>"));
    reliability::RunResult result = runIn(dir);
    ASSERT_EQ(result.exitCode, 0) << result.all();
    EXPECT_NE(result.output.find(", report " + dir.file("out/report.txt")), std::string::npos)
        << result.output;
    const Report report = parseReport(readFile(dir.file("out/report.txt")));
    EXPECT_EQ(report.run.at("records"), std::to_string(source.records()));
    EXPECT_EQ(report.run.at("layout"),
              std::string("RECORD_PARAGRAPH") + (*readerType ? ", reader FILESTREAM" : ""));

    // The long record's length and its multiple of the median follow from the source.
    std::map<std::string, std::set<std::string>> found;
    for (const auto& [section, rows] : report.sections) {
      if (section == "The run") continue;
      for (const auto& fields : rows) {
        if (section.rfind("Records more than 20 times", 0) == 0) {
          ASSERT_EQ(fields.size(), 5u);
          EXPECT_EQ(fields[0], std::to_string(runTogetherRecord));
          EXPECT_EQ(fields[1], std::to_string(runTogether));
          EXPECT_EQ(fields[4], "first");
          found["long"].insert(fields[0]);
          continue;
        }
        found[section].insert(row(fields));
      }
    }
    EXPECT_EQ(found["long"].size(), 1u) << "the articles run together";
    found.erase("long");
    // Every other section is empty, and says so.
    for (auto it = found.begin(); it != found.end();) it = it->second.empty() ? found.erase(it) : std::next(it);
    EXPECT_EQ(found, expected);
    for (const char* empty : {"Records without key", "Keys shared by several records",
                              "Keys without any letter"}) {
      if (!expected.count(empty)) {
        EXPECT_EQ(report.countLines.at(empty), "nothing to report") << empty;
      }
    }
    EXPECT_EQ(report.countLines.at("Keys shared by several records"), "nothing to report");
    EXPECT_EQ(report.countLines.at("Keys without any letter"), "nothing to report");
    // Only the temporaries' names are gone; the index and the report are all that is left.
    std::set<std::string> outputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
      outputs.insert(entry.path().filename().string());
    EXPECT_EQ(outputs, (std::set<std::string>{"dict.txt", "report.txt"}));
  }
}

// A UTF-8 source is read through an 8-bit copy with the same lines: the rows name the lines of
// the source itself, whatever the widths of its characters, and the report says it is UTF-8.
TEST(SourceReportRun, Utf8SourceRowsNameTheSourcesLines) {
  PlantedSource source("\n");
  std::map<std::string, std::set<std::string>> expected;
  auto at = [&](uint64_t line) { return std::to_string(source.records()) + "\t" + std::to_string(line); };
  const char* words[] = {"\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB0",
                         "\xD1\x80\xD0\xB5\xD0\xBA\xD0\xB0", "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0",
                         "\xC3\xA9t\xC3\xA9", "\xD0\xBB\xD0\xB5\xD1\x81"};
  for (const char* word : words)
    source.add({word, std::string("  \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE ") + word + " \xE2\x80\x94 an example"});
  uint64_t line = source.add({"\xD0\x94\xD0\xBE\xD0\xBC", "  the same word with a capital, in a title"});
  expected["Case twins, keys that differ only in letter case"].insert(
      at(line) + "\t\xD0\x94\xD0\xBE\xD0\xBC\t2\t\xD0\x94\xD0\xBE\xD0\xBC");
  expected["Case twins, keys that differ only in letter case"].insert(
      "1\t1\t\xD0\xB4\xD0\xBE\xD0\xBC\t2\t\xD0\xB4\xD0\xBE\xD0\xBC");
  line = source.add({"1984", "  \xD0\xB3\xD0\xBE\xD0\xB4, a year written as a headword"});
  expected["Keys without any letter"].insert(at(line) + "\t1984\t1984");
  line = source.add({"bad\xFFword", "  a byte that is no UTF-8 in the headword line"});
  expected["Keys with undefined bytes"].insert(at(line) + "\tbad\xEF\xBF\xBDword\t1\tbad\xEF\xBF\xBDword");
  for (const char* word : words)
    source.add({std::string(word) + "2", std::string("  \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE ") + word + " again, with an example"});

  CaseDirectory dir;
  dir.write("source.txt", source.text());
  dir.write("task.xml", script("RECORD_PARAGRAPH", "      <param name=\"SymbolMap\" value=\"UTF-8\"/>\n",
                               "<param name=\"CaseSensitive\" value=\"1\"/>"));
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const std::string text = readFile(dir.file("out/report.txt"));
  const Report report = parseReport(text);
  EXPECT_EQ(report.run.at("code page"), "UTF-8") << text;
  std::map<std::string, std::set<std::string>> found;
  for (const auto& [section, rows] : report.sections)
    for (const auto& fields : rows) found[section].insert(row(fields));
  for (auto it = found.begin(); it != found.end();) it = it->second.empty() ? found.erase(it) : std::next(it);
  EXPECT_EQ(found, expected) << text;
}

// Shared keys get a row per record with the count, case twins are not looked for when keys
// are folded, and a line layout has no section of one-line records.
TEST(SourceReportRun, SharedKeysAndTheSectionsEachSettingAsksFor) {
  CaseDirectory dir;
  dir.write("source.txt", "bank\nBank\nbank\n1984\nword\n");
  dir.write("task.xml", script("RECORD_LINE", "", "<param name=\"CaseSensitive\" value=\"0\"/>"));
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const std::string text = readFile(dir.file("out/report.txt"));
  const Report report = parseReport(text);
  EXPECT_EQ(report.sections.count("Case twins, keys that differ only in letter case"), 0u) << text;
  EXPECT_EQ(report.sections.count("Records of one short line"), 0u) << text;
  // The extractor folds the case: all three "bank" lines share one key.
  const auto& shared = report.sections.at("Keys shared by several records");
  ASSERT_EQ(shared.size(), 3u) << text;
  std::set<std::string> records;
  for (const auto& fields : shared) {
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], fields[1]) << "one record a line";
    EXPECT_EQ(fields[3], "3");
    records.insert(fields[0]);
  }
  EXPECT_EQ(records, (std::set<std::string>{"1", "2", "3"}));
  EXPECT_EQ(report.countLines.at("Keys shared by several records"), "3 records of 1 keys");
  const auto& noLetter = report.sections.at("Keys without any letter");
  ASSERT_EQ(noLetter.size(), 1u) << text;
  EXPECT_EQ(noLetter[0][0], "4");
}

// Case twins come with the records of each spelling together, the spellings in byte order and
// each spelling's records in source order; those that share a spelling are also in the shared
// keys' section. A key of two spellings and one of ten (more than a group folds once a
// spelling), each spelling in records far apart.
TEST(SourceReportRun, CaseTwinsComeBySpellingAndThenByRecord) {
  std::vector<std::string> few = {"bank", "Bank"};
  std::vector<std::string> many;
  for (int mask = 0; many.size() < 10; ++mask) {
    std::string spelling = "word";
    for (int letter = 0; letter < 4; ++letter)
      if (mask & (1 << letter)) spelling[letter] = static_cast<char>(spelling[letter] - 32);
    many.push_back(spelling);
  }
  std::string source;
  // (key, record) of every record of each group, as the sections should order them.
  std::vector<std::pair<std::string, uint64_t>> expectedFew, expectedMany;
  uint64_t record = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& spelling : few) {
      source += spelling + "\n";
      expectedFew.emplace_back(spelling, ++record);
    }
    for (size_t k = many.size(); k-- > 0;) {  // the spellings against their byte order
      source += many[k] + "\n";
      expectedMany.emplace_back(many[k], ++record);
    }
    source += "zeta" + std::to_string(round) + "\n";
    ++record;
  }
  std::sort(expectedFew.begin(), expectedFew.end());
  std::sort(expectedMany.begin(), expectedMany.end());
  CaseDirectory dir;
  dir.write("source.txt", source);
  dir.write("task.xml", script("RECORD_LINE", "",
                               "<param name=\"CaseSensitive\" value=\"1\"/>"
                               "<param name=\"MinWordLength\" value=\"1\"/>"));
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const std::string text = readFile(dir.file("out/report.txt"));
  const Report report = parseReport(text);
  // The rows of the key folding to `folded`, as (key, record); they must stand together.
  auto rowsOf = [&](const std::string& section, const std::string& folded, size_t count) {
    std::vector<std::pair<std::string, uint64_t>> rows;
    const auto& all = report.sections.at(section);
    size_t first = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      std::string key = all[i].at(2);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key != folded) continue;
      if (first == all.size()) first = i;
      EXPECT_EQ(i, first + rows.size()) << "the rows of '" << folded << "' stand apart\n" << text;
      EXPECT_EQ(all[i].at(3), std::to_string(count)) << row(all[i]);
      EXPECT_EQ(all[i].at(0), all[i].at(1)) << "one record a line";
      rows.emplace_back(all[i].at(2), std::stoull(all[i].at(0)));
    }
    return rows;
  };
  const std::string twins = "Case twins, keys that differ only in letter case";
  const std::string shared = "Keys shared by several records";
  EXPECT_EQ(rowsOf(twins, "bank", few.size()), expectedFew) << text;
  EXPECT_EQ(rowsOf(twins, "word", many.size()), expectedMany) << text;
  // Each spelling is in three records.
  EXPECT_EQ(rowsOf(shared, "bank", 3), expectedFew) << text;
  EXPECT_EQ(rowsOf(shared, "word", 3), expectedMany) << text;
  EXPECT_EQ(report.countLines.at(twins), "36 records of 2 keys");
  EXPECT_EQ(report.countLines.at(shared), "36 records of 12 keys");
}

// With a multi-key extractor every word of a record is a key: words shared by many records are
// what such an index is for, and the report says it did not look for them.
TEST(SourceReportRun, MultiKeyExtractorsAreNotAskedForSharedKeys) {
  CaseDirectory dir;
  dir.write("source.txt", "the red house\nthe green house\nthe House of words\n");
  std::string text = script("RECORD_LINE", "", "<param name=\"CaseSensitive\" value=\"1\"/>");
  text.replace(text.find("exKeyFirstLine"), 14, "exMultikeyAllWordsClean");
  dir.write("task.xml", text);
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const std::string report = readFile(dir.file("out/report.txt"));
  const Report parsed = parseReport(report);
  for (const char* section : {"Keys shared by several records",
                              "Case twins, keys that differ only in letter case"}) {
    EXPECT_EQ(parsed.countLines.at(section).rfind("not looked for", 0), 0u) << report;
    EXPECT_TRUE(parsed.sections.at(section).empty()) << report;
  }
}

// A task that fails keeps the report of the run before, and leaves no temporary or scratch file.
TEST(SourceReportRun, FailedTaskKeepsTheOldReport) {
  CaseDirectory dir;
  dir.write("source.txt", "WORD\n  an article\n\nOTHER\n  its article\n");
  dir.write("task.xml", script("RECORD_PARAGRAPH", "", ""));
  ASSERT_EQ(runIn(dir).exitCode, 0);
  const std::string before = readFile(dir.file("out/report.txt"));
  ASSERT_FALSE(before.empty());
  // The second index's target is a directory: replacing it fails after the pass.
  std::filesystem::create_directories(dir.file("out/blocked"));
  dir.write("source.txt", "CHANGED\n  an article\n");
  std::string failing = script("RECORD_PARAGRAPH", "", "");
  failing.replace(failing.find("    <report"), 0, "    <index format=\"text\" file=\"out/blocked\"/>\n");
  dir.write("failing.xml", failing);
  reliability::RunResult result = runIn(dir, "failing.xml");
  EXPECT_NE(result.output.find("Failed to process task(s)"), std::string::npos) << result.all();
  EXPECT_EQ(result.output.find(", report "), std::string::npos) << result.all();
  EXPECT_EQ(readFile(dir.file("out/report.txt")), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
    EXPECT_EQ(entry.path().filename().string().find("kestrun-tmp"), std::string::npos)
        << entry.path();
}

std::string convert(const std::string& text, const char* from, const char* to) {
  iconv_t descriptor = iconv_open(to, from);
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPointer = out.data();
  size_t outLeft = out.size();
  iconv(descriptor, &in, &inLeft, &outPointer, &outLeft);
  iconv_close(descriptor);
  out.resize(out.size() - outLeft);
  return out;
}

// For each code page of the language file, the detected map is the best of the report's
// distances (the processor computes them as the reader does) and the second is farther.
TEST(SourceReportRun, DetectionTellsHowClearTheChoiceWas) {
  const std::string sample = readFile(std::string(VORN_SOURCE_DIR) + "/examples/sample.txt");
  const std::string language = std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng";
  for (const char* codePage : {"WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5", "MACCYRILLIC"}) {
    SCOPED_TRACE(codePage);
    CaseDirectory dir;
    dir.write("source.txt", convert(sample, "WINDOWS-1251", codePage));
    dir.write("task.xml", script("RECORD_PARAGRAPH_NON_INDENT",
                                 "      <param name=\"LanguageFile\" value=\"" + language + "\"/>\n"
                                 "      <param name=\"SymbolMap\" value=\"autodetect\"/>\n",
                                 ""));
    reliability::RunResult result = runIn(dir);
    ASSERT_EQ(result.exitCode, 0) << result.all();
    const Report report = parseReport(readFile(dir.file("out/report.txt")));
    EXPECT_EQ(report.run.at("code page"), std::string(codePage) + " (detected), read as WINDOWS-1251");
    const std::string& detection = report.run.at("detection");
    const std::string best = "best " + std::string(codePage) + " at distance ";
    ASSERT_EQ(detection.rfind(best, 0), 0u) << detection;
    const unsigned bestDistance = std::stoul(detection.substr(best.size()));
    const size_t secondAt = detection.find(" at distance ", best.size());
    ASSERT_NE(secondAt, std::string::npos) << detection;
    EXPECT_LT(bestDistance, std::stoul(detection.substr(secondAt + 13))) << detection;
    EXPECT_EQ(detection.find("chose otherwise"), std::string::npos) << detection;
    EXPECT_NE(detection.find("(of 5 maps"), std::string::npos) << detection;
  }
}

// Where the letter pairs overrule the frequency table (Slovak ľ in Windows-1250, which is ž in
// ISO-8859-2), the report names the map the reader chose as best and says why it is not the
// closest.
TEST(SourceReportRun, DetectionSaysWhenTheLetterPairsDecided) {
  const std::string language = std::string(VORN_SOURCE_DIR) + "/data/languages/slovak.lng";
  CaseDirectory dir;
  dir.write("source.txt",
            convert("Kr\u00e1\u013e a kr\u00e1\u013eovn\u00e1 boli ve\u013emi radi, ke\u010f sa ich "
                    "dc\u00e9ra vr\u00e1tila domov.\n",
                    "UTF-8", "WINDOWS-1250"));
  dir.write("task.xml", script("RECORD_LINE",
                               "      <param name=\"LanguageFile\" value=\"" + language + "\"/>\n"
                               "      <param name=\"SymbolMap\" value=\"autodetect\"/>\n",
                               ""));
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const Report report = parseReport(readFile(dir.file("out/report.txt")));
  EXPECT_EQ(report.run.at("code page").rfind("WINDOWS-1250 (detected)", 0), 0u) << report.run.at("code page");
  const std::string& detection = report.run.at("detection");
  EXPECT_EQ(detection.rfind("best WINDOWS-1250 at distance ", 0), 0u) << detection;
  EXPECT_NE(detection.find("chosen by its letter pairs"), std::string::npos) << detection;
  EXPECT_EQ(detection.find("chose otherwise"), std::string::npos) << detection;
}

// A real dictionary (Debian's dict-freedict-eng-rus rebuilt as a source): every row points
// at the line where its record begins, and the findings are the few that dictionary has.
TEST(SourceReportRun, RealDictionaryRowsPointAtTheirRecords) {
  const std::string index = "/usr/share/dictd/freedict-eng-rus.index";
  const std::string dict = "/usr/share/dictd/freedict-eng-rus.dict.dz";
  if (!std::filesystem::exists(index) || !std::filesystem::exists(dict))
    GTEST_SKIP() << "dict-freedict-eng-rus is not installed";
  CaseDirectory dir;
  const std::string command = "python3 '" + std::string(VORN_SOURCE_DIR) +
                              "/bench/freedict/rebuild.py' --index '" + index + "' --dict '" + dict +
                              "' --out '" + dir.path() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  dir.write("task.xml", script("RECORD_PARAGRAPH_NON_INDENT",
                               "      <param name=\"LanguageFile\" value=\"" +
                                   std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng\"/>\n"
                               "      <param name=\"SymbolMap\" value=\"autodetect\"/>\n",
                               "<param name=\"CaseSensitive\" value=\"1\"/>"
                               "<param name=\"MinWordLength\" value=\"1\"/>"));
  reliability::RunResult result = runIn(dir);
  ASSERT_EQ(result.exitCode, 0) << result.all();
  const std::string text = readFile(dir.file("out/report.txt"));
  const Report report = parseReport(text);
  EXPECT_EQ(report.run.at("code page"), "WINDOWS-1251 (detected), read as WINDOWS-1251");

  // The source's lines in UTF-8, and the index's record of each key.
  std::vector<std::string> lines;
  {
    std::stringstream stream(convert(readFile(dir.file("source.txt")), "WINDOWS-1251", "UTF-8"));
    std::string line;
    while (std::getline(stream, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  std::multimap<std::string, std::string> indexed;  // key -> record
  {
    std::stringstream stream(readFile(dir.file("out/dict.txt")));
    std::string line;
    while (std::getline(stream, line)) {
      const auto fields = splitTabs(line);
      if (fields.size() == 2) indexed.emplace(fields[0], fields[1]);
    }
  }
  size_t rows = 0;
  for (const auto& [section, sectionRows] : report.sections) {
    for (const auto& fields : sectionRows) {
      ++rows;
      ASSERT_GE(fields.size(), 3u) << section;
      const size_t line = std::stoul(fields[1]);
      ASSERT_GE(line, 1u);
      ASSERT_LE(line, lines.size());
      EXPECT_EQ(lines[line - 1].rfind(fields.back(), 0), 0u)
          << section << ": line " << line << " is '" << lines[line - 1] << "', excerpt '"
          << fields.back() << "'";
      if (fields.size() == 5 && section.rfind("Case twins", 0) == 0) {
        bool keyOfRecord = false;
        for (auto [it, end] = indexed.equal_range(fields[2]); it != end; ++it)
          keyOfRecord = keyOfRecord || it->second == fields[0];
        EXPECT_TRUE(keyOfRecord) << "record " << fields[0] << " has the key " << fields[2];
      }
    }
  }
  // This dictionary's findings: headwords that differ only in case (proper and common nouns,
  // such as "God" and "god"); nothing without key, cut, undefined, run together or stray.
  EXPECT_GT(report.sections.at("Case twins, keys that differ only in letter case").size(), 0u) << text;
  for (const char* clean : {"Records without key", "Keys cut at 255 bytes", "Keys with undefined bytes"})
    EXPECT_EQ(report.countLines.at(clean), "nothing to report") << clean;
  EXPECT_GT(rows, 0u);
}

}  // namespace
