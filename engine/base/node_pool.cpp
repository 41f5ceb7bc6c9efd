#include "engine/base/node_pool.h"

#include <mutex>
#include <new>

#include "engine/base/analysis_memory.h"
#include "engine/base/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUARVEX_PLAIN_NODES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEX_PLAIN_NODES 1
#endif
#endif

namespace {

constexpr std::size_t kGrain = 8;  // the blocks hold nothing aligned wider
constexpr std::size_t kLargest = kNodePoolLargest;
constexpr std::size_t kChunk = std::size_t{32} << 20;

struct Pool {
  std::mutex lock;
  void* free_blocks[kLargest / kGrain + 1] = {};  // by size class; each block holds the next
  char* next = nullptr;
  char* end = nullptr;
};

// Never destroyed: nodes may still be freed while the program ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

bool plain(std::size_t bytes) { return !node_pool_keeps_blocks() || bytes > kLargest; }

}  // namespace

bool node_pool_keeps_blocks() {
#ifdef QUARVEX_PLAIN_NODES
  return false;
#else
  return true;
#endif
}

void* node_pool_alloc(std::size_t bytes) {
  const std::size_t size_class = (bytes + kGrain - 1) / kGrain;
  const std::size_t size = size_class * kGrain;
  analysis_memory_add(static_cast<int64_t>(size));
  if (plain(bytes)) return ::operator new(bytes);
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (void* block = p.free_blocks[size_class]) {
    p.free_blocks[size_class] = *static_cast<void**>(block);
    return block;
  }
  if (static_cast<std::size_t>(p.end - p.next) < size) {
    auto* chunk = static_cast<char*>(huge_alloc(kChunk));
    if (!chunk) throw std::bad_alloc();
    p.next = chunk;
    p.end = chunk + kChunk;
  }
  void* block = p.next;
  p.next += size;
  return block;
}

void node_pool_free(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  analysis_memory_add(-static_cast<int64_t>((bytes + kGrain - 1) / kGrain * kGrain));
  if (plain(bytes)) {
    ::operator delete(block);
    return;
  }
  const std::size_t size_class = (bytes + kGrain - 1) / kGrain;
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  *static_cast<void**>(block) = p.free_blocks[size_class];
  p.free_blocks[size_class] = block;
}
