// Safe replacement: the old index survives every failure, temporaries never outlive a run.
#include "SafeReplace.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace writertest;

namespace {

// Puts an old index in place, starts or completes a second write over it, and compares the
// directory with its earlier state or with a freshly written index. The old and new articles
// differ in text and number, so leftovers of one in the other show up. Steps that would harm the
// test program itself, giving up privileges or dying by a signal, run in forked children that
// report through their exit status. The parent waits for the child before it looks at the
// directory.
const std::vector<FixtureArticle> kOld = {{"old\n    the old article", {"old"}}};
const std::vector<FixtureArticle> kNew = {{"new\n    the new article", {"new"}}, {"more\n    x", {"more"}}};

// The target argument of each format and the files it makes.
struct Format {
  const char* name;
  const char* target;
};
// For text and sqlite the target is the file itself; for stardict and dictd it is a base name to
// which the writer adds endings, as "book" becomes book.ifo, book.idx and book.dict.
const Format kFormats[] = {{"text", "idx.txt"}, {"stardict", "idx"}, {"dictd", "idx"}, {"sqlite", "idx.db"}};

// Each file's name with its size and a hash of its content, short enough to print.
std::map<std::string, std::string> snapshot(const ScratchDirectory& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : dir.list()) {
    std::string content = readFile(dir.file(name));
    // std::hash promises equal results only within one run of a program, which is enough here
    // because both snapshots of a comparison are taken by the same process.
    files[name] = std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
  }
  return files;
}

bool hasTemporary(const ScratchDirectory& dir) {
  for (const auto& name : dir.list()) {
    if (name.find(".kestrun-tmp.") != std::string::npos) return true;
  }
  return false;
}

// The child has to be waited for: until then it stays a zombie whose pid still counts as existing.
// _exit keeps it from running the exit handlers inherited from the test program.
pid_t deadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

TEST(Replacement, AbortAndDestructionKeepTheOldIndexAndRemoveTemporaries) {
  for (const auto& format : kFormats) {
    for (bool explicitAbort : {true, false}) {
      SCOPED_TRACE(std::string(format.name) + (explicitAbort ? " abort" : " destructor"));
      ScratchDirectory dir;
      std::string error;
      ASSERT_TRUE(writeIndex(format.name, dir.file(format.target), "Old", kOld, error)) << error;
      auto before = snapshot(dir);
      {
        // The writer lives in an inner block so that its destructor has run before the snapshot
        // below, with or without the explicit abort.
        auto writer = processor::createIndexWriter(format.name);
        processor::IndexTarget target{format.name, dir.file(format.target), "New", "UTF-8", "", false};
        ASSERT_TRUE(writer->begin(target, error)) << error;
        ASSERT_TRUE(writer->addArticle(1, kNew[0].article, error)) << error;
        writer->addKey("new", 1);
        // Without this check the comparison below would also pass for a writer that had put
        // nothing on disk yet.
        EXPECT_TRUE(hasTemporary(dir));
        if (explicitAbort) writer->abort();
      }
      EXPECT_EQ(snapshot(dir), before);
    }
  }
}

TEST(Replacement, UnwritableDirectoryFailsWithTheFileNamedAndKeepsTheOldIndex) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    ScratchDirectory dir;
    std::string error;
    ASSERT_TRUE(writeIndex(format.name, dir.file(format.target), "Old", kOld, error)) << error;
    auto before = snapshot(dir);
    // Root writes anywhere, so the attempt runs as an unprivileged user in a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (geteuid() == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Status 3 keeps a failure here apart from the writer's own results.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      } else {
        // A user without root privileges may own the directory, so its write permission is taken
        // away instead. The change outlives the child, which is why the parent sets the mode back.
        chmod(dir.path().c_str(), 0555);
      }
      std::string childError;
      bool ok = writeIndex(format.name, dir.file(format.target), "New", kNew, childError);
      bool named = childError.find(dir.path()) != std::string::npos &&
                   childError.find("Permission denied") != std::string::npos;
      // _exit leaves without running destructors, so the child does not clean up the scratch
      // directory that the parent still has to inspect.
      _exit(ok ? 1 : (named ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: message lacks the file or reason";
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST(Replacement, NewIndexReplacesTheOldOneCompletely) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    ScratchDirectory dir;
    ScratchDirectory reference;
    std::string error;
    ASSERT_TRUE(writeIndex(format.name, dir.file(format.target), "Old", kOld, error)) << error;
    ASSERT_TRUE(writeIndex(format.name, dir.file(format.target), "New", kNew, error)) << error;
    ASSERT_TRUE(writeIndex(format.name, reference.file(format.target), "New", kNew, error)) << error;
    EXPECT_EQ(dir.list(), reference.list());
    // SQLite databases with the same content need not have the same bytes, so for them only the
    // file names are compared.
    if (std::string(format.name) != "sqlite") {
      EXPECT_EQ(snapshot(dir), snapshot(reference));
    }
  }
}

TEST(Replacement, StaleTemporariesOfDeadRunsAreRemovedLiveOnesKept) {
  ScratchDirectory dir;
  std::string target = dir.file("book.ifo");
  std::string dead = target + ".kestrun-tmp." + std::to_string(deadPid());
  // Here the pid stands in the middle of the name, followed by ".dz", so it must be recognised
  // there too and not just at the end.
  std::string deadIntermediate = dir.file("book.dict.kestrun-tmp.") + std::to_string(deadPid()) + ".dz";
  // The parent process is certain to be another process than this one, and it is running while the
  // test waits on nothing else, so its pid stands for a second live run.
  std::string live = target + ".kestrun-tmp." + std::to_string(getppid());
  // With no pid in the name nothing tells whether its owner has ended, so the file must stay.
  std::string unrelated = dir.file("book.ifo.kestrun-tmp.notapid");
  for (const auto& path : {dead, deadIntermediate, live, unrelated}) writeFile(path, "x");
  std::string error;
  ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Book", kOld, error)) << error;
  EXPECT_FALSE(fileExists(dead));
  EXPECT_FALSE(fileExists(deadIntermediate));
  EXPECT_TRUE(fileExists(live));
  EXPECT_TRUE(fileExists(unrelated));
}

TEST(Replacement, InterruptingSignalRemovesTemporariesAndStillEndsTheProcess) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    ScratchDirectory dir;
    std::string error;
    ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Old", kOld, error)) << error;
    ASSERT_TRUE(writeIndex("sqlite", dir.file("book.db"), "Old", kOld, error)) << error;
    auto before = snapshot(dir);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string childError;
      auto stardict = processor::createIndexWriter("stardict");
      auto sqlite = processor::createIndexWriter("sqlite");
      processor::IndexTarget a{"stardict", dir.file("book"), "New", "UTF-8", "", false};
      processor::IndexTarget b{"sqlite", dir.file("book.db"), "New", "UTF-8", "", false};
      // Both writers are open when the signal arrives, so the removal has to cover the temporaries
      // of more than one writer in the process.
      if (!stardict->begin(a, childError) || !sqlite->begin(b, childError)) _exit(2);
      stardict->addArticle(1, "new", childError);
      sqlite->addArticle(1, "new", childError);
      // A process ended by a signal runs no destructors, so the writers' own cleanup cannot be
      // what removes the files.
      raise(signalNumber);
      _exit(1);  // not reached: the default action ends the process
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Status 2 means a writer could not begin, 1 that the process survived the signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST(Replacement, CommitRefusesADirectoryInTheTargetsPlaceBeforeTouchingAnything) {
  ScratchDirectory dir;
  std::string error;
  ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Old", kOld, error)) << error;
  ::unlink(dir.file("book.dict").c_str());
  // A file cannot be renamed over a directory, so this blocks one of the three files of the index.
  // Were that found only midway through the renames, new and old files would be left mixed.
  ASSERT_EQ(::mkdir(dir.file("book.dict").c_str(), 0755), 0);
  auto before = snapshot(dir);
  EXPECT_FALSE(writeIndex("stardict", dir.file("book"), "New", kNew, error));
  EXPECT_NE(error.find("book.dict"), std::string::npos) << error;
  EXPECT_TRUE(fileExists(dir.file("book.ifo")));
  EXPECT_FALSE(hasTemporary(dir));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"book.dict", "book.idx", "book.ifo"}));
}
