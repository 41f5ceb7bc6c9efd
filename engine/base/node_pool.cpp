#include "engine/base/node_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

// A first sighting of new texts takes a few hundred bytes of new memory, and the system makes (zeroes) a
// page when it is first touched: under a flood of new sources that is a good part of the packet road.
// So once a chunk is half used, a helper thread, the page maker, makes the next chunk's pages present
// (off the packet road) and leaves it as the spare, which the pool takes when its chunk runs out. A pool
// whose chunk runs out before the spare is ready makes its own as before.
struct Pool {
  std::mutex lock;
  void* free_blocks[kLargest / kGrain + 1] = {};  // by size class; each block holds the next
  char* next = nullptr;
  char* end = nullptr;
  char* spare = nullptr;  // a chunk whose pages are present
  bool asked = false;     // the page maker is making the spare
  bool maker = false;     // the page maker was started (or could not be)
  std::condition_variable wanted;
};

// Never destroyed: nodes may still be freed while the program ends, and the page maker waits on it.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

[[noreturn]] void make_pages() {
  Pool& p = pool();
  std::unique_lock<std::mutex> guard(p.lock);
  for (;;) {
    p.wanted.wait(guard, [&p] { return p.asked; });
    guard.unlock();
    auto* chunk = static_cast<char*>(huge_alloc(kChunk, HugeFill::kNow));
    guard.lock();
    p.spare = chunk;  // null when the system had none: the pool then makes its own
    p.asked = false;
  }
}

// Under the pool's lock.
void ask_for_spare(Pool& p) {
  if (p.asked || p.spare) return;
  p.asked = true;
  if (p.maker) {
    p.wanted.notify_one();
    return;
  }
  p.maker = true;
  try {
    std::thread(make_pages).detach();  // it waits for the lock, then finds the request
  } catch (const std::system_error&) {
    // No thread to be had: asked stays set, so the pool goes on making its own chunks.
  }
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
    char* chunk = p.spare;
    p.spare = nullptr;
    if (!chunk) chunk = static_cast<char*>(huge_alloc(kChunk));
    if (!chunk) throw std::bad_alloc();
    p.next = chunk;
    p.end = chunk + kChunk;
  }
  void* block = p.next;
  p.next += size;
  if (static_cast<std::size_t>(p.end - p.next) < kChunk / 2) ask_for_spare(p);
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
