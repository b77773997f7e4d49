/*
 * Builds dictionary fixtures, writes them through the index writers and runs real client programs
 * on the results. Fixture articles are numbered from 1 in list order, and the writer gets an
 * article before its keys, with the commit last. The sdcv and dictd helpers share one process
 * runner, which fixes the locale, limits the time and returns what the program printed. Scratch
 * directories and servers clean up after themselves when destroyed. Most failures show as a false,
 * short or empty result, which the calling test has to check.
 */
#include "WriterTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

// POSIX leaves this declaration to the program; `runCommand` copies the child's environment from
// it.
extern char** environ;

namespace writertest {

// The order is part of the contract: tests pick articles by position from 0, and `writeIndex`
// numbers the same list from 1, so "polish" is position 2 and record 3. The static list lives to
// the end of the program, so references into it stay valid.
const std::vector<FixtureArticle>& mixedFixture() {
  static const std::vector<FixtureArticle> articles = {
      {"apple\n    a round fruit of the apple tree", {"apple"}},
      {"Polish\n    the language of Poland", {"Polish"}},
      {"polish\n    to make smooth and shiny by rubbing", {"polish"}},
      {"colour\n    the property of reflecting light of one wavelength\n    also spelt: color", {"colour", "color"}},
      {"дом\n    здание для жилья", {"дом"}},
      {"Дом\n    название журнала", {"Дом"}},
      {"Москва\n    столица России", {"Москва", "Moskva"}},
      {"ёж\n    небольшое животное с иглами", {"ёж", "еж"}},
      {"ice cream\n    a frozen sweet food", {"ice cream"}},
      {"e-mail\n    electronic mail", {"e-mail"}},
      {"Zebra\n    an African animal with black and white stripes", {"Zebra"}},
      {"O'Brien\n    an Irish family name", {"O'Brien"}},
      {"Ягода\n    небольшой сочный плод", {"Ягода", "ягоды"}},
      {"café\n    a small restaurant", {"café"}},
      {"Ärger\n    trouble, annoyance", {"Ärger"}},
      {"quote\n    He said \"yes\" \\ and\ttabbed", {"quote"}},
      {"Щука\n    хищная рыба", {"Щука"}},
      {"abc\n    the alphabet", {"abc", "ABC"}},
  };
  return articles;
}

// The same count always gives the same list. Even `i` makes Latin words and odd `i` Cyrillic ones,
// from the digits of i / 2 + 1 with one syllable per digit.
std::vector<FixtureArticle> generatedFixture(int count) {
  static const char* const latin[] = {"ka", "lo", "Mi", "ne", "ru", "SA", "to", "vi", "Ze"};
  static const char* const cyrillic[] = {"ка", "Ло", "ми", "НЕ", "ру", "са", "Ты", "ёж", "Щи", "эр"};
  std::vector<FixtureArticle> articles;
  std::set<std::string> seen;  // no generated headword repeats one of the mixed fixture
  for (const auto& article : mixedFixture()) seen.insert(article.keys.begin(), article.keys.end());
  // The loop counts accepted articles, not attempts, so `i` and the entry number in the text can
  // run past `count`.
  for (int i = 0; static_cast<int>(articles.size()) < count; ++i) {
    bool useCyrillic = i % 2 == 1;
    int base = useCyrillic ? 10 : 9;
    std::string word;
    int n = i / 2 + 1;
    // Lowest digit first: i = 20 gives n = 11, which in base 9 is the digits 2 and 1, so "Milo".
    // `n` starts at 1 or more, so no word is empty.
    while (n > 0) {
      word += useCyrillic ? cyrillic[n % base] : latin[n % base];
      n /= base;
    }
    if (i % 7 == 3) word += " " + std::string(useCyrillic ? "дом" : "house");
    // For example, i = 13 gives "ёж", which the mixed fixture already has, and is passed over.
    if (!seen.insert(word).second) continue;
    articles.push_back({word + "\n    generated entry number " + std::to_string(i), {word}});
  }
  return articles;
}

ScratchDirectory::ScratchDirectory() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/kestrun-writers-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  ::chmod(path_.c_str(), 0755);  // servers that drop root privileges must read it
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // A test may have taken the owner's rights away, and without them the contents couldn't be
  // deleted. Both calls take an error code so that the destructor doesn't throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Stops at the first step that returns false, without a commit, and leaves the reason in `error`.
// Encoding, source file and creation time are constants that the tests can expect in the metadata.
bool writeIndex(const std::string& format, const std::string& file, const std::string& name,
                const std::vector<FixtureArticle>& articles, std::string& error, bool compress,
                bool mergeHomonyms) {
  auto writer = processor::createIndexWriter(format);
  if (!writer) {
    error = "unknown format " + format;
    return false;
  }
  processor::IndexTarget target;
  target.format = format;
  target.file = file;
  target.name = name;
  target.encoding = "WINDOWS-1251";
  target.sourceFile = "/tmp/fixture-source.txt";
  target.compress = compress;
  target.mergeHomonyms = mergeHomonyms;
  if (!writer->begin(target, error)) return false;
  processor::TaskSummary summary;
  // Seconds since 1970, the same as 2023-11-14T22:13:20Z.
  summary.created = 1700000000;
  uint64_t record = 0;
  for (const auto& article : articles) {
    ++record;
    if (!writer->addArticle(record, article.article, error)) return false;
    for (const auto& key : article.keys) {
      writer->addKey(key, record);
      // Counts every key handed over, so an article with two keys adds 2 here and 1 to `records`.
      ++summary.keys;
    }
  }
  summary.records = record;
  return writer->commit(summary, error);
}

bool programInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (::access((directory + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Captures standard output only. `exitCode` keeps its initial value when the program can't be
// started, runs out of time or dies from a signal.
CommandResult runCommand(const std::vector<std::string>& argv, int timeoutSeconds, const std::string& home) {
  CommandResult result;
  int pipeFds[2];
  // Close-on-exec leaves the child just the copy made as its standard output. The read loop sees
  // the end only when no write end is open any more, which is also why the parent closes its own
  // after the spawn.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Replaced variables are left out instead of being added twice, as a lookup could find the old
    // entry first.
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || (!home.empty() && entry.rfind("HOME=", 0) == 0)) continue;
    environment.push_back(entry);
  }
  environment.push_back("LC_ALL=C.UTF-8");
  if (!home.empty()) environment.push_back("HOME=" + home);
  std::vector<char*> envp;
  // Taken after the last `push_back`, because growth of the vector would move the strings and
  // leave these pointers dangling.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that tries to read input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = 0;
  // Returns the error number itself, 0 for success, and looks the program up in PATH.
  int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  // One deadline for the whole run, not per read, on a clock that isn't affected by changes of the
  // system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // 0 means that the time ran out; the check at the top of the loop then ends it.
    if (ready <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output, not end of the process: a background child that kept standard output open
    // would hold the loop until the deadline.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // Must come before the wait, which would otherwise last as long as the program does.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

namespace {

// Writes one to three bytes, enough up to 0xFFFF; larger values are encoded by the caller. 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text of the JSON string that starts at `i` (its opening quote); `i` ends after it.
std::string jsonString(const std::string& s, size_t& i) {
  std::string out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'u' && i + 4 < s.size()) {
      // `i` is left on the last hex digit, and the loop's own step moves past it.
      uint32_t c = static_cast<uint32_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
      i += 4;
      // A character beyond the first plane comes as a pair of surrogates.
      if (c >= 0xD800 && c < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
        const uint32_t low = static_cast<uint32_t>(std::stoul(s.substr(i + 3, 4), nullptr, 16));
        i += 6;
        // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600,
        // written as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        appendUtf8(out, c);
      }
    } else {
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
    }
  }
  ++i;
  return out;
}

// The entries of one line of `sdcv -j` output: a JSON array of objects.
SdcvResults parseSdcvLine(const std::string& line) {
  SdcvResults results;
  std::string name, word, definition;
  // True between a colon and the string that follows, so that string is taken as a value and not
  // as a field name.
  bool value = false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '"') {
      std::string text = jsonString(line, i);
      if (!value) {
        name = text;
        continue;
      }
      // Values of other fields are read and dropped, but still clear the flag, so the next string
      // counts as a name again.
      if (name == "word") word = text;
      if (name == "definition") definition = text;
      value = false;
      continue;
    }
    if (line[i] == ':') value = true;
    if (line[i] == '}') {
      // Takes off the line feed that sdcv puts before a text field, so results compare directly
      // with the fixture's article. Just one is removed; any further ones belong to the article.
      if (!definition.empty() && definition[0] == '\n') definition.erase(0, 1);
      results.emplace_back(word, definition);
      word.clear();
      definition.clear();
    }
    ++i;
  }
  return results;
}

}  // namespace

// Gives one result list per word, in order. A result shorter than `words` means that some call
// printed an unexpected number of lines.
std::vector<SdcvResults> sdcvLookUp(const std::string& dir, const std::vector<std::string>& words) {
  std::vector<SdcvResults> all;
  // Splitting the words keeps each command line short: 700 words make calls of 300, 300 and 100.
  constexpr size_t kWordsPerCall = 300;
  for (size_t start = 0; start < words.size(); start += kWordsPerCall) {
    const size_t end = std::min(words.size(), start + kWordsPerCall);
    std::vector<std::string> argv = {"sdcv", "-x", "-2", dir, "-n", "-e", "-j", "--"};
    // sdcv takes a leading slash or bar as a query mark and not as part of the word, so such a
    // word gets a slash in front: "/a" is passed as "//a".
    for (size_t i = start; i < end; ++i)
      argv.push_back(words[i].empty() || (words[i][0] != '/' && words[i][0] != '|') ? words[i] : "/" + words[i]);
    CommandResult result = runCommand(argv, 120, dir);
    std::vector<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    // GLib keeps the "--" that ends sdcv's options among the words when a word after it
    // begins with "-", and sdcv then looks it up too.
    if (lines.size() == end - start + 1) lines.erase(lines.begin());
    // Lines can no longer be matched to words, so only the results of the earlier calls are
    // returned.
    if (lines.size() != end - start) return all;
    for (const std::string& line : lines) all.push_back(parseSdcvLine(line));
  }
  return all;
}

// A file that can't be opened reads as an empty string, which `serverPid` relies on while the pid
// file isn't there yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces earlier content. The stream closes on return, so a program started next finds the data
// written.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

namespace {

// A port on the loopback interface that nothing listens on right now.
int freePort() {
  // The address keeps port 0, which makes the kernel choose a free port; getsockname then tells
  // which one.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool portAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Waits up to about 10 seconds for the server and returns even if it isn't up, so tests check
// `ready()`. The port is chosen before the body runs because the configuration needs it.
DictdServer::DictdServer(const std::string& dir, const std::vector<std::string>& databases)
    : port_(freePort()) {
  pidFile_ = dir + ".dictd.pid";  // beside the directory in /tmp, which the server may write
  std::string config = "global { listen_to 127.0.0.1\n port " + std::to_string(port_) + "\n pid_file " +
                       pidFile_ + " }\naccess { allow * }\n";
  for (const auto& name : databases) {
    std::string data = dir + "/" + name + ".dict";
    // Compressed data is used when it exists.
    if (fileExists(data + ".dz")) data += ".dz";
    config += "database " + name + " { data \"" + data + "\" index \"" + dir + "/" + name + ".index\" }\n";
  }
  std::string configFile = dir + "/dictd.conf";
  writeFile(configFile, config);
  // dictd moves to the background by itself, so this returns while the server runs on; its process
  // is found through the pid file.
  runCommand({"dictd", "--locale", "C.UTF-8", "-c", configFile}, 20);
  for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

DictdServer::~DictdServer() {
  pid_t pid = serverPid();
  // kill with 0 or a negative number would signal a whole process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Signal 0 sends nothing and only tests whether the process exists. After about 5 seconds the
  // server is killed outright.
  for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  // The pid file lies beside the scratch directory, not in it, so removing that directory leaves
  // it behind.
  unlink(pidFile_.c_str());
}

// Both are needed: the pid to stop the server later, the open port to answer queries.
bool DictdServer::ready() const { return serverPid() > 0 && portAccepts(port_); }

std::string DictdServer::query(const std::vector<std::string>& arguments, int timeoutSeconds) const {
  std::vector<std::string> argv = {"dict", "-h", "127.0.0.1", "-p", std::to_string(port_)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv, timeoutSeconds).output;
}

int DictdServer::serverPid() const {
  std::string text = readFile(pidFile_);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

}  // namespace writertest
