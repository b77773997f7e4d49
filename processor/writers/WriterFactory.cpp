/*
 * Maps a format name to a new writer that the caller owns. Names match exactly, case included.
 */
#include "DictdWriter.h"
#include "IndexWriter.h"
#include "SqliteWriter.h"
#include "StarDictWriter.h"
#include "TextIndexWriter.h"

namespace processor {

std::unique_ptr<IndexWriter> createIndexWriter(const std::string& format) {
  if (format == "text") return std::make_unique<TextIndexWriter>();
  if (format == "stardict") return std::make_unique<StarDictWriter>();
  if (format == "dictd") return std::make_unique<DictdWriter>();
  if (format == "sqlite") return std::make_unique<SqliteWriter>();
  return nullptr;
}

// Must accept the same names as createIndexWriter, or a name approved here would yield null there.
bool isKnownIndexFormat(const std::string& format) {
  return format == "text" || format == "stardict" || format == "dictd" || format == "sqlite";
}

}  // namespace processor
