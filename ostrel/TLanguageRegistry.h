// The languages the service has handed out. Handles are pointers to TLanguageTable objects
// that live until the process ends.
#pragma once

#include <memory>
#include <vector>

#include "TLanguageTable.h"

namespace ostrel {

// Owns every language loaded in the process and knows the current one, whose stop words
// isEmptyStr consults (that function takes no language handle). Never destroyed, so that a
// handle stays valid for as long as any module holds it; called from one thread at a time.
class TLanguageRegistry {
 public:
  static TLanguageRegistry& instance();

  const TLanguageTable* builtIn() const { return &builtIn_; }
  // The language of the file: a table already handed out when the file reads the same as
  // then, a new one otherwise; null when the file cannot be read.
  const TLanguageTable* load(const char* fileName);

  // The language last given by getLangData; the built-in language before that and after a
  // file that could not be read.
  const TLanguageTable* current() const { return current_; }
  void setCurrent(const TLanguageTable* language) { current_ = language ? language : &builtIn_; }

  // The handle's language, the built-in one for null.
  const TLanguageTable& resolve(const void* handle) const {
    return handle ? *static_cast<const TLanguageTable*>(handle) : builtIn_;
  }

 private:
  TLanguageRegistry();

  TLanguageTable builtIn_;
  std::vector<std::unique_ptr<TLanguageTable>> loaded_;
  const TLanguageTable* current_;
};

}  // namespace ostrel
