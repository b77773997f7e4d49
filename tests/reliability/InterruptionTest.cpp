// A run killed with SIGKILL at many points while it writes its indexes (text, StarDict, dictd
// and SQLite from one source of a few MB) leaves each index, as its client sees it, either as
// the previous run wrote it, or whole from the new run, or not openable at all: never a mix of
// the two, never a half-written file under a final name. The next run removes the stale
// temporaries of the killed one and succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "CaseDirectory.h"
#include "KestrunRun.h"

namespace reliability {
namespace {

const char* const kProbeWords[] = {"WORD0", "WORD777", "WORD20000"};

std::string source(char version, int articles) {
  std::string text;
  for (int i = 0; i < articles; ++i)
    text += "WORD" + std::to_string(i) + "\n  article " + std::to_string(i) + " of version " +
            version + ", with a line of text that makes it longer than a short one\n\n";
  return text;
}

const char kScript[] =
    "<script><task name=\"t\"><source>"
    "<param name=\"SourceFile\" value=\"source.txt\"/>"
    "<param name=\"RecordType\" value=\"RECORD_PARAGRAPH\"/></source>"
    "<keys extractor=\"exKeyFirstLine\"><param name=\"CaseSensitive\" value=\"1\"/></keys>"
    "<index format=\"text\" file=\"out/dict.txt\"/>"
    "<index format=\"stardict\" file=\"out/stardict/dict\"/>"
    "<index format=\"dictd\" file=\"out/dictd/dict\"/>"
    "<index format=\"sqlite\" file=\"out/dict.db\"/>"
    "</task></script>\n";

// Standard output of a shell command under a time limit.
std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(("timeout 30 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// What a client reads for the probe words: 'B' when every word shows the article of the new
// version, 'A' when every word found shows the old one, '-' when nothing can be read, '?' for
// anything else (a mixture).
char verdict(const std::vector<std::string>& articles) {
  int a = 0, b = 0, none = 0;
  for (const std::string& text : articles) {
    if (text.empty()) ++none;
    else if (text.find("of version A") != std::string::npos) ++a;
    else if (text.find("of version B") != std::string::npos) ++b;
  }
  int n = static_cast<int>(articles.size());
  return b == n ? 'B' : none == n ? '-' : (a > 0 && a + none == n) ? 'A' : '?';
}

class InterruptionTest : public testing::Test {
 protected:
  std::string out(const std::string& name) const { return dir_.file("out/" + name); }

  char stardictView() const {
    std::vector<std::string> articles;
    for (const char* word : kProbeWords) {
      std::string json = capture("env HOME=" + dir_.path() + " XDG_CACHE_HOME=" + dir_.path() +
                                 "/cache sdcv -x -2 " + out("stardict") + " -n -e -j " + word);
      articles.push_back(json.find("\"definition\"") == std::string::npos ? "" : json);
    }
    return verdict(articles);
  }

  char sqliteView() const {
    std::vector<std::string> articles;
    for (const char* word : kProbeWords)
      articles.push_back(capture(
          "sqlite3 -readonly " + out("dict.db") +
          " \"SELECT body FROM articles WHERE id IN (SELECT article FROM keys WHERE folded = "
          "lower('" + word + "'));\""));
    return verdict(articles);
  }

  // The dictd index read the way the server reads it: the headword's line of FILE.index and
  // its article in FILE.dict by the base-64 offset and length.
  char dictdView() const {
    std::string index = readFile(out("dictd/dict.index"));
    std::string dict = readFile(out("dictd/dict.dict"));
    if (index.empty()) return '-';
    auto number = [](std::string_view digits) {
      static const std::string alphabet =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      uint64_t value = 0;
      for (char c : digits) value = value * 64 + alphabet.find(c);
      return value;
    };
    std::vector<std::string> articles;
    for (const char* word : kProbeWords) {
      std::string lower = word;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string article;
      for (const std::string& head : {std::string(word), lower}) {
        size_t at = index.find("\n" + head + "\t");
        if (at == std::string::npos) continue;
        std::string line = index.substr(at + 1, index.find('\n', at + 1) - at - 1);
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        uint64_t offset = number(line.substr(t1 + 1, t2 - t1 - 1));
        uint64_t length = number(line.substr(t2 + 1));
        article = offset + length <= dict.size() ? dict.substr(offset, length) : "cut off";
        break;
      }
      articles.push_back(article);
    }
    return verdict(articles);
  }

  // The text index: absent, or exactly the bytes of one version.
  char textView(const std::string& versionA, const std::string& versionB) const {
    if (!std::filesystem::exists(out("dict.txt"))) return '-';
    std::string text = readFile(out("dict.txt"));
    return text == versionA ? 'A' : text == versionB ? 'B' : '?';
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("out"), ignored))
      if (entry.path().filename().string().find("kestrun-tmp") != std::string::npos)
        names.push_back(entry.path().string());
    return names;
  }

  RunResult runToEnd() {
    RunOptions options;
    options.arguments = {"-f", "script.xml"};
    options.directory = dir_.path();
    return runKestrun(options);
  }

  CaseDirectory dir_;
};

TEST_F(InterruptionTest, KilledRunsLeaveTheOldIndexTheNewOneOrNone) {
  constexpr int kArticlesA = 15000, kArticlesB = 30000, kKillPoints = 20;
  dir_.write("script.xml", kScript);

  // The new version's text index, to compare whole files against.
  dir_.write("source.txt", source('B', kArticlesB));
  auto started = std::chrono::steady_clock::now();
  RunResult b = runToEnd();
  auto runTime = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(b.exited && b.exitCode == 0) << b.all();
  const std::string textB = readFile(out("dict.txt"));
  ASSERT_EQ(stardictView(), 'B');
  ASSERT_EQ(sqliteView(), 'B');
  ASSERT_EQ(dictdView(), 'B');

  // The previous index, restored before every kill.
  dir_.write("source.txt", source('A', kArticlesA));
  RunResult a = runToEnd();
  ASSERT_TRUE(a.exited && a.exitCode == 0) << a.all();
  const std::string textA = readFile(out("dict.txt"));
  const auto indexA = snapshot(dir_.file("out"));
  ASSERT_NE(stardictView(), 'B');
  dir_.write("source.txt", source('B', kArticlesB));

  std::string seen;
  int withTemporaries = 0;
  for (int point = 0; point < kKillPoints; ++point) {
    std::filesystem::remove_all(dir_.file("out"));
    for (const auto& [name, bytes] : indexA) {
      std::filesystem::create_directories(std::filesystem::path(out(name)).parent_path());
      std::ofstream(out(name), std::ios::binary) << bytes;
    }
    pid_t pid = startKestrun({"-f", "script.xml"}, dir_.path());
    std::this_thread::sleep_for(runTime * (point + 0.5) / kKillPoints);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    char text = textView(textA, textB);
    char stardict = stardictView(), dictd = dictdView(), sqlite = sqliteView();
    seen += std::string(1, text) + stardict + dictd + sqlite + " ";
    EXPECT_NE(text, '?') << "kill point " << point << ": the text index is a mixture or cut";
    // Version A lacks WORD20000, so the probes cannot tell it from a mixture: an index reads
    // as version A only when every one of its files is exactly as the earlier run wrote it.
    auto isWholeA = [&](std::initializer_list<const char*> files) {
      for (const char* f : files)
        if (!std::filesystem::exists(out(f)) || readFile(out(f)) != indexA.at(f)) return false;
      return true;
    };
    if (!isWholeA({"stardict/dict.ifo", "stardict/dict.idx", "stardict/dict.dict"})) {
      EXPECT_TRUE(stardict == 'B' || stardict == '-') << "kill point " << point << ": StarDict reads " << stardict;
    }
    if (!isWholeA({"dictd/dict.index", "dictd/dict.dict"})) {
      EXPECT_TRUE(dictd == 'B' || dictd == '-') << "kill point " << point << ": dictd reads " << dictd;
    }
    if (!isWholeA({"dict.db"})) {
      EXPECT_TRUE(sqlite == 'B' || sqlite == '-') << "kill point " << point << ": SQLite reads " << sqlite;
    }
    if (!temporaries().empty()) ++withTemporaries;
  }
  std::cout << "client views per kill point (text, StarDict, dictd, SQLite): " << seen << "\n"
            << withTemporaries << " of " << kKillPoints << " kill points left temporaries\n";

  // The next run after a kill cleans up and succeeds.
  RunResult next = runToEnd();
  ASSERT_TRUE(next.exited && next.exitCode == 0) << next.all();
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
  EXPECT_EQ(textView(textA, textB), 'B');
  EXPECT_EQ(stardictView(), 'B');
  EXPECT_EQ(dictdView(), 'B');
  EXPECT_EQ(sqliteView(), 'B');
}

// A run whose keys pass its budget of 1 MiB spills them beside the first index. Ended by
// SIGTERM or SIGINT while it spills, it removes its spill files itself; killed, it leaves them
// to the next run, which removes them as stale temporaries. Either way no spill file is left
// once the next run is over, and its indexes are those of a run that did not spill.
class SpillingInterruptionTest : public InterruptionTest, public testing::WithParamInterface<int> {};

TEST_P(SpillingInterruptionTest, LeavesNoSpillFileAfterTheNextRun) {
  const int signalNumber = GetParam();
  auto script = [](const std::string& memory) {
    return "<script" + memory + "><task name=\"t\"><source>"
           "<param name=\"SourceFile\" value=\"source.txt\"/>"
           "<param name=\"RecordType\" value=\"RECORD_PARAGRAPH\"/></source>"
           "<keys extractor=\"exMultikeyAllWordsClean\"/>"
           "<index format=\"text\" file=\"out/dict.txt\"/>"
           "<index format=\"stardict\" file=\"out/stardict/dict\"/>"
           "<index format=\"dictd\" file=\"out/dictd/dict\"/>"
           "<index format=\"sqlite\" file=\"out/dict.db\"/>"
           "</task></script>\n";
  };
  dir_.write("source.txt", source('B', 200000));
  // The indexes as a run within the default budget writes them, without spilling.
  dir_.write("script.xml", script(""));
  RunResult unspilled = runToEnd();
  ASSERT_TRUE(unspilled.exited && unspilled.exitCode == 0) << unspilled.all();
  const auto expected = snapshot(dir_.file("out"));
  std::filesystem::remove_all(dir_.file("out"));
  std::filesystem::create_directories(dir_.file("out"));

  dir_.write("script.xml", script(" memory=\"1\""));
  auto spillFiles = [&] {
    std::vector<std::string> names;
    for (const std::string& name : temporaries())
      if (name.find(".keys-") != std::string::npos) names.push_back(name);
    return names;
  };
  pid_t pid = startKestrun({"-f", "script.xml"}, dir_.path());
  // Interrupted as soon as it is spilling.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool spilling = false;
  while (!spilling && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    spilling = !spillFiles().empty();
  }
  kill(pid, signalNumber);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(spilling) << "the run never spilled";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was interrupted";
  // A killed run cannot remove its spill files; one ended by SIGTERM or SIGINT removes them.
  if (signalNumber == SIGKILL) {
    EXPECT_FALSE(spillFiles().empty()) << "a killed run cannot remove its spill files";
  } else {
    EXPECT_TRUE(spillFiles().empty()) << "left by signal " << signalNumber << ": " << spillFiles().front();
  }

  RunResult next = runToEnd();
  ASSERT_TRUE(next.exited && next.exitCode == 0) << next.all();
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
  // Spilled or not, the text and StarDict indexes are the same bytes.
  const auto actual = snapshot(dir_.file("out"));
  for (const char* file : {"dict.txt", "stardict/dict.idx", "stardict/dict.dict", "stardict/dict.ifo"}) {
    ASSERT_TRUE(expected.count(file) && actual.count(file)) << file;
    EXPECT_TRUE(actual.at(file) == expected.at(file)) << file << " differs from the unspilled run's";
  }
  EXPECT_EQ(stardictView(), '-') << "the probe words are no keys of this extractor";
}

INSTANTIATE_TEST_SUITE_P(Signals, SpillingInterruptionTest, testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGKILL ? "Kill" : info.param == SIGTERM ? "Term" : "Int");
                         });

}  // namespace
}  // namespace reliability
