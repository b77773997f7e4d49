#include "IndexWriter.h"
#include "TextIndexWriter.h"

namespace processor {

std::unique_ptr<IndexWriter> createIndexWriter(const std::string& format) {
  if (format == "text") return std::make_unique<TextIndexWriter>();
  return nullptr;
}

bool isKnownIndexFormat(const std::string& format) {
  return format == "text" || format == "stardict" || format == "dictd" || format == "sqlite";
}

}  // namespace processor
