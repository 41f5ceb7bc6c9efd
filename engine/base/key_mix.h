// Mixing a 64-bit key before a power-of-two table masks its low bits (the finaliser of MurmurHash3): keys
// whose entropy sits in a few bits (ELF hashes, addresses, counters) spread over the whole table.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint64_t mix_key(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

struct KeyMixHash {
  std::size_t operator()(uint64_t k) const { return static_cast<std::size_t>(mix_key(k)); }
};
