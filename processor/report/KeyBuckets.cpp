#include "KeyBuckets.h"

#include <cerrno>
#include <cstring>

namespace processor {

namespace {
constexpr size_t kPrefetchAhead = 64;  // a cache line
}

KeyBuckets::~KeyBuckets() { close(); }

void KeyBuckets::setUp(std::string path, size_t buckets, size_t chunkBytes) {
  path_ = std::move(path);
  chunk_ = chunkBytes;
  tails_.reset(new char[buckets * chunk_]);  // its pages are touched only as they fill
  tailSizes_.assign(buckets, 0);
  chunks_.assign(buckets, {});
}

bool KeyBuckets::append(size_t bucket, std::string_view bytes, std::string& error) {
  char* tail = tails_.get() + bucket * chunk_;
  uint32_t& size = tailSizes_[bucket];
  if (size + bytes.size() > chunk_ && size > 0) {
    if (!writing_) {
      if (!file_.open(path_, error)) return false;
      writing_ = true;
    }
    chunks_[bucket].push_back({file_.size(), size});
    if (!file_.write(std::string_view(tail, size), error)) return false;
    size = 0;
  }
  if (bytes.size() > chunk_) {  // longer than a chunk: a chunk of its own in the file
    if (!writing_) {
      if (!file_.open(path_, error)) return false;
      writing_ = true;
    }
    chunks_[bucket].push_back({file_.size(), static_cast<uint32_t>(bytes.size())});
    return file_.write(bytes, error);
  }
  std::memcpy(tail + size, bytes.data(), bytes.size());
  size += static_cast<uint32_t>(bytes.size());
  return true;
}

bool KeyBuckets::append(size_t bucket, std::initializer_list<std::string_view> parts,
                        std::string& error) {
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  uint32_t& size = tailSizes_[bucket];
  if (size + length > chunk_) {  // the rare case, through the chunk's way
    joined_.clear();
    for (std::string_view part : parts) joined_ += part;
    return append(bucket, joined_, error);
  }
  char* tail = tails_.get() + bucket * chunk_ + size;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(tail, part.data(), part.size());
    tail += part.size();
  }
  size += static_cast<uint32_t>(length);
  // The next piece of this bucket comes after pieces to many others: the line it will be
  // written to is asked for now, so that it is at hand then (with a thousand buckets taking
  // turns, no prefetcher of the processor follows them).
  if (size + kPrefetchAhead <= chunk_) __builtin_prefetch(tail + kPrefetchAhead, 1);
  return true;
}

bool KeyBuckets::finish(std::string& error) {
  if (!writing_) return true;
  writing_ = false;
  if (!file_.close(error)) return false;
  if (!platform::openReadOnly(path_.c_str(), readBack_)) {
    error = "cannot read the scratch file '" + path_ + "' (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

uint64_t KeyBuckets::bytesOf(size_t bucket) const {
  uint64_t size = tailSizes_[bucket];
  for (const Chunk& chunk : chunks_[bucket]) size += chunk.length;
  return size;
}

bool KeyBuckets::load(size_t bucket, std::string& out, std::string& error) const {
  const size_t tailSize = tailSizes_[bucket];
  size_t size = tailSize;
  for (const Chunk& chunk : chunks_[bucket]) size += chunk.length;
  out.resize(size);
  size_t at = 0;
  for (const Chunk& chunk : chunks_[bucket]) {
    if (!platform::readAt(readBack_, static_cast<int64_t>(chunk.offset), out.data() + at,
                          chunk.length)) {
      error = "cannot read the scratch file '" + path_ + "' (" + std::strerror(errno) + ")";
      return false;
    }
    at += chunk.length;
  }
  if (tailSize > 0) std::memcpy(out.data() + at, tails_.get() + bucket * chunk_, tailSize);
  return true;
}

void KeyBuckets::closeFile() {
  platform::closeFile(readBack_);
  std::string ignored;
  file_.close(ignored);
  writing_ = false;
}

void KeyBuckets::close() {
  closeFile();
  tails_.reset();
  std::vector<uint32_t>().swap(tailSizes_);
  std::vector<std::vector<Chunk>>().swap(chunks_);
}

}  // namespace processor
