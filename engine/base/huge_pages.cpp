#include "engine/base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A free range of `size` bytes (a multiple of kHugePage) at a 2 MiB boundary, mapped with `prot`; null
// when the system has none.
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

void* huge_alloc_tight(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = aligned_range(rounded(bytes), PROT_READ | PROT_WRITE);
  if (p) madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  return p;
}

void huge_free(void* p, std::size_t bytes) {
  if (p) munmap(p, rounded(bytes));
}
