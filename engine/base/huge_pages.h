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
// Like huge_alloc, but what lies past the last whole huge page within `bytes` stays in small pages, so
// that no more than `bytes` become resident however far the last huge page would reach. Freed with
// huge_free.
void* huge_alloc_tight(std::size_t bytes);
