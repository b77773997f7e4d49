// TList: the pointer list with dense indexes of the common library.
#include "TList.h"

#include <new>

TList::~TList() { removeAll(); }

int32_t TList::add(void* p) {
  Node* node = new (std::nothrow) Node{p, size_, nullptr, last_};
  if (!node) return 0;
  if (last_) last_->next = node;
  else first_ = node;
  last_ = node;
  ++size_;
  return 1;
}

void* TList::at(uint32_t i) const {
  if (i >= size_) return nullptr;
  for (Node* node = last_; node; node = node->prev)
    if (node->index == i) return node->element;
  return nullptr;
}

int32_t TList::find(const void* p) const {
  for (Node* node = first_; node; node = node->next)
    if (node->element == p) return static_cast<int32_t>(node->index);
  return -1;
}

int32_t TList::removeAt(uint32_t i) {
  if (i >= size_) return 0;
  Node* node = last_;
  // Walk back from the end, renumbering every node after the one removed.
  while (node->index != i) {
    --node->index;
    node = node->prev;
  }
  if (node->prev) node->prev->next = node->next;
  else first_ = node->next;
  if (node->next) node->next->prev = node->prev;
  else last_ = node->prev;
  delete node;
  --size_;
  return 1;
}

int32_t TList::remove(const void* p) {
  int32_t index = find(p);
  return index < 0 ? 0 : removeAt(static_cast<uint32_t>(index));
}

int32_t TList::removeAll() {
  // The same result as removing index 0 until empty, without renumbering on every step.
  Node* node = first_;
  while (node) {
    Node* next = node->next;
    delete node;
    node = next;
  }
  first_ = last_ = nullptr;
  size_ = 0;
  return 1;
}
