// A throw-away installed tree for one run of Kestrun: bin/Kestrun (a copy of the built
// program), lib/libPlatform.so and, unless left out, a stand-in task processor as
// lib/libProcessor.so, which Kestrun finds as "Processor.dll" beside its own bin/ directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TKestrunTree {
 public:
  // `fakeVariant` names a built stand-in (e.g. "full", "onlyProcessTask"); "" leaves the task
  // processor out.
  explicit TKestrunTree(const std::string& fakeVariant);
  ~TKestrunTree();
  TKestrunTree(const TKestrunTree&) = delete;
  TKestrunTree& operator=(const TKestrunTree&) = delete;

  std::string program() const { return (root_ / "bin" / "Kestrun").string(); }
  // The file the stand-in logs its calls and steps to (FAKE_LOG).
  std::string logFile() const { return (root_ / "fake.log").string(); }
  // The lines of the log; none when nothing was logged.
  std::vector<std::string> logLines() const;
  // Number of steps the stand-in took.
  int stepsTaken() const;

 private:
  std::filesystem::path root_;
};
