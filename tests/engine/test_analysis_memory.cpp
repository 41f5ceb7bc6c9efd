// The analysis keeps within its memory budget whatever the project's limits say: a flood of new sources
// stops making nodes near the budget, says so once per reset, and the nodes that exist go on counting.
#include <gtest/gtest.h>

#include <string>

#include "engine/analysis/analysis.h"
#include "engine/base/analysis_memory.h"
#include "engine/names/name_map.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"

namespace {

using testsupport::AnalysisHarness;
using testsupport::Bytes;
using testsupport::FrameBuilder;

Bytes udp_from(const std::string& src, const char* dst, const char* smac) {
  return FrameBuilder()
      .ethernet(0x0800, smac, "02:00:00:00:00:0b")
      .ipv4(src.c_str(), dst, 17)
      .udp(40000, 5000)
      .raw(Bytes(18, 0))
      .build();
}

std::string source(int i) {
  return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

std::string mac_of(int i) {
  char text[32];
  snprintf(text, sizeof text, "02:00:00:%02x:%02x:%02x", (i >> 16) & 255, (i >> 8) & 255, i & 255);
  return text;
}

class AnalysisMemory : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { h_.engine().set_count_replay(GetParam()); }
  void TearDown() override { set_analysis_memory_budget(0); }
  // A budget `room` bytes above what is counted now (the harness's own maps included).
  void budget_with_room(int64_t room) { set_analysis_memory_budget(analysis_memory_used() + room); }
  AnalysisHarness h_;
};

// Sources that each bring a new address and a new MAC, like a random-source flood.
TEST_P(AnalysisMemory, FloodOfNewSourcesStaysWithinBudget) {
  budget_with_room(3 << 20);
  const Bytes known = udp_from("192.168.1.1", "192.168.1.2", "02:00:00:00:00:0a");
  for (int i = 0; i < 3; ++i) h_.feed(known);
  int made = 0;
  for (int i = 0; i < 20000; ++i) {
    h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
    EXPECT_LE(analysis_memory_used(), analysis_memory_budget()) << i;
    if (h_.ip_node(source(i).c_str())) made = i + 1;
  }
  EXPECT_GT(made, 50);       // nodes were made until the budget came near
  EXPECT_LT(made, 20000);    // and then no more
  EXPECT_TRUE(analysis_memory_reached());
  ASSERT_EQ(h_.hooks().notices().size(), 1u);
  EXPECT_EQ(h_.hooks().notices()[0], analysis_memory_notice_text(analysis_memory_budget()));
  // Nothing beyond the budget: neither the trees nor the address breakdowns of the protocol nodes grow.
  const int64_t full = analysis_memory_used();
  for (int i = 20000; i < 22000; ++i) h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  EXPECT_EQ(analysis_memory_used(), full);
  EXPECT_EQ(h_.hooks().notices().size(), 1u);  // said once
}

TEST_P(AnalysisMemory, ExistingNodesGoOnCounting) {
  budget_with_room(2 << 20);
  const Bytes known = udp_from("192.168.1.1", "192.168.1.2", "02:00:00:00:00:0a");
  h_.feed(known);
  for (int i = 0; i < 20000 && !analysis_memory_reached(); ++i)
    h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  ASSERT_TRUE(analysis_memory_reached());
  AnalysisNode* ip = h_.ip_node("192.168.1.1");
  AnalysisNode* mac = h_.mac_node("192.168.1.1");
  ASSERT_NE(ip, nullptr);
  ASSERT_NE(mac, nullptr);
  const uint32_t ip_before = ip->stats.packets;
  const uint32_t mac_before = mac->stats.packets;
  const BreakdownEntry* breakdown = ip->stats.FindAddress("192.168.1.1");
  ASSERT_NE(breakdown, nullptr);
  const uint32_t breakdown_before = breakdown->packets;
  for (int i = 0; i < 5; ++i) h_.feed(known);
  ip = h_.ip_node("192.168.1.1");
  mac = h_.mac_node("192.168.1.1");
  EXPECT_EQ(ip->stats.packets, ip_before + 5);
  EXPECT_EQ(mac->stats.packets, mac_before + 5);
  EXPECT_EQ(ip->stats.FindAddress("192.168.1.1")->packets, breakdown_before + 5);
  // A new source is counted nowhere new, but its packet still counts in the nodes that exist (the
  // destination, the protocol path).
  AnalysisNode* dst = h_.ip_node("192.168.1.2");
  const uint32_t dst_before = dst->stats.packets;
  h_.feed(udp_from("172.16.0.1", "192.168.1.2", "02:00:00:99:99:99"));
  EXPECT_EQ(h_.ip_node("172.16.0.1"), nullptr);
  EXPECT_EQ(h_.ip_node("192.168.1.2")->stats.packets, dst_before + 1);
}

// Hooks that take the budget away as a node of one text is made in one tree: the node stands, but the
// memory is full by the time the analysis would keep it as found.
class BudgetGoesAsNodeIsMade : public testsupport::RecordingHooks {
 public:
  BudgetGoesAsNodeIsMade(TreeKind tree, const char* text) : tree_(tree), text_(text) {}
  void NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent, const char* label,
                   int image) override {
    if (tree == tree_ && text_ == node->name) set_analysis_memory_budget(1);
    RecordingHooks::NewTreeNode(generation, tree, node, parent, label, image);
  }

 private:
  TreeKind tree_;
  std::string text_;
};

TEST_P(AnalysisMemory, NodeMadeAsTheBudgetGoesIsFoundAgain) {
  const Bytes frame = udp_from("10.0.0.7", "192.168.1.2", "02:00:00:00:00:0a");
  for (TreeKind tree : {TreeKind::kIp, TreeKind::kMac}) {
    SCOPED_TRACE(tree == TreeKind::kIp ? "IP tree" : "MAC tree");
    {
      std::lock_guard<std::mutex> lock(analysis_lock());
      h_.engine().ResetAll();
    }
    set_analysis_memory_budget(0);
    {
      BudgetGoesAsNodeIsMade hooks(tree, "10.0.0.7");
      h_.feed(frame);
      ASSERT_TRUE(analysis_memory_reached());
      h_.feed(frame);
    }
    set_ui_hooks(&h_.hooks());
    AnalysisNode* node = tree == TreeKind::kIp ? h_.ip_node("10.0.0.7") : h_.mac_node("10.0.0.7");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->stats.packets, 2u);
  }
}

TEST_P(AnalysisMemory, ResetAllowsNodesAgainAndTheBudgetIsSaidAgain) {
  budget_with_room(2 << 20);
  for (int i = 0; i < 20000 && !analysis_memory_reached(); ++i)
    h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  ASSERT_TRUE(analysis_memory_reached());
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    h_.engine().ResetAll();
  }
  EXPECT_FALSE(analysis_memory_reached());
  h_.feed(udp_from("172.16.0.1", "192.168.1.2", "02:00:00:99:99:99"));
  EXPECT_NE(h_.ip_node("172.16.0.1"), nullptr);
  for (int i = 0; i < 20000 && !analysis_memory_reached(); ++i)
    h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  EXPECT_EQ(h_.hooks().notices().size(), 2u);
}

// What the reset frees is given back to the count: a reset after a flood leaves what was there before.
TEST_P(AnalysisMemory, ResetGivesTheMemoryBack) {
  const int64_t before = analysis_memory_used();
  for (int i = 0; i < 2000; ++i) h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  EXPECT_GT(analysis_memory_used(), before + 2000 * 512);
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    h_.engine().ResetAll();
  }
  // The node maps keep their emptied tables (sparsehash keeps the buckets on clear).
  EXPECT_LT(analysis_memory_used(), before + (1 << 20));
}

// Learned names grow with the traffic for the life of the program: none is added at the budget.
TEST_P(AnalysisMemory, NoNewLearnedNameAtTheBudget) {
  budget_with_room(2 << 20);
  for (int i = 0; i < 20000 && !analysis_memory_reached(); ++i)
    h_.feed(udp_from(source(i), "192.168.1.2", mac_of(i).c_str()));
  ASSERT_TRUE(analysis_memory_reached());
  const Bytes answer = testsupport::DnsBuilder(true)
                           .question("www.example.com")
                           .answer(testsupport::DnsBuilder::pointer(12), 1, {93, 184, 216, 34})
                           .build();
  h_.feed(FrameBuilder()
              .ethernet(0x0800, "02:00:00:00:00:0a", "02:00:00:00:00:0b")
              .ipv4("8.8.8.8", "192.168.1.2", 17)
              .udp(53, 40000)
              .raw(answer)
              .build());
  EXPECT_EQ(find_name_value(g_learned_name_map, "93.184.216.34"), nullptr);
}

// A block grown from the heap into huge pages and on keeps what it held, and each step is counted: what
// a huge block counts is its size in whole small pages, and freeing gives back all that was counted.
TEST(AnalysisBlocks, GrowingKeepsTheBytesAndFreeingGivesBackWhatWasCounted) {
  const int64_t before = analysis_memory_used();
  const size_t sizes[] = {100, 5000, kHugeBlockLeast - 8, kHugeBlockLeast + 1, 3 * kHugeBlockLeast + 4095};
  char* block = nullptr;
  size_t size = 0;
  for (size_t next : sizes) {
    block = static_cast<char*>(analysis_grow(block, size, next, size));
    for (size_t i = 0; i < size; i += 97) ASSERT_EQ(block[i], static_cast<char>(i % 251)) << next << " " << i;
    for (size_t i = size; i < next; ++i) block[i] = static_cast<char>(i % 251);
    const int64_t counted = analysis_memory_used() - before;
    EXPECT_GE(counted, static_cast<int64_t>(next)) << next;
    EXPECT_LT(counted, static_cast<int64_t>(next) + 4096) << next;
    size = next;
  }
  analysis_free(block, size);
  EXPECT_EQ(analysis_memory_used(), before);
}

TEST(AnalysisMemoryBudget, DefaultIsTwoGibOrAQuarterOfTheMachine) {
  const int64_t b = default_analysis_memory_budget();
  EXPECT_GT(b, int64_t{64} << 20);
  EXPECT_LE(b, int64_t{2} << 30);
  set_analysis_memory_budget(12345678);
  EXPECT_EQ(analysis_memory_budget(), 12345678);
  set_analysis_memory_budget(0);
  EXPECT_EQ(analysis_memory_budget(), b);
}

INSTANTIATE_TEST_SUITE_P(ByReplayAndLookUp, AnalysisMemory, ::testing::Bool());

}  // namespace
