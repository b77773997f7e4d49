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

extern char** environ;

namespace writertest {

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

std::vector<FixtureArticle> generatedFixture(int count) {
  static const char* const latin[] = {"ka", "lo", "Mi", "ne", "ru", "SA", "to", "vi", "Ze"};
  static const char* const cyrillic[] = {"ка", "Ло", "ми", "НЕ", "ру", "са", "Ты", "ёж", "Щи", "эр"};
  std::vector<FixtureArticle> articles;
  std::set<std::string> seen;  // no generated headword repeats one of the mixed fixture
  for (const auto& article : mixedFixture()) seen.insert(article.keys.begin(), article.keys.end());
  for (int i = 0; static_cast<int>(articles.size()) < count; ++i) {
    bool useCyrillic = i % 2 == 1;
    int base = useCyrillic ? 10 : 9;
    std::string word;
    int n = i / 2 + 1;
    while (n > 0) {
      word += useCyrillic ? cyrillic[n % base] : latin[n % base];
      n /= base;
    }
    if (i % 7 == 3) word += " " + std::string(useCyrillic ? "дом" : "house");
    if (!seen.insert(word).second) continue;
    articles.push_back({word + "\n    generated entry number " + std::to_string(i), {word}});
  }
  return articles;
}

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/kestrun-writers-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  ::chmod(path_.c_str(), 0755);  // servers that drop root privileges must read it
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool writeIndex(const std::string& format, const std::string& file, const std::string& name,
                const std::vector<FixtureArticle>& articles, std::string& error, bool compress) {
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
  if (!writer->begin(target, error)) return false;
  processor::TaskSummary summary;
  summary.created = 1700000000;
  uint64_t record = 0;
  for (const auto& article : articles) {
    ++record;
    if (!writer->addArticle(record, article.article, error)) return false;
    for (const auto& key : article.keys) {
      writer->addKey(key, record);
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

CommandResult runCommand(const std::vector<std::string>& argv, int timeoutSeconds, const std::string& home) {
  CommandResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || (!home.empty() && entry.rfind("HOME=", 0) == 0)) continue;
    environment.push_back(entry);
  }
  environment.push_back("LC_ALL=C.UTF-8");
  if (!home.empty()) environment.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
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
    if (ready <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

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

DictdServer::DictdServer(const std::string& dir, const std::vector<std::string>& databases)
    : port_(freePort()) {
  pidFile_ = dir + ".dictd.pid";  // beside the directory in /tmp, which the server may write
  std::string config = "global { listen_to 127.0.0.1\n port " + std::to_string(port_) + "\n pid_file " +
                       pidFile_ + " }\naccess { allow * }\n";
  for (const auto& name : databases) {
    std::string data = dir + "/" + name + ".dict";
    if (fileExists(data + ".dz")) data += ".dz";
    config += "database " + name + " { data \"" + data + "\" index \"" + dir + "/" + name + ".index\" }\n";
  }
  std::string configFile = dir + "/dictd.conf";
  writeFile(configFile, config);
  runCommand({"dictd", "--locale", "C.UTF-8", "-c", configFile}, 20);
  for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

DictdServer::~DictdServer() {
  pid_t pid = serverPid();
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  unlink(pidFile_.c_str());
}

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
