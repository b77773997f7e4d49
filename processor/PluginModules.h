// The plug-ins of the task processor, loaded by module name and bound by export name.
#pragma once

#include <string>

#include "HostInterface.h"

namespace processor {

// The exports of the source reader "Sorvane.dll" that a task uses.
struct SourceReaderApi {
  TSorvaneOpen open = nullptr;
  TSorvaneClose close = nullptr;
  TSorvaneReadNext readNext = nullptr;
  TSorvaneGetRecordPosition getRecordPosition = nullptr;  // where the last record begins
};

// The exports of the key extractor "Mirkel.dll": init and every key function.
struct KeyExtractorApi {
  TMirkelInit init = nullptr;
  void* module = nullptr;  // the module handle, for the key functions bound by name

  // The key function of that name (an extractor, prKeyReverseKey or resetKey), or null.
  TKeyFunction keyFunction(const std::string& name) const;
};

// Both plug-ins, loaded from the directory of the task processor's own module (or the
// program's lib/ directory) the first time a task runs, and kept loaded from then on, so that
// their error logs are written once when the process ends.
class PluginModules {
 public:
  // The loaded plug-ins, or null with a message when a module or one of its exports is
  // missing (a later call tries again).
  static const PluginModules* get(std::string& error);

  const SourceReaderApi& reader() const { return reader_; }
  const KeyExtractorApi& extractor() const { return extractor_; }

 private:
  bool load(std::string& error);

  SourceReaderApi reader_;
  KeyExtractorApi extractor_;
};

}  // namespace processor
