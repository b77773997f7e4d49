/*
 * Reads a task script into memory, parses it as XML and turns it into a Script, collecting problem
 * messages along the way instead of stopping at the first. ScriptLoader::load reads the bytes, has
 * pugixml parse them and passes the document to ScriptChecker, which walks from the root to the
 * tasks and from there to their sources, keys, indexes and report. The checker appends to the
 * loader's own problem list, and one entry there makes load discard the built Script. Messages get
 * their line numbers from byte offsets through LineTable, so the parsed text and the table must
 * come from the same bytes. State about the current task lives in checker members that checkTask
 * resets before reading the children.
 */
#include "ScriptLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>

#include "LanguageFileInfo.h"
#include "ScriptNames.h"
#include "SourceFileCheck.h"
#include "TextConverter.h"

namespace processor {

// Needs sourceParams to be filled already, with paths resolved by checkParams. A language file
// that yields no code page does not end the search; when the loop finds none, the result is
// kDefaultEncoding.
std::string defaultEncoding(const TaskDefinition& task) {
  // The [CODEPAGE] of the source's language file: the code page its maps translate into.
  for (const ScriptParam& param : task.sourceParams) {
    if (param.name != "LanguageFile" || !param.hasValue) continue;
    std::string codePage = languageFileCodePage(param.value);
    if (!codePage.empty()) return codePage;
  }
  return kDefaultEncoding;
}

// The pointer leads into the tasks vector, so it is good only while this Script lives and its
// tasks are not changed. Checked scripts have unique names, so the first match is the sole one.
const TaskDefinition* Script::findTask(const std::string& name) const {
  for (const TaskDefinition& task : tasks)
    if (task.name == name) return &task;
  return nullptr;
}

namespace {

// Line numbers of byte offsets in the script's text.
class LineTable {
 public:
  // Offsets are stored in ascending order, which the binary search in lineOf relies on.
  explicit LineTable(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') lineEnds_.push_back(i);
  }
  int lineOf(ptrdiff_t offset) const {
    if (offset < 0) return 1;
    auto it = std::lower_bound(lineEnds_.begin(), lineEnds_.end(), static_cast<size_t>(offset));
    return static_cast<int>(it - lineEnds_.begin()) + 1;
  }

 private:
  std::vector<size_t> lineEnds_;
};

// Accepts an optional sign followed by at least one digit: "-12" passes, while "" and "+" fail
// because no digit is left. The size of the number is not checked, so a caller that converts it
// must handle overflow itself.
bool isInteger(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The loop stops before the terminating zero, which matters because strchr would find that
// character too. An empty text counts as blank.
bool isBlankText(const char* text) {
  for (; *text; ++text)
    if (!std::strchr(" \t\r\n", *text)) return false;
  return true;
}

// Checks one parsed document and builds the script from it.
class ScriptChecker {
 public:
  ScriptChecker(const std::string& file, const std::string& text,
                std::vector<std::string>& problems)
      : file_(file), lines_(text), problems_(problems) {
    // Made absolute so that later resolving does not depend on the working directory. A script
    // given as "./a.xml" in /home/u has the parent "/home/u/.", which normalizes to "/home/u/";
    // the next statement drops that last slash but leaves the root "/" whole.
    directory_ = std::filesystem::absolute(std::filesystem::path(file)).parent_path()
                     .lexically_normal().string();
    if (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
  }

  // Goes on after most problems so that one run reports as many as possible. The returned Script
  // may therefore be incomplete and is meaningful only if the problem list stayed empty.
  Script check(const pugi::xml_document& document) {
    Script script;
    script.file = file_;
    script.directory = directory_;
    pugi::xml_node root;
    // The first element becomes the root, and later ones are reported but not read. Nodes of other
    // types at the top level are passed over.
    for (pugi::xml_node node : document.children()) {
      if (node.type() == pugi::node_element) {
        if (root) {
          problem(node, "a second top-level element <" + std::string(node.name()) + ">");
          continue;
        }
        root = node;
      }
    }
    if (!root) {
      problems_.push_back(file_ + ":1: no <script> element");
      return script;
    }
    if (std::string(root.name()) != "script") {
      problem(root, "the top-level element is <" + std::string(root.name()) +
                        ">, expected <script>");
      return script;
    }
    checkAttributes(root, {"memory"});
    // Used when the attribute is absent. The value is copied into each task below.
    uint64_t memoryMiB = 256;
    if (pugi::xml_attribute memory = root.attribute("memory")) {
      // A whole number of MiB, at least 1: the memory all key tables of a task share.
      const std::string value = memory.value();
      char* end = nullptr;
      errno = 0;
      const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
      // The test of the first character is needed because strtoull skips leading blanks and
      // accepts a sign: "-1" would wrap round to a huge number. The end pointer catches trailing
      // text such as "64M", and errno catches values too large for the type.
      if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
          parsed < 1 || parsed > (uint64_t{1} << 32))
        problem(root, "the attribute 'memory' must be a number of MiB from 1 to 4294967296, not '" +
                          value + "'");
      else
        memoryMiB = parsed;
    }
    // Task name to the line of its first use, so that the message about a repeated name can point
    // back to it.
    std::map<std::string, int> taskLines;
    for (pugi::xml_node child : root.children()) {
      if (!isElement(child, root, {"task"})) continue;
      TaskDefinition task = checkTask(child);
      task.memoryMiB = memoryMiB;
      // The missing name was already reported by required(), and an empty name must not take part
      // in the search for duplicates.
      if (task.name.empty()) continue;
      auto [first, inserted] = taskLines.emplace(task.name, task.line);
      if (!inserted) {
        problem(child, "task name '" + task.name + "' is used twice (first at line " +
                           std::to_string(first->second) + ")");
        continue;
      }
      script.tasks.push_back(std::move(task));
    }
    if (taskLines.empty()) problem(root, "the script has no <task>");
    return script;
  }

 private:
  // The offset counts bytes in the buffer pugixml parsed, which is the same text that lines_ was
  // built from.
  int lineOf(pugi::xml_node node) const { return lines_.lineOf(node.offset_debug()); }

  void problem(pugi::xml_node node, const std::string& what) {
    problems_.push_back(file_ + ":" + std::to_string(lineOf(node)) + ": " + what);
  }

  // True for an element of one of the allowed names; a problem for other elements and for
  // text other than blanks. Comments and processing instructions are allowed anywhere.
  bool isElement(pugi::xml_node node, pugi::xml_node parent,
                 std::initializer_list<const char*> allowed) {
    // Returning false means "skip this node", whether or not a problem was recorded, so callers
    // simply continue. Blank text between elements ends up here too and passes silently.
    switch (node.type()) {
      case pugi::node_element:
        for (const char* name : allowed)
          if (std::strcmp(node.name(), name) == 0) return true;
        problem(node, "unknown element <" + std::string(node.name()) + "> in <" +
                          parent.name() + ">");
        return false;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!isBlankText(node.value()))
          problem(node, "unexpected text in <" + std::string(parent.name()) + ">");
        return false;
      default:
        return false;
    }
  }

  // Reports unknown attributes but returns nothing: the caller goes on and reads the attributes it
  // knows.
  void checkAttributes(pugi::xml_node node, std::initializer_list<const char*> allowed) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      bool known = false;
      for (const char* name : allowed) known = known || std::strcmp(attribute.name(), name) == 0;
      if (!known)
        problem(node, "unknown attribute '" + std::string(attribute.name()) + "' of <" +
                          node.name() + ">");
    }
  }

  // The value of a required attribute; a problem when it is absent or empty.
  std::string required(pugi::xml_node node, const char* name) {
    // Both failures are reported here and give an empty string, so callers test for empty and stay
    // silent rather than report the same fault again.
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
      problem(node, "<" + std::string(node.name()) + "> lacks the attribute '" + name + "'");
      return {};
    }
    if (!*attribute.value()) {
      problem(node, "the attribute '" + std::string(name) + "' of <" + node.name() +
                        "> is empty");
      return {};
    }
    return attribute.value();
  }

  // Works on the spelling alone: the file need not exist and symbolic links are not followed. With
  // the script in /d/s, "../out/x" becomes "/d/out/x". Index, report and source paths all pass
  // through here, which lets them be compared as strings.
  std::string resolve(const std::string& fileName) const {
    std::filesystem::path path(fileName);
    if (path.is_relative()) path = std::filesystem::path(directory_) / path;
    return path.lexically_normal().string();
  }

  // With an empty list of allowed names, isElement reports any child element and any text that is
  // not blank, so its result is not needed.
  void checkNoChildren(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) isElement(child, node, {});
  }

  // Children may come in any order, so whatever depends on several of them is settled after the
  // loop. Problems do not stop the check, and the task is returned even when it is incomplete.
  TaskDefinition checkTask(pugi::xml_node node) {
    TaskDefinition task;
    task.line = lineOf(node);
    checkAttributes(node, {"name", "encoding"});
    task.name = required(node, "name");
    // One checker serves all tasks of the script. Without this reset, the encoding and homonym
    // settings of the previous task would leak into this one.
    taskEncoding_.clear();
    encodingLine_ = 0;
    homonyms_.clear();
    // An unknown encoding is reported and leaves both fields empty, so the indexes are then
    // checked as if <task> had named none.
    if (pugi::xml_attribute encoding = node.attribute("encoding")) {
      if (!TextConverter::isKnownEncoding(encoding.value())) {
        problem(node, "unknown encoding '" + std::string(encoding.value()) + "'");
      } else {
        taskEncoding_ = encoding.value();
        task.encoding = taskEncoding_;
        encodingLine_ = task.line;
      }
    }
    int sources = 0, keys = 0, reports = 0;
    // Resolved path of each index file and the line of its first use. checkIndex fills it and
    // checkReport searches it.
    std::map<std::string, int> indexLines;
    pugi::xml_node report;
    for (pugi::xml_node child : node.children()) {
      if (!isElement(child, node, {"source", "keys", "postprocess", "index", "report"})) continue;
      std::string element = child.name();
      if (element == "source") {
        // Counted before it is checked, so a faulty <source> still counts as present and a second
        // one is refused without overwriting the first. <keys> and <report> follow the same
        // pattern.
        if (++sources > 1) {
          problem(child, "task '" + task.name + "' has a second <source>");
          continue;
        }
        checkSource(child, task);
      } else if (element == "keys") {
        if (++keys > 1) {
          problem(child, "task '" + task.name + "' has a second <keys>");
          continue;
        }
        checkKeys(child, task);
      } else if (element == "postprocess") {
        checkAttributes(child, {"function"});
        checkNoChildren(child);
        std::string function = required(child, "function");
        if (function.empty()) continue;
        if (!isOneOf(function, kPostProcessors))
          problem(child, "unknown post-processor '" + function + "' " + oneOfText(kPostProcessors));
        else
          task.postProcessors.push_back(function);
      } else if (element == "report") {
        if (++reports > 1) {
          problem(child, "task '" + task.name + "' has a second <report>");
          continue;
        }
        // Only remembered here. checkReport compares the report with the source and with the
        // task's indexes, which are complete only after the loop, since <report> may stand before
        // them.
        report = child;
      } else {
        checkIndex(child, task, indexLines);
      }
    }
    if (report) checkReport(report, task, indexLines);
    if (sources == 0) problem(node, "task '" + task.name + "' has no <source>");
    if (keys == 0) problem(node, "task '" + task.name + "' has no <keys>");
    if (indexLines.empty()) problem(node, "task '" + task.name + "' has no <index>");
    // Still empty when neither <task> nor an <index> supplied a known encoding.
    if (task.encoding.empty()) task.encoding = defaultEncoding(task);
    // A word found in thousands of articles must not become one article: the homonyms of a
    // multi-key task stay separate unless the index asks otherwise.
    const bool multiKey = isOneOf(task.extractor, kMultiKeyExtractors);
    // Done after the loop because <source> and <keys> may follow an <index>. homonyms_ runs
    // parallel to task.indexes. Example: a stardict index without the attribute merges under
    // exKeyFirstLine but not under exMultikeyAllWordsClean, where only "merge" turns it on. Other
    // formats get false.
    for (size_t i = 0; i < task.indexes.size(); ++i) {
      IndexTarget& index = task.indexes[i];
      index.sourceFile = task.sourceFile;
      index.mergeHomonyms = index.format == "stardict" &&
                            (homonyms_[i].empty() ? !multiKey : homonyms_[i] == "merge");
    }
    shareSourceLanguageFile(task);
    return task;
  }

  // One language file in <source> serves the whole task: the extractor gets it when <keys>
  // names none.
  static void shareSourceLanguageFile(TaskDefinition& task) {
    auto isLanguageFile = [](const ScriptParam& p) { return p.name == "LanguageFile"; };
    // A LanguageFile given in <keys> wins, even if its value is missing or faulty.
    if (std::any_of(task.keyParams.begin(), task.keyParams.end(), isLanguageFile)) return;
    auto source = std::find_if(task.sourceParams.begin(), task.sourceParams.end(), isLanguageFile);
    // The copied parameter already holds the resolved path, so it is not checked a second time.
    if (source != task.sourceParams.end() && source->hasValue) task.keyParams.push_back(*source);
  }

  // Reads the <param> children; file-valued parameters are resolved and checked.
  std::vector<ScriptParam> checkParams(pugi::xml_node node,
                                       std::span<const std::string_view> known) {
    // Serves both <source> and <keys>; `known` holds the parameter names of the element at hand.
    // The result keeps script order and contains each name at most once.
    std::vector<ScriptParam> params;
    std::map<std::string, int> seen;
    // Only <keys> may carry an attribute of its own; its value is read later, in checkKeys.
    checkAttributes(node, node.name() == std::string("keys")
                              ? std::initializer_list<const char*>{"extractor"}
                              : std::initializer_list<const char*>{});
    for (pugi::xml_node child : node.children()) {
      if (!isElement(child, node, {"param"})) continue;
      checkAttributes(child, {"name", "value"});
      checkNoChildren(child);
      std::string name = required(child, "name");
      if (name.empty()) continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        problem(child, "unknown parameter '" + name + "' of <" + node.name() + "> " + oneOfText(known));
        continue;
      }
      // The first use is kept. A repeat is reported with the line of the first and is not added to
      // the result.
      auto [first, inserted] = seen.emplace(name, lineOf(child));
      if (!inserted) {
        problem(child, "parameter '" + name + "' is given twice (first at line " +
                           std::to_string(first->second) + ")");
        continue;
      }
      // For a missing attribute pugixml gives an empty string, so an absent value and an empty one
      // both end as hasValue false.
      ScriptParam param{name, child.attribute("value").value(), false};
      param.hasValue = !param.value.empty();
      // Must come before the push, because it may replace the value with a resolved path. The
      // parameter is kept even when its value is faulty; the recorded problem is what rejects the
      // script.
      checkParamValue(child, param);
      params.push_back(std::move(param));
    }
    return params;
  }

  // Changes the parameter only for the two file names, whose value becomes an absolute path. Names
  // without a branch here, such as ReaderType and SymbolMap, pass unchecked, and the optional ones
  // may be empty.
  void checkParamValue(pugi::xml_node node, ScriptParam& param) {
    const std::string& name = param.name;
    if (name == "SourceFile" || name == "LanguageFile") {
      if (!param.hasValue) {
        problem(node, "parameter '" + name + "' has no value");
        return;
      }
      // Resolved before the check, so that the file tested is the same one later code gets and the
      // message shows the full path.
      param.value = resolve(param.value);
      std::string failure =
          name == "SourceFile" ? checkSourceFile(param.value) : checkReadableFile(param.value);
      if (!failure.empty())
        problem(node, (name == "SourceFile" ? "source file '" : "language file '") +
                          param.value + "' " + failure);
    } else if (name == "RecordType") {
      if (param.hasValue && !isOneOf(param.value, kRecordTypes))
        problem(node, "unknown record type '" + param.value + "' " + oneOfText(kRecordTypes, 1));
    } else if (name == "StartPosition" || name == "CaseSensitive" || name == "MinWordLength") {
      // CaseSensitive counts as a number as well: "1" passes and "true" is reported.
      if (param.hasValue && !isInteger(param.value))
        problem(node, "parameter '" + name + "' is not a number: '" + param.value + "'");
    }
  }

  void checkSource(pugi::xml_node node, TaskDefinition& task) {
    task.sourceParams = checkParams(node, kSourceParams);
    for (const ScriptParam& param : task.sourceParams)
      if (param.name == "SourceFile") task.sourceFile = param.value;
    // An empty sourceFile alone is not enough for this message: a SourceFile parameter without a
    // value was already reported by checkParamValue.
    if (task.sourceFile.empty() &&
        std::none_of(task.sourceParams.begin(), task.sourceParams.end(),
                     [](const ScriptParam& p) { return p.name == "SourceFile"; }))
      problem(node, "<source> lacks the parameter 'SourceFile'");
  }

  void checkKeys(pugi::xml_node node, TaskDefinition& task) {
    // The parameters are read before the extractor, so their problems are reported even when the
    // extractor is missing or unknown. In that case task.extractor stays as it was.
    task.keyParams = checkParams(node, kKeyParams);
    std::string extractor = required(node, "extractor");
    if (extractor.empty()) return;
    if (!isOneOf(extractor, kExtractors))
      problem(node, "unknown extractor '" + extractor + "' " + oneOfText(kExtractors));
    else
      task.extractor = extractor;
  }

  // The report file: beside the indexes, neither one of their files nor the source.
  void checkReport(pugi::xml_node node, TaskDefinition& task, const std::map<std::string, int>& indexLines) {
    // Runs after all indexes of the task are known. Each failed test returns early, so reportFile
    // is set only when every test has passed.
    checkAttributes(node, {"file"});
    checkNoChildren(node);
    std::string file = required(node, "file");
    if (file.empty()) return;
    file = resolve(file);
    std::string directory = std::filesystem::path(file).parent_path().string();
    std::string failure = checkOutputDirectory(directory);
    if (!failure.empty()) {
      problem(node, "output directory '" + directory + "' cannot be used: " + failure);
      return;
    }
    // indexLines also holds files of indexes that were refused, so a clash with one of those is
    // reported too.
    auto index = indexLines.find(file);
    if (index != indexLines.end()) {
      problem(node, "report file '" + file + "' is also written at line " +
                        std::to_string(index->second));
      return;
    }
    // The formats of several files name them FILE.EXTENSION.
    for (const IndexTarget& target : task.indexes) {
      // rfind with position 0 tests for a prefix. For a stardict index "/out/dict", the report
      // "/out/dict.txt" is refused, while "/out/dictionary.txt" passes because the dot is part of
      // the prefix.
      if ((target.format == "stardict" || target.format == "dictd") &&
          file.rfind(target.file + ".", 0) == 0) {
        // at() finds its entry because checkIndex records the path before it adds an index to the
        // task.
        problem(node, "report file '" + file + "' may be a file of the index '" + target.file +
                          "' at line " + std::to_string(indexLines.at(target.file)));
        return;
      }
    }
    // The overload with an error code does not throw. It is needed because the report file usually
    // does not exist yet, in which case the comparison gives false. When both files exist, it also
    // finds the source behind a link, which comparing strings would miss.
    std::error_code ignored;
    if (file == task.sourceFile ||
        (!task.sourceFile.empty() && std::filesystem::equivalent(file, task.sourceFile, ignored))) {
      problem(node, "report file '" + file + "' is the source file");
      return;
    }
    task.reportFile = file;
  }

  // Keeps checking after a fault so that several problems of one <index> are reported together;
  // `usable` remembers whether the index may join the task.
  void checkIndex(pugi::xml_node node, TaskDefinition& task, std::map<std::string, int>& indexLines) {
    checkAttributes(node, {"format", "file", "name", "encoding", "compress", "homonyms"});
    checkNoChildren(node);
    IndexTarget index;
    index.format = required(node, "format");
    std::string file = required(node, "file");
    bool usable = !index.format.empty() && !file.empty();
    if (!index.format.empty() && !isKnownIndexFormat(index.format)) {
      problem(node, "unknown index format '" + index.format + "' " + oneOfText(kIndexFormats));
      usable = false;
    }
    pugi::xml_attribute name = node.attribute("name");
    // An absent name and an empty one both fall back to the task's name.
    index.name = name && *name.value() ? name.value() : task.name;
    // An index without an encoding of its own takes the task's; one of its own must agree
    // with the task's and with every other index of the task.
    pugi::xml_attribute encoding = node.attribute("encoding");
    // Order of choice: the index's own attribute, then a known encoding of <task>, then the
    // default derived from the source parameters read so far.
    index.encoding = encoding ? encoding.value()
                     : !taskEncoding_.empty() ? taskEncoding_ : defaultEncoding(task);
    if (!TextConverter::isKnownEncoding(index.encoding)) {
      problem(node, "unknown encoding '" + index.encoding + "'");
      usable = false;
    } else if (task.encoding.empty()) {
      // The first index with a known encoding sets it for the task, even if that index is later
      // refused. If the first says UTF-8 and the next falls back to WINDOWS-1251, the second is
      // reported with the line of the first.
      task.encoding = index.encoding;
      encodingLine_ = lineOf(node);
    } else if (task.encoding != index.encoding) {
      problem(node, "encoding '" + index.encoding + "' differs from '" + task.encoding +
                        (taskEncoding_.empty() ? "' at line " : "' of <task> at line ") +
                        std::to_string(encodingLine_) +
                        ": the indexes of a task share the code page of its source");
      usable = false;
    }
    // A wrong value is reported but does not clear `usable`. For text and sqlite, compress="no" is
    // accepted and only "yes" is a problem.
    if (pugi::xml_attribute compress = node.attribute("compress")) {
      std::string value = compress.value();
      if (value == "yes")
        index.compress = true;
      else if (value != "no")
        problem(node, "the attribute 'compress' must be \"yes\" or \"no\", not '" + value + "'");
      if (index.compress && (index.format == "text" || index.format == "sqlite"))
        problem(node, "the attribute 'compress' applies to stardict and dictd indexes only");
    }
    // Stays empty when the attribute is absent, which checkTask reads as "decide by the
    // extractor".
    std::string homonyms;
    if (pugi::xml_attribute attribute = node.attribute("homonyms")) {
      homonyms = attribute.value();
      if (homonyms != "merge" && homonyms != "separate")
        problem(node, "the attribute 'homonyms' must be \"merge\" or \"separate\", not '" +
                          homonyms + "'");
      else if (!index.format.empty() && index.format != "stardict")
        problem(node, "the attribute 'homonyms' applies to stardict indexes only");
    }
    if (!file.empty()) {
      index.file = resolve(file);
      std::string directory = std::filesystem::path(index.file).parent_path().string();
      std::string failure = checkOutputDirectory(directory);
      if (!failure.empty()) {
        problem(node, "output directory '" + directory + "' cannot be used: " + failure);
        usable = false;
      }
      // Recorded even when the index is already unusable, so that later indexes and the report are
      // still compared with this path. checkTask also takes an empty map as a sign that the task
      // has no <index>.
      auto [first, inserted] = indexLines.emplace(index.file, lineOf(node));
      if (!inserted) {
        problem(node, "index file '" + index.file + "' is also written at line " +
                          std::to_string(first->second));
        usable = false;
      }
    }
    // Both lists grow together. Pushing to only one of them would shift homonyms_[i] away from
    // task.indexes[i] in checkTask.
    if (usable) {
      task.indexes.push_back(std::move(index));
      homonyms_.push_back(homonyms);
    }
  }

  // The path as the caller gave it, which starts every message of the checker; directory_ is the
  // absolute form that resolve() builds on.
  std::string file_;
  std::string directory_;
  LineTable lines_;
  // Borrowed from the ScriptLoader, which must outlive the checker.
  std::vector<std::string>& problems_;
  // Of the task being checked: the encoding its <task> names (or ""), the line where the
  // task's encoding was first given, and the homonyms attribute of each usable index.
  std::string taskEncoding_;
  int encodingLine_ = 0;
  std::vector<std::string> homonyms_;
};

// Reads the whole script into `text`: "" on success, otherwise what is wrong, with the
// system's reason (a script that is missing, unreadable or not a regular file).
std::string readScriptFile(const std::string& scriptFile, std::string& text) {
  // The file is opened first and examined through the descriptor, so the type check and the
  // reading concern the same file even if the path is replaced meanwhile.
  const int descriptor = ::open(scriptFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return std::string("the script cannot be read (") + std::strerror(errno) + ")";
  // Zeroed so that st_mode is defined if fstat fails; the test for a directory below then gives
  // false.
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Opening a directory for reading succeeds, so it has to be recognized here rather than by a
    // failed open.
    const bool directory = S_ISDIR(info.st_mode);
    ::close(descriptor);
    return directory ? "the script is a directory, not a file" : "the script is not a regular file";
  }
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the call before any data came, so the read is simply repeated.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(descriptor);
      return std::string("the script cannot be read (") + std::strerror(error) + ")";
    }
    // Appends, so the caller must pass an empty string. A read may return fewer bytes than asked
    // for; only 0 ends the loop.
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(descriptor);
  return "";
}

}  // namespace

// Clears the problems of an earlier call, so one loader can be used again. An unreadable file and
// malformed XML stop at once with a single message, while faults in the content are gathered by
// the checker.
std::optional<Script> ScriptLoader::load(const std::string& scriptFile) {
  problems_.clear();
  std::string text;
  std::string unreadable = readScriptFile(scriptFile, text);
  if (!unreadable.empty()) {
    problems_.push_back(scriptFile + ": " + unreadable);
    return std::nullopt;
  }

  // Separate from the checker's own table, because a parse error must be given a line before there
  // is a document to check.
  LineTable lines(text);
  pugi::xml_document document;
  // Naming UTF-8 keeps pugixml from guessing the encoding and converting the text, which would
  // shift its offsets against the line table. load_buffer works on a copy, so `text` stays
  // unchanged for the checker.
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(),
                                                       pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    problems_.push_back(scriptFile + ":" + std::to_string(lines.lineOf(parsed.offset)) +
                        ": malformed XML: " + parsed.description());
    return std::nullopt;
  }
  ScriptChecker checker(scriptFile, text, problems_);
  Script script = checker.check(document);
  // Any problem, however small, rejects the whole script; the caller learns the reasons from
  // problems().
  if (!problems_.empty()) return std::nullopt;
  return script;
}

}  // namespace processor
