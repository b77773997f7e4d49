// The task model: what a loaded script asks the task processor to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/IndexWriter.h"

namespace processor {

// One <param> of <source> or <keys>: the value is absent when the element has none.
struct ScriptParam {
  std::string name;
  std::string value;
  bool hasValue = false;
};

// One task: a source read once, keys extracted from every record, one or more indexes.
struct TaskDefinition {
  std::string name;
  int line = 0;                              // line of the <task> element
  std::vector<ScriptParam> sourceParams;     // in document order; file names made absolute
  std::string sourceFile;                    // absolute "SourceFile"
  std::string extractor;                     // exKey... or exMultikey...
  std::vector<ScriptParam> keyParams;        // in document order; file names made absolute
  std::vector<std::string> postProcessors;   // prKeyReverseKey, resetKey, in order
  std::vector<IndexTarget> indexes;          // at least one
  std::string encoding;                      // code page of the source, shared by its indexes
  std::string reportFile;                    // absolute path of the <report>, empty for none
  uint64_t memoryMiB = 256;                  // the key tables' budget, all indexes together
};

// The code page of a task's source where neither its <task> nor an <index> names one: the
// [CODEPAGE] of the source's language file, else WINDOWS-1251.
std::string defaultEncoding(const TaskDefinition& task);

// A whole script, checked.
struct Script {
  std::string file;       // as given to loadXML
  std::string directory;  // absolute directory of the script
  std::vector<TaskDefinition> tasks;

  // The task of that name, or null.
  const TaskDefinition* findTask(const std::string& name) const;
};

}  // namespace processor
