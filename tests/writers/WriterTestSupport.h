// Shared pieces of the writer tests: a fixture dictionary, scratch directories readable by
// other users, writing an index through the factory, and running client programs.
#pragma once

#include "IndexWriter.h"

#include <string>
#include <vector>

namespace writertest {

// One record of a fixture: its article (UTF-8, no trailing line feed) and its keys.
struct FixtureArticle {
  std::string article;
  std::vector<std::string> keys;
};

// Latin and Cyrillic headwords, headwords differing only in letter case, several keys of
// one article, punctuation and blanks inside headwords.
const std::vector<FixtureArticle>& mixedFixture();
// A few hundred generated headwords of both alphabets, to exercise the sorted order.
std::vector<FixtureArticle> generatedFixture(int count);

// A fresh directory under /tmp with mode 0755; removed with its content by the destructor.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

// Writes `articles` as records 1, 2, ... through a writer of `format`; false with `error`.
bool writeIndex(const std::string& format, const std::string& file, const std::string& name,
                const std::vector<FixtureArticle>& articles, std::string& error, bool compress = false,
                bool mergeHomonyms = false);

struct CommandResult {
  int exitCode = -1;  // -1 when it did not exit normally (timeout, signal, not started)
  std::string output; // standard output
};
// Runs argv[0] (searched in PATH) with a C.UTF-8 locale and HOME set to `home` when given,
// killing it after `timeoutSeconds`.
CommandResult runCommand(const std::vector<std::string>& argv, int timeoutSeconds = 20,
                         const std::string& home = "");
bool programInstalled(const std::string& name);

// What sdcv shows for one word: the (headword, article) of each entry it found, the article
// without the line feed sdcv puts before it.
using SdcvResults = std::vector<std::pair<std::string, std::string>>;
// Looks every word up with `sdcv -x -2 DIR -n -e -j` (words beginning with "-" included), in
// calls of a few hundred words; one result list per word, in order, or fewer lists when sdcv
// failed. sdcv reads a word beginning with "/" or "|" as a fuzzy or full-text query and has
// no exact form of it, so such a word is asked for as a fuzzy query, whose results hold the
// headword itself when it is there.
std::vector<SdcvResults> sdcvLookUp(const std::string& dir, const std::vector<std::string>& words);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A dictd on 127.0.0.1 and a free port, serving databases NAME.index/NAME.dict (or
// NAME.dict.dz when there is one) of one directory in a UTF-8 locale; stopped by the pid in
// its pid file when destroyed. dictd drops root privileges: the directory and everything
// above it must be readable by other users (ScratchDirectory is).
class DictdServer {
 public:
  DictdServer(const std::string& dir, const std::vector<std::string>& databases);
  ~DictdServer();
  DictdServer(const DictdServer&) = delete;
  DictdServer& operator=(const DictdServer&) = delete;
  bool ready() const;
  // Standard output of `dict -h 127.0.0.1 -p PORT ARGUMENTS...`.
  std::string query(const std::vector<std::string>& arguments, int timeoutSeconds = 20) const;

 private:
  int serverPid() const;
  int port_;
  std::string pidFile_;
};

}  // namespace writertest
