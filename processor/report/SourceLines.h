// Line numbers of byte offsets in a source file, as a text editor counts lines.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"

namespace processor {

// Turns byte offsets of one file into line numbers (from 1) in one forward pass over the file:
// offsets must come in ascending order, as the records of a source do. Lines end as the
// source reader ends them: at LF, at a run of CRs followed by an LF (CR LF, CR CR LF), and at
// each CR of a run that no LF follows. The file is mapped and the pages
// passed are given back as the counter goes, so that it stays small whatever the file's size;
// a line number costs a few instructions however close the offsets lie.
class SourceLines {
 public:
  SourceLines() = default;
  ~SourceLines();
  SourceLines(const SourceLines&) = delete;
  SourceLines& operator=(const SourceLines&) = delete;

  // False with a message when the file cannot be opened and mapped.
  bool open(const std::string& path, std::string& error);
  // The line on which the byte at `offset` stands. An offset below one asked before gives
  // the line of the farthest offset asked so far; one past the end counts the whole file.
  uint64_t lineAt(int64_t offset);

 private:
  platform::MappedFile file_;
  // The file is looked at 64 bytes at a time: the chunk that holds the farthest offset asked,
  // with a bit for each of its line ends, and the line ends before it.
  int64_t chunkStart_ = 0;
  uint64_t chunkMask_ = 0;
  bool chunkKnown_ = false;
  uint64_t lineEnds_ = 0;   // line ends before chunkStart_
  int64_t farthest_ = 0;    // the farthest offset asked so far
  int64_t released_ = 0;    // bytes of the view given back so far
  int64_t countAgainAt_ = 0;  // whole chunks from here on may be counted by their LFs
};

}  // namespace processor
