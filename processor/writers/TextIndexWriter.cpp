/*
 * Collects keys in a table during the pass and writes them out as sorted lines only in prepare,
 * into a temporary that commit then puts in place of the target. begin must come first, since it
 * opens that temporary. A failed prepare has already cleaned up through abort.
 */
#include "TextIndexWriter.h"

namespace processor {

void TextIndexWriter::useKeyBudget(KeyBudget* budget) {
  budget_ = budget;
  keys_.useBudget(budget);
}

bool TextIndexWriter::begin(const IndexTarget& target, std::string& error) {
  file_ = target.file;
  // The temporary is created at once, so that an unwritable directory fails before the pass.
  return output_.open(replacement_.add(file_), error);
}

bool TextIndexWriter::addArticle(uint64_t, std::string_view, std::string& error) {
  // addKey returns nothing, so a failure recorded in the budget is reported here, with the next
  // article.
  if (budget_ && !budget_->failure().empty()) {
    error = budget_->failure();
    return false;
  }
  return true;
}

void TextIndexWriter::addKey(std::string_view utf8Key, uint64_t recordNumber) {
  keys_.add(utf8Key, recordNumber);
}

bool TextIndexWriter::prepare(const TaskSummary&, std::string& error) {
  if (!keys_.startReading(false, error)) {
    abort();
    return false;
  }
  std::string line;
  while (const KeyEntry* read = keys_.next()) {
    const KeyEntry& entry = *read;
    line.assign(keys_.key(entry));
    line.push_back('\t');
    line.append(std::to_string(entry.record));
    line.push_back('\n');
    if (!output_.write(line, error)) {
      abort();
      return false;
    }
  }
  // next() gives null at the end and on failure alike, so the two are told apart here before the
  // file counts as complete.
  if (keys_.readingFailed(error) || !output_.close(error)) {
    abort();
    return false;
  }
  prepared_ = true;
  return true;
}

bool TextIndexWriter::commit(const TaskSummary& summary, std::string& error) {
  if (!prepared_ && !prepare(summary, error)) return false;
  return replacement_.commit(error);
}

void TextIndexWriter::abort() {
  std::string ignored;
  output_.close(ignored);
  replacement_.abort();
}

std::vector<std::string> TextIndexWriter::files() const { return {file_}; }

}  // namespace processor
