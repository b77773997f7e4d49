// Reading and checking a task script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Script.h"

namespace processor {

// Parses a script file and checks all of it before anything runs: well-formed XML, known
// elements and attributes, at least one task, unique task names, known extractors,
// post-processors, formats and encodings, source and language files that can be read, output
// directories that exist or can be created. File names are resolved against the script's
// directory unless absolute. Each problem is one line "FILE:LINE: what is wrong".
class ScriptLoader {
 public:
  // The checked script, or nothing when there was any problem (see problems()).
  std::optional<Script> load(const std::string& scriptFile);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

}  // namespace processor
