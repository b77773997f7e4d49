#include "TLanguageRegistry.h"

#include "TLanguageFileReader.h"

namespace ostrel {

TLanguageRegistry::TLanguageRegistry() : builtIn_(TLanguageTable::builtIn()), current_(&builtIn_) {}

TLanguageRegistry& TLanguageRegistry::instance() {
  // Deliberately never destroyed: handles given out must outlive every caller, including
  // static destructors of other modules that run at process exit.
  static TLanguageRegistry* registry = new TLanguageRegistry;
  return *registry;
}

const TLanguageTable* TLanguageRegistry::load(const char* fileName) {
  std::optional<TLanguageTable> table = TLanguageFileReader::read(fileName);
  if (!table) return nullptr;
  for (const auto& known : loaded_)
    if (*known == *table) return known.get();
  loaded_.push_back(std::make_unique<TLanguageTable>(std::move(*table)));
  return loaded_.back().get();
}

}  // namespace ostrel
