// Doubly linked list of untyped pointers, in insertion order. The list owns its list nodes, never the
// data they point to.
#pragma once

#include <cstddef>
#include <cstdint>

struct PtrListNode {
  // Counted in the analysis memory (the trees' lists grow with the traffic).
  static void* operator new(std::size_t bytes);
  static void operator delete(void* p, std::size_t bytes) noexcept;
  PtrListNode* next = nullptr;
  PtrListNode* prev = nullptr;
  void* data = nullptr;
};

class PtrList {
 public:
  PtrList() = default;
  ~PtrList() { RemoveAll(); }
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;

  // Appends a list node after the last one; returns it.
  PtrListNode* AddTail(void* data);
  // Unlinks and frees one list node (not its data).
  void Remove(PtrListNode* node);
  // Frees every list node (not the data); the list is empty afterwards.
  void RemoveAll();
  // Moves all nodes of this list into a new state where `other` holds them and this list is empty.
  void TakeAll(PtrList& other);

  PtrListNode* head() const { return head_; }
  PtrListNode* tail() const { return tail_; }
  int32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Range over the data pointers cast to T*: for (auto* x : list.items<T>()).
  template <typename T>
  struct Range {
    struct It {
      PtrListNode* n;
      T* operator*() const { return static_cast<T*>(n->data); }
      It& operator++() { n = n->next; return *this; }
      bool operator!=(const It& o) const { return n != o.n; }
    };
    PtrListNode* first;
    It begin() const { return {first}; }
    It end() const { return {nullptr}; }
  };
  template <typename T>
  Range<T> items() const { return {head_}; }

 private:
  PtrListNode* head_ = nullptr;
  PtrListNode* tail_ = nullptr;
  int32_t count_ = 0;
};
