// Memory for the nodes of the statistics trees: a first sighting of new texts makes several of them, and
// a reset frees them all at once. Blocks are carved from large chunks asked for in huge pages, and a freed
// block is kept for the next node of its size (the chunks are never given back while the program runs).
// Once the pool has used half a chunk, a helper thread makes the next chunk's pages present ahead of need.
// Blocks are 8-byte aligned.
// Safe from any thread. Under AddressSanitizer every block is an ordinary allocation, so that misuse of a
// freed node is still found.
#pragma once

#include <cstddef>

// Blocks up to this size are carved from the chunks; larger ones are ordinary allocations.
constexpr std::size_t kNodePoolLargest = 1024;

void* node_pool_alloc(std::size_t bytes);
void node_pool_free(void* p, std::size_t bytes) noexcept;
// False under AddressSanitizer, where every block is an ordinary allocation.
bool node_pool_keeps_blocks();
