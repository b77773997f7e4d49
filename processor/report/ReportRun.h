// What the source report's first section tells of a task's run.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodePageDistances.h"
#include "HostInterface.h"
#include "Script.h"
#include "SourceReport.h"

namespace processor {

// Gathers the facts of one task's run for its report: the settings from the script, the code
// page the source reader chose when it opened the source (and, when it detected it, how clear
// the choice was), and the counts of the finished pass.
class ReportRun {
 public:
  explicit ReportRun(const TaskDefinition& task);
  // Waits for the distances still being computed.
  ~ReportRun();
  ReportRun(const ReportRun&) = delete;
  ReportRun& operator=(const ReportRun&) = delete;

  // The report's settings for the task, whose source reader reads `readerFile` (the source,
  // or the 8-bit copy of a UTF-8 source, with the same lines).
  SourceReport::Settings settings(const std::string& readerFile) const;
  // After the source reader opened the source with `params` (where it stores the symbol map it
  // detected): learns the code page and, when it detected one, starts computing the
  // detection's distances on a thread of its own (a source in a script the language file does
  // not fit is read whole, once per map), so that the pass need not wait for them.
  void sourceOpened(const TParamList& params);
  // Instead of sourceOpened for a UTF-8 source (`detected`: found so by "autodetect").
  void sourceIsUtf8(bool detected);
  // The facts, in the order they are shown (after the distances are known).
  RunFacts facts(const TaskSummary& summary);

 private:
  const ScriptParam* sourceParam(const char* name) const;
  // The detection line from the distances.
  void describeDetection();

  const TaskDefinition& task_;
  std::string layout_;
  bool paragraphLayout_ = false;
  bool caseSensitive_ = false;
  std::string codePage_;
  std::string detection_;
  std::string chosen_;  // the map the reader detected
  std::unique_ptr<CodePageDistances> distances_;
  std::vector<CodePageDistances::Candidate> candidates_;
  std::thread computing_;
};

}  // namespace processor
