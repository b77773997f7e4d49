/*
 * Turns a task's script settings, the source reader's choice of code page and the counts of the
 * pass into labelled lines of text. The constructor settles layout and case; sourceIsUtf8 or
 * sourceOpened then sets the code page, and facts comes last, because it joins the thread that
 * sourceOpened may have started. That thread fills candidates_ through distances_, so neither may
 * be touched before the join. The task is held by reference and must outlive this object.
 */
#include "ReportRun.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace processor {

ReportRun::ReportRun(const TaskDefinition& task) : task_(task) {
  const ScriptParam* type = sourceParam("RecordType");
  // A missing type, one without a value and RECORD_UNKNOWN all leave layout_ empty. It gets its
  // display name only after paragraphLayout_ is worked out, because that test compares the raw
  // script names.
  layout_ = type && type->hasValue && type->value != "RECORD_UNKNOWN" ? type->value : "";
  // The source reader reads an unknown or missing layout as a paragraph layout.
  paragraphLayout_ = layout_ != "RECORD_LINE" && layout_ != "RECORD_FILE";
  if (layout_.empty()) layout_ = "RECORD_PARAGRAPH (the default)";
  for (const ScriptParam& param : task.keyParams)
    if (param.name == "CaseSensitive" && param.hasValue)
      caseSensitive_ = std::atoi(param.value.c_str()) != 0;
}

// Gives the first parameter of that name, or null when there is none. One that is found may still
// have no value, so callers that need one check hasValue as well.
const ScriptParam* ReportRun::sourceParam(const char* name) const {
  for (const ScriptParam& param : task_.sourceParams)
    if (param.name == name) return &param;
  return nullptr;
}

SourceReport::Settings ReportRun::settings(const std::string& readerFile) const {
  SourceReport::Settings settings;
  settings.file = task_.reportFile;
  settings.sourceFile = task_.sourceFile;
  settings.linesFile = readerFile;
  settings.caseSensitive = caseSensitive_;
  settings.paragraphLayout = paragraphLayout_;
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  settings.multiKey = task_.extractor.rfind("exMultikey", 0) == 0;
  return settings;
}

void ReportRun::sourceIsUtf8(bool detected) {
  codePage_ = detected ? "UTF-8 (detected)" : "UTF-8";
  if (detected) detection_ = "the source is valid UTF-8";
}

// Without a symbol map value, or with a map named in the script, the code page is known at once
// and no distances are needed. Only a map that autodetection really settled on leads to the
// computation; if the parameter is unset or still says "autodetect", nothing was detected.
void ReportRun::sourceOpened(const TParamList& params) {
  const ScriptParam* asked = sourceParam("SymbolMap");
  const char* chosen = params.getStr("SymbolMap");
  const bool autodetect = asked && asked->value == "autodetect";
  if (!asked || !asked->hasValue) {
    codePage_ = task_.encoding + " (no symbol map)";
    return;
  }
  if (!autodetect) {
    codePage_ = asked->value + " (symbol map), read as " + task_.encoding;
    return;
  }
  if (!chosen || std::string(chosen) == "autodetect") {
    codePage_ = task_.encoding + " (not detected)";
    detection_ = "the language file has no frequency table or no symbol map";
    return;
  }
  codePage_ = std::string(chosen) + " (detected), read as " + task_.encoding;
  chosen_ = chosen;
  const ScriptParam* language = sourceParam("LanguageFile");
  distances_ = std::make_unique<CodePageDistances>();
  if (!language || !distances_->loadLanguageFile(language->value)) {
    detection_ = "the language file cannot be read again";
    distances_.reset();
    return;
  }
  // When no thread can be started, the distances are computed here instead: the caller waits, but
  // facts finds the same result. The thread captures this object, which is why it must be neither
  // copied nor destroyed before the join.
  try {
    computing_ = std::thread([this] { candidates_ = distances_->distances(task_.sourceFile); });
  } catch (const std::system_error&) {
    candidates_ = distances_->distances(task_.sourceFile);
  }
}

// Destroying a thread that is still joinable ends the program, and this one still uses the
// members.
ReportRun::~ReportRun() {
  if (computing_.joinable()) computing_.join();
}

void ReportRun::describeDetection() {
  if (computing_.joinable()) computing_.join();
  // Without distances the text set by sourceOpened or sourceIsUtf8 stands. Resetting them below
  // also makes a second call stop here and keep the finished line.
  if (!distances_) return;
  distances_.reset();
  // An index still at -1 means that there is no such candidate: without a best one there is
  // nothing to describe, without a second one its part is left out.
  int best = -1, second = -1;
  CodePageDistances::bestTwo(candidates_, best, second);
  if (best < 0) {
    detection_ = "the distances cannot be computed";
    return;
  }
  detection_ = "best " + candidates_[best].map + " at distance " +
               std::to_string(candidates_[best].distance);
  if (second >= 0)
    detection_ += ", second " + candidates_[second].map + " at distance " +
                  std::to_string(candidates_[second].distance);
  detection_ += " (of " + std::to_string(candidates_.size()) + " maps; 0 is a perfect match)";
  if (candidates_[best].byPairs)
    detection_ += "; chosen by its letter pairs over a map closer to the frequency table";
  if (candidates_[best].map != chosen_) detection_ += "; the reader chose otherwise";
}

RunFacts ReportRun::facts(const TaskSummary& summary) {
  describeDetection();
  RunFacts facts;
  facts.emplace_back("source", task_.sourceFile);
  std::error_code failed;
  // The overload with an error code does not throw on a file system error, so a source that cannot
  // be measured shows as "unknown".
  const auto size = std::filesystem::file_size(task_.sourceFile, failed);
  facts.emplace_back("size", failed ? std::string("unknown") : std::to_string(size) + " bytes");
  std::string layout = layout_;
  if (const ScriptParam* reader = sourceParam("ReaderType"); reader && reader->hasValue)
    layout += ", reader " + reader->value;
  if (const ScriptParam* start = sourceParam("StartPosition"); start && start->hasValue)
    layout += ", from byte " + start->value;
  facts.emplace_back("layout", layout);
  std::string extractor = task_.extractor;
  std::string settings;
  // Parameters A=1 and B=2 give "(A=1, B=2)" behind the extractor's name, and each post-processor
  // follows as ", then " and its name.
  for (const ScriptParam& param : task_.keyParams)
    settings += (settings.empty() ? "" : ", ") + param.name + "=" + param.value;
  if (!settings.empty()) extractor += " (" + settings + ")";
  for (const std::string& post : task_.postProcessors) extractor += ", then " + post;
  facts.emplace_back("extractor", extractor);
  facts.emplace_back("records", std::to_string(summary.records));
  facts.emplace_back("keys", std::to_string(summary.keys));
  facts.emplace_back("without key", std::to_string(summary.withoutKey));
  facts.emplace_back("undefined bytes", std::to_string(summary.invalidBytes));
  facts.emplace_back("code page", codePage_);
  if (!detection_.empty()) facts.emplace_back("detection", detection_);
  return facts;
}

}  // namespace processor
