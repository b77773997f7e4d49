#include "KeyBuckets.h"

#include <cerrno>
#include <cstring>

namespace processor {

KeyBuckets::~KeyBuckets() { close(); }

void KeyBuckets::setUp(std::string path, size_t buckets) {
  path_ = std::move(path);
  tails_.assign(buckets, {});
  chunks_.assign(buckets, {});
}

bool KeyBuckets::append(size_t bucket, std::string_view bytes, std::string& error) {
  std::string& tail = tails_[bucket];
  if (tail.size() + bytes.size() > kChunk && !tail.empty()) {
    if (!writing_) {
      if (!file_.open(path_, error)) return false;
      writing_ = true;
    }
    chunks_[bucket].push_back({file_.size(), static_cast<uint32_t>(tail.size())});
    if (!file_.write(tail, error)) return false;
    tail.clear();
  }
  if (tail.capacity() < kChunk && tail.size() + bytes.size() > tail.capacity())
    tail.reserve(std::min(kChunk, std::max(2 * tail.capacity(), tail.size() + bytes.size())));
  tail.append(bytes);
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

bool KeyBuckets::load(size_t bucket, std::string& out, std::string& error) const {
  size_t size = tails_[bucket].size();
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
  if (!tails_[bucket].empty()) std::memcpy(out.data() + at, tails_[bucket].data(), tails_[bucket].size());
  return true;
}

void KeyBuckets::close() {
  platform::closeFile(readBack_);
  std::string ignored;
  file_.close(ignored);
  writing_ = false;
  std::vector<std::string>().swap(tails_);
  std::vector<std::vector<Chunk>>().swap(chunks_);
}

}  // namespace processor
