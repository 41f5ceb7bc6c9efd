/*
 * Keeps one process-wide count of analysis bytes and a budget, and hands out counted memory
 * blocks. analysis_memory_full compares the count with the budget, latches g_reached and sends the
 * notice once, until analysis_memory_allow_again clears it with a new generation. The block
 * functions pick malloc or huge-page mappings by size and add or subtract the counted size on each
 * allocation, release and growth.
 */
#include "engine/base/analysis_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/huge_pages.h"
#include "engine/base/messages.h"
#include "engine/base/ui_hooks.h"

namespace analysis_memory_detail {
std::atomic<int64_t> g_used{0};
}

namespace {

std::atomic<int64_t> g_budget{0};  // 0: the default
std::atomic<bool> g_reached{false};
std::atomic<uint64_t> g_generation{1};  // the analysis engine's first generation

}  // namespace

int64_t default_analysis_memory_budget() {
  constexpr int64_t kMost = int64_t{2} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMost;
  // When sysconf fails the budget is 2 GiB; with 4 GiB of memory it is 1 GiB, and with 16 GiB the
  // quarter, 4 GiB, is capped to 2 GiB.
  return std::min(kMost, static_cast<int64_t>(pages) * page_size / 4);
}

int64_t analysis_memory_budget() {
  const int64_t b = g_budget.load(std::memory_order_relaxed);
  if (b > 0) return b;
  // Computed once, on the first call that finds no budget set.
  static const int64_t fallback = default_analysis_memory_budget();
  return fallback;
}

void set_analysis_memory_budget(int64_t bytes) { g_budget.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }

bool analysis_memory_reached() { return g_reached.load(std::memory_order_relaxed); }

void analysis_memory_allow_again(uint64_t generation) {
  g_generation.store(generation, std::memory_order_relaxed);
  g_reached.store(false, std::memory_order_relaxed);
}

std::string analysis_memory_notice_text(int64_t budget) {
  return "内存不足: 统计分析已用满 " + format_bytes(budget) + " 的内存预算，不再建立新的统计节点，已有节点继续统计。";
}

bool analysis_memory_full() {
  if (g_reached.load(std::memory_order_relaxed)) return true;
  const int64_t budget = analysis_memory_budget();
  // Example: a 2 GiB budget trips at 2 GiB minus 128 MiB, that is 1.875 GiB counted.
  if (analysis_memory_used() < budget - budget / 16) return false;
  // The flag is set before the notice, so later calls return at the first check without sending it
  // again.
  g_reached.store(true, std::memory_order_relaxed);
  ui_hooks().AnalysisNotice(g_generation.load(std::memory_order_relaxed), analysis_memory_notice_text(budget).c_str());
  return true;
}

// ---- Blocks ----

namespace {

bool huge_block(std::size_t bytes) { return bytes >= kHugeBlockLeast; }

// What a block of `bytes` is counted as.
int64_t counted_bytes(std::size_t bytes) {
  // Huge blocks count at their size rounded up to whole 4096-byte pages, so 3 MiB plus 1 byte
  // counts as 3 MiB plus 4 KiB.
  return static_cast<int64_t>(huge_block(bytes) ? huge_tight_size(bytes) : bytes);
}

}  // namespace

void* analysis_alloc(std::size_t bytes) {
  void* p = huge_block(bytes) ? huge_alloc_tight(bytes) : std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  analysis_memory_add(counted_bytes(bytes));
  return p;
}

void analysis_free(void* p, std::size_t bytes) {
  if (!p) return;
  if (huge_block(bytes))
    huge_free_tight(p, bytes);
  else
    std::free(p);
  analysis_memory_add(-counted_bytes(bytes));
}

void* analysis_grow(void* p, std::size_t old_bytes, std::size_t new_bytes, std::size_t keep) {
  void* q = nullptr;
  // realloc is used only when both sizes are heap-sized, and in-place huge growth only for a huge
  // block that grows; a failed realloc leaves p valid for the copy below.
  if (p && !huge_block(old_bytes) && !huge_block(new_bytes))
    q = std::realloc(p, new_bytes);
  else if (p && huge_block(old_bytes) && new_bytes > old_bytes)
    q = huge_grow_tight(p, old_bytes, new_bytes);  // the pages kept, not copied
  if (q) {
    analysis_memory_add(counted_bytes(new_bytes) - counted_bytes(old_bytes));
    return q;
  }
  // Reached for a null p, a move between heap and huge sizes, a shrinking huge block, or a failed
  // grow: a new block, a copy of at most keep bytes, then the old block freed and uncounted.
  q = analysis_alloc(new_bytes);
  if (p) {
    if (keep > 0) std::memcpy(q, p, std::min({keep, old_bytes, new_bytes}));
    analysis_free(p, old_bytes);
  }
  return q;
}
