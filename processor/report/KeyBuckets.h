// Bytes sorted into a fixed number of buckets as they come, each read back whole at the end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "writers/OutputFile.h"

namespace processor {

// A fixed number of buckets that pieces of bytes are appended to from one thread. Each bucket
// fills a chunk of fixed size in memory; a full chunk goes to one scratch file shared by all
// buckets (whose name the caller has registered for removal), so that memory holds at most a
// chunk a bucket whatever the number of bytes, and nothing touches the disk while every
// bucket fits in its chunk. The chunks being filled lie in one block taken at the start, so
// that appending never grows the heap (which would take the address-space lock from every
// other thread of the process, each time a bucket's chunk grew). At the end each bucket is read back whole with plain reads,
// from several threads at once if wanted.
class KeyBuckets {
 public:
  static constexpr size_t kChunk = size_t{16} << 10;

  KeyBuckets() = default;
  ~KeyBuckets();
  KeyBuckets(const KeyBuckets&) = delete;
  KeyBuckets& operator=(const KeyBuckets&) = delete;

  // `buckets` buckets with a chunk of `chunkBytes` each (at most 4 GiB).
  void setUp(std::string path, size_t buckets, size_t chunkBytes = kChunk);
  size_t count() const { return tailSizes_.size(); }
  // The bytes appended to `bucket`.
  uint64_t bytesOf(size_t bucket) const;
  // Appends `bytes` to `bucket`: a piece never spans two chunks (one longer than a chunk
  // goes to the file as a chunk of its own).
  // False with a message when the scratch file cannot be written.
  bool append(size_t bucket, std::string_view bytes, std::string& error);
  // Appends `parts` one after the other, as one piece.
  bool append(size_t bucket, std::initializer_list<std::string_view> parts, std::string& error);
  // Ends the appending. False with a message.
  bool finish(std::string& error);
  // The bytes of `bucket` in the order they were appended, into `out`. False with a message.
  bool load(size_t bucket, std::string& out, std::string& error) const;
  // Closes the file (which stays for the caller to remove); the memory stays until close.
  void closeFile();
  // Frees the memory and closes the file (which stays for the caller to remove).
  void close();

 private:
  struct Chunk {
    uint64_t offset;  // in the scratch file
    uint32_t length;
  };
  std::string path_;
  size_t chunk_ = kChunk;            // bytes of a chunk
  std::unique_ptr<char[]> tails_;    // the chunk being filled, chunk_ bytes a bucket
  std::vector<uint32_t> tailSizes_;  // its bytes, by bucket
  std::vector<std::vector<Chunk>> chunks_;   // the chunks in the file, by bucket
  OutputFile file_;
  bool writing_ = false;
  std::string joined_;  // parts of a piece that does not fit in its chunk
  platform::MappedFile readBack_;  // the file opened for reading (never mapped)
};

}  // namespace processor
