// Large, long-lived tables asked of the system directly, in huge pages where it gives them: the packet
// road touches them at random or once per packet, and with small pages nearly every touch also misses
// the address translation cache.
#pragma once

#include <cstddef>

enum class HugeFill {
  kOnTouch,  // pages are made as they are first touched
  kNow,      // pages are made before huge_alloc returns where the system can, so first touches do not fault
};

// Zeroed memory of `bytes`, aligned to 2 MiB; null when the system has none. Freed with huge_free.
void* huge_alloc(std::size_t bytes, HugeFill fill = HugeFill::kOnTouch);
// Gives back what huge_alloc gave for the same `bytes`; null is ignored.
void huge_free(void* p, std::size_t bytes);
// Like huge_alloc, but the block ends at its last small page: past the last whole huge page within
// `bytes` it is in small pages, so that no more than `bytes` become resident however far the last huge
// page would reach. Freed with huge_free_tight.
void* huge_alloc_tight(std::size_t bytes);
// Makes what huge_alloc_tight gave for old_bytes hold new_bytes (more), keeping its contents and its
// pages: in place where the addresses after it are free, else its pages move to a new aligned range (not
// copied). Null when the system has none (p then stays as it was).
void* huge_grow_tight(void* p, std::size_t old_bytes, std::size_t new_bytes);
void huge_free_tight(void* p, std::size_t bytes);
// The bytes a block of huge_alloc_tight takes: whole small pages.
std::size_t huge_tight_size(std::size_t bytes);
