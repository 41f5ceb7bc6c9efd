#include "engine/base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A free range of `size` bytes (whole small pages) at a 2 MiB boundary, mapped with `prot`; null when the
// system has none.
void* aligned_range(std::size_t size, int prot) {
  // One huge page more than asked, so that a 2 MiB boundary lies within; the spare ends go back.
  const std::size_t spare = size + kHugePage;
  void* raw = mmap(nullptr, spare, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + spare;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* huge_alloc(std::size_t bytes, HugeFill fill) {
  if (bytes == 0) return nullptr;
  const std::size_t size = rounded(bytes);
  void* p = aligned_range(size, PROT_READ | PROT_WRITE);
  if (!p) return nullptr;
  madvise(p, size, MADV_HUGEPAGE);  // only advice: small pages serve as well where it is refused
  // Also advice: where the kernel refuses (too old, or short of memory now), pages are made on first touch.
  if (fill == HugeFill::kNow) madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

std::size_t huge_tight_size(std::size_t bytes) { return (bytes + kSmallPage - 1) / kSmallPage * kSmallPage; }

// A huge page is made only for an aligned 2 MiB range that lies wholly within the mapping: ending the
// mapping at the block's last small page keeps its last, partial range in small pages.
void* huge_alloc_tight(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t size = huge_tight_size(bytes);
  void* p = aligned_range(size, PROT_READ | PROT_WRITE);
  if (p) madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void* huge_grow_tight(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  if (!p) return huge_alloc_tight(new_bytes);
  const std::size_t old_size = huge_tight_size(old_bytes), size = huge_tight_size(new_bytes);
  if (size <= old_size) return p;
  // The mapping keeps its advice whether it grows in place or moves.
  void* q = mremap(p, old_size, size, 0);
  if (q != MAP_FAILED) return q;
  void* target = aligned_range(size, PROT_NONE);
  if (!target) return nullptr;
  q = mremap(p, old_size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (q != MAP_FAILED) return q;
  munmap(target, size);
  return nullptr;
}

void huge_free_tight(void* p, std::size_t bytes) {
  if (p) munmap(p, huge_tight_size(bytes));
}

void huge_free(void* p, std::size_t bytes) {
  if (p) munmap(p, rounded(bytes));
}
