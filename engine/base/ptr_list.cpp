/*
 * Links list nodes both ways, with head_, tail_ and count_ kept in step. Every node is made and
 * freed through PtrListNode's own operators, which add or remove kListNodeBytes in the analysis
 * memory count.
 */
#include "engine/base/ptr_list.h"

#include <new>

#include "engine/base/analysis_memory.h"

namespace {
// What the allocator takes for a list node: its size and the allocator's own word, rounded to 16.
constexpr int64_t kListNodeBytes = (sizeof(PtrListNode) + 8 + 15) / 16 * 16;
}  // namespace

void* PtrListNode::operator new(std::size_t bytes) {
  analysis_memory_add(kListNodeBytes);
  return ::operator new(bytes);
}

void PtrListNode::operator delete(void* p, std::size_t) noexcept {
  // Returning before counting keeps the tally from dropping for a null pointer.
  if (!p) return;
  analysis_memory_add(-kListNodeBytes);
  ::operator delete(p);
}

PtrListNode* PtrList::AddTail(void* data) {
  auto* node = new PtrListNode;
  node->data = data;
  node->prev = tail_;
  if (tail_) tail_->next = node; else head_ = node;
  tail_ = node;
  ++count_;
  return node;
}

void PtrList::Remove(PtrListNode* node) {
  if (!node) return;
  // The node must belong to this list; a null prev means it was the head, a null next that it was
  // the tail.
  if (node->prev) node->prev->next = node->next; else head_ = node->next;
  if (node->next) node->next->prev = node->prev; else tail_ = node->prev;
  --count_;
  delete node;
}

void PtrList::RemoveAll() {
  PtrListNode* n = head_;
  while (n) {
    PtrListNode* next = n->next;
    delete n;
    n = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

void PtrList::TakeAll(PtrList& other) {
  // Whatever other held is freed first; then this list's chain is handed over without making or
  // freeing nodes, so the memory count is unchanged.
  other.RemoveAll();
  other.head_ = head_;
  other.tail_ = tail_;
  other.count_ = count_;
  head_ = tail_ = nullptr;
  count_ = 0;
}
