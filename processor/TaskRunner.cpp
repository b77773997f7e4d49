#include "TaskRunner.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "ConsoleLine.h"
#include "DebugStepper.h"
#include "Platform.h"
#include "RecordIndexer.h"
#include "RecordKeys.h"
#include "SourceFileCheck.h"
#include "TextConverter.h"
#include "Utf8Source.h"
#include "report/ReportRun.h"
#include "report/SourceReport.h"
#include "writers/KeyTable.h"

namespace processor {

namespace {

void reportFailure(const std::string& taskName, const std::string& what) {
  writeConsoleLine(stderr, "Task '" + taskName + "': " + what);
}

// A parameter list built from the script's parameters, in document order.
void fillParams(TParamList& list, const std::vector<ScriptParam>& params) {
  for (const ScriptParam& param : params)
    list.setStr(param.name.c_str(), param.hasValue ? param.value.c_str() : nullptr);
}

// Closes the reader opened for the task whichever way the task ends, or as soon as the pass
// is over, so that the source's mapping is gone before the indexes are sorted and written.
class OpenReader {
 public:
  explicit OpenReader(const SourceReaderApi& api) : api_(api) {}
  ~OpenReader() { closeNow(); }
  OpenReader(const OpenReader&) = delete;
  OpenReader& operator=(const OpenReader&) = delete;
  void closeNow() {
    if (open_) api_.close();
    open_ = false;
  }

 private:
  const SourceReaderApi& api_;
  bool open_ = true;
};

// The task's record, emptied of whatever the plug-ins handed over whichever way the task ends.
struct OwnedRecord {
  TRecord record{};
  ~OwnedRecord() { releaseRecordContents(record); }
};

// The writers of a task, sharing one budget for their keys; those not committed are aborted
// when the task ends.
class WriterSet {
 public:
  bool begin(const TaskDefinition& task, std::string& error) {
    budget_ = std::make_unique<KeyBudget>(static_cast<size_t>(task.memoryMiB) << 20);
    for (const IndexTarget& target : task.indexes) {
      std::unique_ptr<IndexWriter> writer = createIndexWriter(target.format);
      if (!writer) {
        error = "index '" + target.file + "': unknown format '" + target.format + "'";
        return false;
      }
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(target.file).parent_path(),
                                          ignored);
      writer->useKeyBudget(budget_.get());
      if (!writer->begin(target, error)) return false;
      // Spilled keys lie beside the first index, named after its first file, so that its
      // removal of stale temporaries also finds those of a killed run.
      if (writers_.empty()) budget_->placeSpillsBeside(writer->files().front());
      writers_.push_back(std::move(writer));
    }
    return true;
  }
  std::vector<std::unique_ptr<IndexWriter>>& writers() { return writers_; }
  // Memory the task holds beside the key tables during the pass (see KeyBudget::reserve).
  void reserveBeside(size_t bytes) { budget_->reserve(bytes); }
  // Memory of the key budget the tables leave spare while the indexes are prepared: while no
  // table spilled (they spill past half the budget) their merge takes nothing beyond what they
  // hold, and a quarter of the budget is spare; once they spilled, the merge's reading takes
  // it.
  size_t spareMemory() const { return budget_->spills() == 0 ? budget_->limit() / 4 : 0; }
  // Prepares every index, side by side, each on a thread of its own (or on this one when no
  // thread can start): the keys are merged and written in parallel. False with the message of
  // the first index, in script order, that failed.
  bool prepareAll(const TaskSummary& summary, std::string& error) {
    budget_->closeSpills();
    std::vector<std::string> errors(writers_.size());
    std::vector<char> prepared(writers_.size(), 0);
    auto prepare = [&](size_t i) {
      try {
        prepared[i] = writers_[i]->prepare(summary, errors[i]);
      } catch (const std::exception& exception) {
        errors[i] = std::string("writing the index failed: ") + exception.what();
      }
    };
    std::vector<std::thread> started;
    for (size_t i = 1; i < writers_.size(); ++i) {
      try {
        started.emplace_back(prepare, i);
      } catch (const std::system_error&) {
        prepare(i);
      }
    }
    if (!writers_.empty()) prepare(0);
    for (std::thread& thread : started) thread.join();
    for (size_t i = 0; i < writers_.size(); ++i) {
      if (!prepared[i]) {
        error = errors[i];
        return false;
      }
    }
    return true;
  }
  ~WriterSet() {
    for (auto& writer : writers_)
      if (writer) writer->abort();
  }

 private:
  std::unique_ptr<KeyBudget> budget_;  // outlives the writers
  std::vector<std::unique_ptr<IndexWriter>> writers_;
};

// With "SymbolMap" "autodetect" the source reader writes the map it detected into the list it
// was opened with; where it found none the list keeps "autodetect", and the user is told how
// to name the map instead.
void noteDetectedCodePage(const TaskDefinition& task, const TParamList& sourceParams,
                          TaskSummary& summary) {
  bool autodetect = false;
  for (const ScriptParam& param : task.sourceParams)
    autodetect = autodetect || (param.name == "SymbolMap" && param.value == "autodetect");
  if (!autodetect) return;
  summary.codePageAutodetected = true;
  const char* chosen = sourceParams.getStr("SymbolMap");
  if (chosen && std::strcmp(chosen, "autodetect") != 0) {
    summary.detectedCodePage = chosen;
    return;
  }
  std::string languageFile;
  for (const ScriptParam& param : task.sourceParams)
    if (param.name == "LanguageFile" && param.hasValue) languageFile = param.value;
  reportFailure(task.name,
                "the code page of '" + task.sourceFile + "' was not detected; " +
                    (languageFile.empty()
                         ? std::string("detection needs the \"LanguageFile\" of the source's "
                                       "language: give it, or name the source's symbol map in "
                                       "\"SymbolMap\"")
                         : "name its symbol map in the \"SymbolMap\" parameter of <source> (one "
                           "of the maps of '" + languageFile + "')"));
}

// The 8-bit code page a UTF-8 source is carried in through the plug-ins: the [CODEPAGE] of
// the source's language file, that of the built-in Russian data (Windows-1251) without one.
std::string languageCodePage(const TaskDefinition& task) { return defaultEncoding(task); }

// Writes a task's report on a thread of its own while the index writers prepare their
// indexes (inline when no thread can be started), once `pipeline` (when given) has told the
// report of the last records; wait gives the outcome, and the destructor waits whichever way
// the task ends.
class ReportWriting {
 public:
  ReportWriting(SourceReport& report, RunFacts facts, IndexingPipeline* pipeline)
      : report_(report), facts_(std::move(facts)), pipeline_(pipeline) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  ~ReportWriting() {
    if (thread_.joinable()) thread_.join();
  }
  ReportWriting(const ReportWriting&) = delete;
  ReportWriting& operator=(const ReportWriting&) = delete;
  bool wait(std::string& error) {
    if (thread_.joinable()) thread_.join();
    if (!written_) error = error_;
    return written_;
  }

 private:
  void run() {
    if (pipeline_ && !pipeline_->finishReporting(error_)) return;
    try {
      written_ = report_.write(facts_, error_);
    } catch (const std::exception& exception) {
      error_ = std::string("writing the report failed: ") + exception.what();
    } catch (...) {
      error_ = "writing the report failed";
    }
  }
  SourceReport& report_;
  RunFacts facts_;
  IndexingPipeline* pipeline_;
  std::thread thread_;
  bool written_ = false;
  std::string error_;
};

}  // namespace

std::string summaryLine(const std::string& taskName, const TaskSummary& summary,
                        const std::vector<std::string>& files, const std::string& reportFile) {
  std::string line = "Task '" + taskName + "': " + std::to_string(summary.records) +
                     " records, " + std::to_string(summary.keys) + " keys, " +
                     std::to_string(summary.withoutKey) + " without key ->";
  for (size_t i = 0; i < files.size(); ++i) line += (i ? ", " : " ") + files[i];
  if (summary.invalidBytes)
    line += ", " + std::to_string(summary.invalidBytes) + " undefined bytes";
  if (summary.emptyKeys) line += ", " + std::to_string(summary.emptyKeys) + " empty keys";
  if (summary.codePageAutodetected) {
    line += summary.detectedCodePage.empty() ? ", code page not detected"
                                             : ", code page " + summary.detectedCodePage + " (detected)";
  }
  if (!reportFile.empty()) line += ", report " + reportFile;
  return line;
}

bool TaskRunner::run(const TaskDefinition& task) {
  TaskSummary summary;
  summary.created = std::time(nullptr);

  std::string failure = checkSourceFile(task.sourceFile);
  if (!failure.empty()) {
    reportFailure(task.name, "source file '" + task.sourceFile + "' " + failure);
    return false;
  }
  TKeyFunction extractor = plugins_.extractor().keyFunction(task.extractor);
  std::vector<TKeyFunction> postProcessors;
  for (const std::string& name : task.postProcessors)
    postProcessors.push_back(plugins_.extractor().keyFunction(name));
  std::string error;
  std::unique_ptr<TextConverter> articles = TextConverter::toUtf8(task.encoding, error);
  std::unique_ptr<TextConverter> keys = TextConverter::toUtf8(task.encoding, error);
  if (!extractor || !articles || !keys) {
    reportFailure(task.name, error.empty() ? "extractor '" + task.extractor + "' is missing"
                                           : error);
    return false;
  }

  WriterSet writers;
  if (!writers.begin(task, error)) {
    reportFailure(task.name, error);
    return false;
  }
  // A source changed while it is read gives articles that are neither the old text nor the
  // new one (a memory-mapped source that shrinks reads as zero bytes past its new end).
  const SourceIdentity sourceBefore = identifySource(task.sourceFile);
  // A UTF-8 source reaches the plug-ins as 8-bit text in the language's code page.
  std::unique_ptr<Utf8Source> utf8;
  if (Utf8Source::Request request = Utf8Source::requestOf(task);
      request != Utf8Source::Request::kNone) {
    utf8 = Utf8Source::prepare(task, request, languageCodePage(task),
                               Utf8Source::scratchBaseFor(task.indexes.front().file), error);
    if (!utf8 && !error.empty()) {
      reportFailure(task.name, error);
      return false;
    }
  }
  if (utf8) {
    articles = TextConverter::toUtf8(utf8->codePage(), error);
    keys = TextConverter::toUtf8(utf8->codePage(), error);
    if (!articles || !keys) {
      reportFailure(task.name, error);
      return false;
    }
  }
  std::unique_ptr<SourceReport> report;
  std::unique_ptr<ReportRun> reportRun;
  if (!task.reportFile.empty()) {
    reportRun = std::make_unique<ReportRun>(task);
    report = std::make_unique<SourceReport>();
    if (!report->begin(reportRun->settings(utf8 ? utf8->readerFile() : task.sourceFile), error)) {
      reportFailure(task.name, error);
      return false;
    }
    writers.reserveBeside(SourceReport::passMemory());
  }

  TParamList sourceParams;
  fillParams(sourceParams, utf8 ? utf8->readerParams(task.sourceParams) : task.sourceParams);
  const SourceReaderApi& reader = plugins_.reader();
  if (reader.open(&sourceParams) == 0) {
    reportFailure(task.name, "the source reader could not open '" + task.sourceFile +
                                 "' (its reasons are in \"errors.log\")");
    return false;
  }
  OpenReader openReader(reader);
  if (!utf8) {
    noteDetectedCodePage(task, sourceParams, summary);
  } else if (utf8->detected()) {
    summary.codePageAutodetected = true;
    summary.detectedCodePage = "UTF-8";
  }
  if (reportRun) {
    if (utf8)
      reportRun->sourceIsUtf8(utf8->detected());
    else
      reportRun->sourceOpened(sourceParams);
  }
  TParamList keyParams;
  fillParams(keyParams, utf8 ? utf8->extractorParams(task.keyParams) : task.keyParams);
  plugins_.extractor().init(&keyParams);

  auto progress = reinterpret_cast<TProgress>(platform::findProgramSymbol("progress"));
  OwnedRecord owned;
  TRecord& record = owned.record;
  // The first field is the processor's own: it tells progress the keys' code page.
  TTaskContext context{platform::codePageNumber(utf8 ? utf8->codePage().c_str() : task.encoding.c_str()),
                       &record};
  RecordConverter converter(*articles, *keys, utf8 ? &utf8->spares() : nullptr);
  std::vector<uint32_t> characters;  // what the placeholders of a UTF-8 record stand for
  std::string shownKey;              // a UTF-8 record's key as progress shows it
  const int32_t utf8CodePage = platform::codePageNumber("UTF-8");
  converter.setReporting(report != nullptr);
  // Outside debug stepping, records are converted and written on threads of their own while
  // the next ones are read; a stepped task shows each record's keys before the next step, so
  // it indexes them at once.
  IndexingPipeline indexing(converter, writers.writers(), report.get());
  // Converting the articles is the pass's largest work after reading: with processors to
  // spare, a second converting thread shares it.
  std::unique_ptr<TextConverter> moreArticles, moreKeys;
  std::unique_ptr<RecordConverter> moreConverter;
  if (!stepper_ && platform::usableProcessors() >= 4) {
    const std::string& encoding = utf8 ? utf8->codePage() : task.encoding;
    std::string ignored;
    moreArticles = TextConverter::toUtf8(encoding, ignored);
    moreKeys = TextConverter::toUtf8(encoding, ignored);
    if (moreArticles && moreKeys) {
      moreConverter = std::make_unique<RecordConverter>(*moreArticles, *moreKeys,
                                                        utf8 ? &utf8->spares() : nullptr);
      moreConverter->setReporting(report != nullptr);
      indexing.addConverter(*moreConverter);
    }
  }
  const bool pipelined = !stepper_ && indexing.start();
  ConvertedBatch single;
  if (report) single.setReport(std::make_unique<ReportBatch>());
  while (true) {
    // Nothing of the previous record is left for an extractor to free or reuse.
    releaseRecordContents(record);
    if (stepper_) stepper_->waitForStep();
    int32_t result = reader.readNext(&context);
    if (result == vorn::kNoMoreRecords) break;
    if (result != vorn::kRecordRead) {
      reportFailure(task.name, "reading '" + task.sourceFile + "' failed after " +
                                   std::to_string(summary.records) + " records (result " +
                                   std::to_string(result) + "; see \"errors.log\")");
      return false;
    }
    uint64_t recordNumber = ++summary.records;
    const int64_t position =
        (report || utf8) && reader.getRecordPosition ? reader.getRecordPosition() : -1;
    if (utf8) utf8->prepareRecord(record, position, characters);
    extractor(&context);
    for (TKeyFunction postProcess : postProcessors) postProcess(&context);
    if (progress) {
      // A UTF-8 source's key may stand for characters the code page lacks: it is shown in
      // UTF-8 then, the other keys as they are.
      if (utf8 && record.key && utf8->keyForDisplay(record.key, shownKey)) {
        TRecord shown = record;
        shown.key = shownKey.data();
        TTaskContext shownContext{utf8CodePage, &shown};
        progress(&shownContext);
      } else {
        progress(&context);
      }
    }
    if (pipelined) {
      // finish() tells what went wrong
      if (!indexing.push(recordNumber, record, characters, position)) break;
      continue;
    }
    single.clear();
    if (report) single.report()->clear();
    converter.convert(recordNumber, record, single, characters, position);
    if (stepper_) stepper_->showKeys(converter.lastKeys());
    if (!single.writeTo(writers.writers(), error)) {
      reportFailure(task.name, error);
      return false;
    }
    if (report) report->add(*single.report());
  }
  // With a report, the report's thread may still be taking in the last records; the
  // report's writing waits for it, beside the indexes' preparation.
  if (pipelined && !indexing.finishWriting(error)) {
    reportFailure(task.name, error);
    return false;
  }
  converter.addCounts(summary);
  if (moreConverter) moreConverter->addCounts(summary);
  openReader.closeNow();
  if (identifySource(task.sourceFile) != sourceBefore) {
    reportFailure(task.name, "source file '" + task.sourceFile +
                                 "' changed while it was being read; the index was not replaced");
    return false;
  }

  // Every index is written before any target is replaced: a task that fails keeps all of
  // its old indexes.
  std::optional<ReportWriting> reportWriting;
  if (report) {
    // The report's rows kept between the sweeps of its key sections may take what the key
    // tables leave spare.
    report->setKeptRowBytes(std::max<uint64_t>(SourceReport::kKeptRowBytes, writers.spareMemory()));
    reportWriting.emplace(*report, reportRun->facts(summary), pipelined ? &indexing : nullptr);
  }
  if (!writers.prepareAll(summary, error)) {
    reportFailure(task.name, error);
    return false;
  }
  if (reportWriting && !reportWriting->wait(error)) {
    reportFailure(task.name, error);
    return false;
  }
  if (report) report->startSync();
  std::vector<std::string> files;
  for (auto& writer : writers.writers()) {
    if (!writer->commit(summary, error)) {
      reportFailure(task.name, error);
      writer.reset();
      return false;
    }
    for (const std::string& file : writer->files()) files.push_back(file);
    writer.reset();
  }
  // The report is replaced last, once every index is: a task that fails keeps the old one.
  if (report && !report->commit(error)) {
    reportFailure(task.name, error);
    return false;
  }
  writeConsoleLine(stdout, summaryLine(task.name, summary, files, task.reportFile));
  return true;
}

}  // namespace processor
