// The tree panes' rules without a display: menu.cfg, the address an item offers the external tool, the
// tool's argument vector, and the queue of tree operations.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "ui/panes/tree_ops.h"
#include "ui/tool_menu.h"

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(ToolMenu, SectionsAreReadInOrderUntilTheFirstGap) {
  testsupport::TempDir dir;
  write_file(dir.path() / "menu.cfg",
             "[0]\nMenuText=端口扫描\nItem=7\n[1]\nMenuText=路由跟踪\n[3]\nMenuText=never\nItem=9\n");
  std::vector<ToolMenuEntry> entries = read_tool_menu(dir.path() / "menu.cfg");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "端口扫描");
  EXPECT_EQ(entries[0].item, 7);
  EXPECT_EQ(entries[1].text, "路由跟踪");
  EXPECT_EQ(entries[1].item, 0);  // Item missing: 0
}

TEST(ToolMenu, AtMost256EntriesAndAMissingFileGivesNone) {
  testsupport::TempDir dir;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "[" + std::to_string(i) + "]\nMenuText=t" + std::to_string(i) + "\nItem=1\n";
  write_file(dir.path() / "menu.cfg", text);
  EXPECT_EQ(read_tool_menu(dir.path() / "menu.cfg").size(), 256u);
  EXPECT_TRUE(read_tool_menu(dir.path() / "absent.cfg").empty());
}

TEST(ToolMenu, OnlyLabelsBeginningWithAnAddressGetTheMenu) {
  struct Case {
    const char* label;
    const char* address;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"192.168.1.20 [www.example.com]", "192.168.1.20"},  // learned name after the address
      {"办公网(3)", ""},                                    // group
      {"UDP", ""},
      {"02:00:00:00:00:01", ""},
      {"打印机", ""},  // an address shown under its alias
      {"", ""},
      {" 10.0.0.1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_menu_address(c.label), c.address) << c.label;
  EXPECT_EQ(tool_menu_label({"端口扫描", 7}, "10.0.0.1"), "端口扫描 [10.0.0.1]");
}

TEST(ToolMenu, TheToolGetsItsArgumentsAsAVector) {
  // No shell: a project number with blanks or shell characters stays one argument.
  EXPECT_EQ(tool_arguments("/opt/q/bin/Orvisk", 7, "P 1;rm -rf", "10.0.0.1"),
            (std::vector<std::string>{"/opt/q/bin/Orvisk", "7", "P 1;rm -rf", "10.0.0.1"}));
  EXPECT_FALSE(start_program({"/nonexistent/Orvisk", "1"}));
}

AnalysisNode* fake_node(uintptr_t n) { return reinterpret_cast<AnalysisNode*>(n * 64); }

TEST(TreeOps, OrderIsKeptAndRelabelFloodsCoalesce) {
  TreeOpQueue q;
  q.NewTreeNode(3, TreeKind::kIp, fake_node(1), nullptr, "group", 2);
  q.NewTreeNode(3, TreeKind::kIp, fake_node(2), fake_node(1), "10.0.0.1", 3);
  q.ExpandNode(3, TreeKind::kIp, fake_node(1));
  for (int i = 1; i <= 1000; ++i) q.RelabelNode(3, TreeKind::kIp, fake_node(1), ("group(" + std::to_string(i) + ")").c_str());
  q.ExpandNode(3, TreeKind::kIp, fake_node(1));
  std::vector<TreeOp> ops = q.TakeAll();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, TreeOp::kNew);
  EXPECT_EQ(ops[1].parent, fake_node(1));
  EXPECT_EQ(ops[2].kind, TreeOp::kExpand);
  EXPECT_EQ(ops[3].kind, TreeOp::kRelabel);
  EXPECT_EQ(ops[3].label, "group(1000)");  // the newest label
  EXPECT_EQ(q.pending(), 0u);
  // After the take, a new relabel is queued again (the applied one is gone).
  q.RelabelNode(3, TreeKind::kIp, fake_node(1), "group(1001)");
  EXPECT_EQ(q.pending(), 1u);
}

TEST(TreeOps, ARelabelOfANewGenerationIsNotMergedIntoAnOldOne) {
  TreeOpQueue q;
  q.RelabelNode(3, TreeKind::kIp, fake_node(1), "old");
  q.RelabelNode(4, TreeKind::kIp, fake_node(1), "new");
  std::vector<TreeOp> ops = q.TakeAll();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].generation, 3u);
  EXPECT_EQ(ops[1].label, "new");
}

TEST(TreeOps, TheQueueNeverGrowsPastItsBound) {
  TreeOpQueue q;
  for (size_t i = 0; i < TreeOpQueue::kMaxPending + 10; ++i)
    q.NewTreeNode(1, TreeKind::kProtocol, fake_node(i + 1), nullptr, "x", 1);
  EXPECT_EQ(q.pending(), TreeOpQueue::kMaxPending);
  EXPECT_EQ(q.dropped(), 10u);
}

// An operation that does not fit overflows its tree: from then on that tree's operations of that generation
// are not queued (even once the queue has room again), but for the nodes to expand, until the GUI ends the
// overflow. Other trees and other generations go on as before.
TEST(TreeOps, AnOverflowedTreeQueuesNothingUntilItsOverflowEnds) {
  TreeOpQueue q;
  q.set_limit(2);
  q.NewTreeNode(5, TreeKind::kProtocol, fake_node(1), nullptr, "Ethernet", 1);
  q.NewTreeNode(5, TreeKind::kProtocol, fake_node(2), fake_node(1), "IP", 1);
  EXPECT_EQ(q.Overflowed(5), 0u);
  q.NewTreeNode(5, TreeKind::kIp, fake_node(3), nullptr, "中国", 2);  // full
  EXPECT_EQ(q.Overflowed(5), 1u << static_cast<int>(TreeKind::kIp));
  EXPECT_EQ(q.Overflowed(6), 0u);
  EXPECT_EQ(q.TakeAll().size(), 2u);

  // Room again: the IP tree's operations still wait for the end of its overflow; the others do not.
  q.NewTreeNode(5, TreeKind::kIp, fake_node(4), fake_node(3), "10.0.0.1", 3);
  q.ExpandNode(5, TreeKind::kIp, fake_node(3));
  q.ExpandNode(5, TreeKind::kIp, fake_node(3));
  q.RelabelNode(5, TreeKind::kIp, fake_node(3), "中国(1)");
  q.NewTreeNode(6, TreeKind::kIp, fake_node(5), nullptr, "newer", 2);  // another generation
  q.ExpandNode(5, TreeKind::kProtocol, fake_node(1));
  std::vector<TreeOp> ops = q.TakeAll();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].generation, 6u);
  EXPECT_EQ(ops[1].tree, TreeKind::kProtocol);
  EXPECT_EQ(q.dropped(), 5u);

  // The end of the overflow hands over the expansions it kept, once each.
  EXPECT_EQ(q.EndOverflow(TreeKind::kIp, 5), std::vector<AnalysisNode*>{fake_node(3)});
  EXPECT_EQ(q.Overflowed(5), 0u);
  q.NewTreeNode(5, TreeKind::kIp, fake_node(6), nullptr, "美国", 2);
  EXPECT_EQ(q.pending(), 1u);

  // A reset forgets an overflow.
  q.NewTreeNode(5, TreeKind::kMac, fake_node(7), nullptr, "02:00:00:00:00:01", 0);
  q.NewTreeNode(5, TreeKind::kMac, fake_node(8), nullptr, "02:00:00:00:00:02", 0);
  EXPECT_NE(q.Overflowed(5), 0u);
  q.Clear();
  EXPECT_EQ(q.Overflowed(5), 0u);
}

}  // namespace
