// A doubly linked list of untyped pointers with dense positional indexes 0..size()-1.
#pragma once

#include <cstdint>

// The list never owns or releases its elements; the nodes are its own.
class TList {
 public:
  TList() = default;
  ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  uint32_t size() const { return size_; }
  // Appends p with index size(); 1, or 0 when no node could be allocated.
  int32_t add(void* p);
  // The element at index i (searched from the end), or null when i >= size().
  void* at(uint32_t i) const;
  // Index of the first node holding p (pointer comparison), or -1.
  int32_t find(const void* p) const;
  // Unlinks the node at i and renumbers the nodes after it; 1, or 0 when i >= size().
  int32_t removeAt(uint32_t i);
  // removeAt(find(p)); 0 when p is not in the list.
  int32_t remove(const void* p);
  // Removes every node; 1.
  int32_t removeAll();

 private:
  struct Node {
    void* element;
    uint32_t index;
    Node* next;
    Node* prev;
  };
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  uint32_t size_ = 0;
};
