// The memory budget of the analysis.
//
// Everything the analysis grows with the traffic (tree nodes, breakdown nodes, the maps that find them,
// list nodes, learned names) is counted here as it is taken and given back. The analysis keeps within a
// budget whatever the project's limits say: once the count comes near it, no new node, breakdown or
// learned name is made until the next reset; the nodes that exist go on counting. Reaching the budget is
// said once per reset, as one line for the output pane (UiHooks::AnalysisNotice).
//
// The budget is 2 GiB, or a quarter of the machine's memory when that is less.
#pragma once

#include <sparsehash/internal/libc_allocator_with_realloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace analysis_memory_detail {
extern std::atomic<int64_t> g_used;
}

// Counts bytes taken (positive) or given back (negative). Safe from any thread.
inline void analysis_memory_add(int64_t bytes) {
  analysis_memory_detail::g_used.fetch_add(bytes, std::memory_order_relaxed);
}
// The bytes counted now.
inline int64_t analysis_memory_used() {
  return analysis_memory_detail::g_used.load(std::memory_order_relaxed);
}

// The budget in bytes.
int64_t analysis_memory_budget();
// Replaces the budget (tests, benchmarks); 0 restores the default.
void set_analysis_memory_budget(int64_t bytes);
// The default: 2 GiB, or a quarter of the machine's memory when that is less.
int64_t default_analysis_memory_budget();

// True once the count has come within a sixteenth of the budget (room kept for a table that doubles);
// stays true until analysis_memory_allow_again. The first time, the notice goes to the UI hooks stamped
// with the generation of the last reset. Called by the analysis thread under the analysis lock, before it
// makes anything.
bool analysis_memory_full();
// Whether the budget was reached since the last reset (no notice, no check).
bool analysis_memory_reached();
// At a reset: the nodes are gone, new ones may be made again (and the budget said again when reached);
// the notice is stamped with the reset's new generation.
void analysis_memory_allow_again(uint64_t generation);
// The notice's text for a budget (the line of the output pane).
std::string analysis_memory_notice_text(int64_t budget);

// Blocks for the tables and arrays that grow with the traffic, counted in the analysis memory. Blocks of
// kHugeBlockLeast bytes and more are mostly in huge pages (huge_alloc_tight): they are the large tables
// that look-ups reach at random, where small pages would make nearly every touch also miss the address
// translation cache. Smaller ones come from the heap. std::bad_alloc when the system has none.
constexpr std::size_t kHugeBlockLeast = std::size_t{2} << 20;
void* analysis_alloc(std::size_t bytes);
void analysis_free(void* p, std::size_t bytes);
// A block of new_bytes holding the first `keep` bytes (at most old_bytes) of p, which is given back.
void* analysis_grow(void* p, std::size_t old_bytes, std::size_t new_bytes, std::size_t keep);

// A sparsehash allocator that counts what its tables take (analysis_alloc).
template <class T>
class CountedAllocator : public google::libc_allocator_with_realloc<T> {
  using Base = google::libc_allocator_with_realloc<T>;

 public:
  using typename Base::pointer;
  using typename Base::size_type;
  CountedAllocator() = default;
  CountedAllocator(const CountedAllocator&) = default;
  template <class U>
  CountedAllocator(const CountedAllocator<U>&) {}
  pointer allocate(size_type n, const void* = nullptr) { return static_cast<pointer>(analysis_alloc(n * sizeof(T))); }
  void deallocate(pointer p, size_type n) { analysis_free(p, n * sizeof(T)); }
  template <class U>
  struct rebind {
    using other = CountedAllocator<U>;
  };
};
