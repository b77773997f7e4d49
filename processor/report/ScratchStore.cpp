#include "ScratchStore.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace processor {

ScratchStore::~ScratchStore() { close(); }

bool ScratchStore::spill(std::string& error) {
  if (!file_.open(path_, error) || !file_.write(memory_, error)) return false;
  std::string().swap(memory_);
  if (budget_) budget_->give(charged_);
  charged_ = 0;
  spilled_ = true;
  return true;
}

bool ScratchStore::append(std::string_view bytes, std::string& error) {
  size_ += bytes.size();
  if (!spilled_) {
    if (memory_.size() + bytes.size() > charged_) {
      // The budget is charged for the room the text grows to, so that it bounds memory.
      const uint64_t room = std::max<uint64_t>({memory_.size() + bytes.size(), 2 * charged_, 4096});
      if (!budget_ || !budget_->take(room - charged_)) {
        if (!spill(error)) return false;
        return file_.write(bytes, error);
      }
      memory_.reserve(room);
      charged_ = room;
    }
    memory_.append(bytes);
    return true;
  }
  return file_.write(bytes, error);
}

bool ScratchStore::finish(std::string& error) {
  if (!spilled_) {
    data_ = reinterpret_cast<const uint8_t*>(memory_.data());
    return true;
  }
  if (!file_.close(error)) return false;
  if (!platform::openReadOnly(path_.c_str(), map_)) {
    error = "cannot read the scratch file '" + path_ + "' (" + std::strerror(errno) + ")";
    return false;
  }
  if (map_.size > 0 && !platform::mapWhole(map_)) {
    error = "cannot map the scratch file '" + path_ + "'";
    return false;
  }
  data_ = map_.data;
  return true;
}

void ScratchStore::release(uint64_t offset, uint64_t length) {
  if (map_.data)
    platform::releasePages(map_, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

void ScratchStore::close() {
  platform::closeFile(map_);
  std::string().swap(memory_);
  if (budget_) budget_->give(charged_);
  charged_ = 0;
  std::string ignored;
  file_.close(ignored);
  data_ = nullptr;
}

}  // namespace processor
