// The node pool and the huge-page tables: blocks never overlap, a freed block serves the next node of its
// size, sizes past the pool's largest are served too, and tables come zeroed and aligned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/huge_pages.h"
#include "engine/base/node_pool.h"

namespace {

struct Block {
  unsigned char* p;
  size_t size;
};

TEST(NodePool, BlocksOfEverySizeHoldTheirBytes) {
  std::vector<Block> blocks;
  for (size_t size : {1u, 8u, 16u, 17u, 184u, 192u, 520u, 1024u, 1025u, 5000u}) {
    for (int i = 0; i < 200; ++i) {
      auto* p = static_cast<unsigned char*>(node_pool_alloc(size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;  // what the nodes need
      memset(p, static_cast<int>(blocks.size() & 0xFF), size);
      blocks.push_back({p, size});
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t k = 0; k < blocks[i].size; ++k) ASSERT_EQ(blocks[i].p[k], i & 0xFF) << "block " << i << " byte " << k;
  for (const Block& b : blocks) node_pool_free(b.p, b.size);
}

// Blocks over several chunks, whether a chunk comes from the helper that makes pages ahead or from the
// pool itself when the helper has not finished: every block is its own.
TEST(NodePool, BlocksOverSeveralChunksHoldTheirBytes) {
  constexpr int kBlocks = 100000;  // about three chunks of 1000-byte blocks
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    auto* p = static_cast<unsigned char*>(node_pool_alloc(1000));
    ASSERT_NE(p, nullptr);
    memcpy(p, &i, sizeof i);
    p[999] = static_cast<unsigned char>(i);
    blocks.push_back(p);
  }
  for (int i = 0; i < kBlocks; ++i) {
    int stored;
    memcpy(&stored, blocks[i], sizeof stored);
    ASSERT_EQ(stored, i);
    ASSERT_EQ(blocks[i][999], static_cast<unsigned char>(i));
  }
  for (unsigned char* p : blocks) node_pool_free(p, 1000);
}

TEST(NodePool, AFreedBlockServesTheNextOfItsSize) {
  if (!node_pool_keeps_blocks()) GTEST_SKIP() << "ordinary allocations under AddressSanitizer";
  void* a = node_pool_alloc(184);
  node_pool_free(a, 184);
  void* b = node_pool_alloc(180);  // the same 16-byte class
  EXPECT_EQ(a, b);
  void* c = node_pool_alloc(184);
  EXPECT_NE(c, b);
  node_pool_free(b, 180);
  node_pool_free(c, 184);
  node_pool_free(nullptr, 184);  // ignored
}

TEST(NodePool, ThreadsMakeAndFreeBlocksAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::vector<void*> mine;
      for (int i = 0; i < 5000; ++i) {
        auto* p = static_cast<int*>(node_pool_alloc(64));
        *p = t * 100000 + i;
        mine.push_back(p);
      }
      for (int i = 0; i < 5000; ++i) EXPECT_EQ(*static_cast<int*>(mine[i]), t * 100000 + i);
      for (void* p : mine) node_pool_free(p, 64);
    });
  for (auto& th : threads) th.join();
}

TEST(HugePages, TablesComeZeroedAndAligned) {
  for (HugeFill fill : {HugeFill::kOnTouch, HugeFill::kNow}) {
    for (size_t bytes : {size_t{1}, size_t{4096}, (size_t{2} << 20) + 1}) {
      SCOPED_TRACE(bytes);
      auto* p = static_cast<unsigned char*>(huge_alloc(bytes, fill));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u);
      for (size_t i = 0; i < bytes; i += 509) ASSERT_EQ(p[i], 0);
      p[bytes - 1] = 1;
      huge_free(p, bytes);
    }
  }
  EXPECT_EQ(huge_alloc(0), nullptr);
  huge_free(nullptr, 10);
}

}  // namespace
