// The default MAC and IP group trees of a new project.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <net/if.h>

#include "engine/capture/adapter_table.h"
#include "engine/capture/default_groups.h"
#include "engine/project/project.h"
#include "tests/support/netns.h"

using testsupport::NetnsVeth;

namespace {

// A value copy of a group subtree, so checks can run after the Groups that own the nodes are
// destroyed.
struct Tree {
  std::string name;
  uint8_t kind;
  std::vector<Tree> children;
};

// Copies recursively. It also checks that no node of a default tree carries a prefix index.
Tree copy_tree(const GroupNode* node) {
  Tree tree{node->name, node->kind, {}};
  EXPECT_EQ(node->prefix_index, kNoPrefix) << node->name;
  for (const GroupNode* child : node->children.items<GroupNode>()) tree.children.push_back(copy_tree(child));
  return tree;
}

std::vector<Tree> copy_roots(const PtrList& roots) {
  std::vector<Tree> trees;
  for (const GroupNode* node : roots.items<GroupNode>()) trees.push_back(copy_tree(node));
  return trees;
}

// Lists only the direct children's names, in the tree's order.
std::vector<std::string> names(const Tree& tree) {
  std::vector<std::string> out;
  for (const Tree& child : tree.children) out.push_back(child.name);
  return out;
}

// Builds the default MAC and IP trees on construction. The destructor deletes only the root nodes
// of both lists.
struct Groups {
  PtrList mac;
  PtrList ip;
  Groups() { build_default_groups(&mac, &ip); }
  ~Groups() {
    for (GroupNode* n : mac.items<GroupNode>()) delete n;
    for (GroupNode* n : ip.items<GroupNode>()) delete n;
  }
};

// Clears the adapter's record and formats it from details whose only field set is the current
// address. nullopt stands for an adapter with no known address.
void set_adapter(int index, const std::optional<std::array<uint8_t, 6>>& mac) {
  AdapterDetails details;
  details.current_address = mac;
  std::memset(&g_adapter_table.records[index], 0, sizeof(AdapterRecord));
  format_adapter_record(&g_adapter_table.records[index], details);
}

class DefaultGroupsTest : public ::testing::Test {
 protected:
  // Both SetUp and TearDown reset the global adapter count, so no adapters leak between tests.
  // TearDown also removes the manufacturer lookup.
  void SetUp() override { g_adapter_table.count = 0; }
  void TearDown() override {
    g_adapter_table.count = 0;
    set_manufacturer_lookup(nullptr);
  }
};

TEST_F(DefaultGroupsTest, FixedTreesAndOneNodePerAdapterWithAKnownAddress) {
  set_adapter(0, std::array<uint8_t, 6>{0x00, 0x0c, 0x29, 0x12, 0x34, 0x56});
  set_adapter(1, std::nullopt);  // "未知": no node (its text is longer than five bytes in UTF-8)
  set_adapter(2, std::array<uint8_t, 6>{0x02, 0x00, 0x00, 0x00, 0x00, 0x0a});
  g_adapter_table.count = 3;
  // Makers' names belong to the adapter page; the group names the address alone.
  set_manufacturer_lookup([](const uint8_t*) -> std::string { return "VMware"; });
  // Refreshed after the table is filled and the lookup is set, and before the groups are built,
  // which read these texts. The nodes come out uppercase, unlike the classifier's lowercase MACs.
  refresh_adapter_mac_texts();

  Groups groups;
  auto mac = copy_roots(groups.mac);
  ASSERT_EQ(mac.size(), 4u);
  EXPECT_EQ(mac[0].name, "本地网段");
  EXPECT_EQ(mac[0].kind, kGroupKindGroup);
  ASSERT_EQ(mac[0].children.size(), 1u);
  EXPECT_EQ(mac[0].children[0].name, "本机");
  EXPECT_EQ(names(mac[0].children[0]), (std::vector<std::string>{"00:0C:29:12:34:56", "02:00:00:00:00:0A"}));
  for (const Tree& a : mac[0].children[0].children) EXPECT_EQ(a.kind, kGroupKindAddress);
  EXPECT_EQ(mac[1].name, "网关");
  EXPECT_TRUE(mac[1].children.empty());
  EXPECT_EQ(mac[2].name, "广播地址");
  EXPECT_EQ(names(mac[2]), std::vector<std::string>{"FF:FF:FF:FF:FF:FF"});
  EXPECT_EQ(mac[3].name, "组播地址");
  EXPECT_TRUE(mac[3].children.empty());

  auto ip = copy_roots(groups.ip);
  ASSERT_EQ(ip.size(), 5u);
  const char* expected[] = {"本机IP", "网关IP", "广播地址", "境外IP地址", "境内IP地址"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ip[i].name, expected[i]);
    EXPECT_EQ(ip[i].kind, kGroupKindGroup);
  }
  EXPECT_EQ(names(ip[2]), (std::vector<std::string>{"255.255.255.255", "0.0.0.0"}));
  EXPECT_TRUE(ip[3].children.empty());
  EXPECT_TRUE(ip[4].children.empty());
  for (const Tree& own : ip[0].children) EXPECT_NE(own.name.rfind("127.", 0), 0u) << "loopback listed";
}

TEST_F(DefaultGroupsTest, ANamespaceWithKnownAddressesAndGateways) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "making a namespace needs root";
  NetnsVeth netns;
  if (!netns.ok()) GTEST_SKIP() << "a network namespace cannot be made here";
  const std::string& n = netns.name();
  // A second gateway on the same adapter and one in another table are not taken; the peer's is.
  ASSERT_EQ(testsupport::run_program({"ip", "-n", n, "route", "add", "default", "via", "10.201.0.253", "dev",
                                      NetnsVeth::kCaptureSide, "metric", "10"}),
            0);
  ASSERT_EQ(testsupport::run_program({"ip", "-n", n, "route", "add", "default", "via", "10.201.0.9", "dev",
                                      NetnsVeth::kPeerSide, "metric", "20"}),
            0);
  ASSERT_EQ(testsupport::run_program({"ip", "-n", n, "route", "add", "default", "via", "10.201.0.250", "dev",
                                      NetnsVeth::kCaptureSide, "table", "100"}),
            0);
  // Interface indices and the adapter list belong to the namespace, so they are read only after
  // entering it.
  ASSERT_TRUE(netns.enter());
  unsigned capture_index = if_nametoindex(NetnsVeth::kCaptureSide);
  unsigned peer_index = if_nametoindex(NetnsVeth::kPeerSide);
  enumerate_adapters();
  std::vector<Tree> mac, ip;
  {
    Groups groups;
    mac = copy_roots(groups.mac);
    ip = copy_roots(groups.ip);
  }
  netns.leave();

  std::vector<std::string> own_macs = names(mac[0].children[0]);
  // Sorted, because the order of own addresses is not checked. Gateways are compared in order, by
  // adapter index.
  std::sort(own_macs.begin(), own_macs.end());
  EXPECT_EQ(own_macs, (std::vector<std::string>{"02:51:56:00:00:01", "02:51:56:00:00:02"}));
  std::vector<std::string> own_ips = names(ip[0]);
  std::sort(own_ips.begin(), own_ips.end());
  EXPECT_EQ(own_ips, (std::vector<std::string>{"10.201.0.1", "10.201.0.2"}));
  // Each adapter contributes one gateway from the main table: .254 on the capture side, not its
  // second route via .253, and .9 on the peer. The route in table 100 is not taken.
  std::vector<std::string> gateways = capture_index < peer_index
                                          ? std::vector<std::string>{"10.201.0.254", "10.201.0.9"}
                                          : std::vector<std::string>{"10.201.0.9", "10.201.0.254"};
  EXPECT_EQ(names(ip[1]), gateways);
}

TEST_F(DefaultGroupsTest, GatewayQueryIsEmptyWithoutDefaultRoutes) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "making a namespace needs root";
  testsupport::VethSetup setup;
  setup.default_gateway = "";
  NetnsVeth netns(setup);
  if (!netns.ok()) GTEST_SKIP() << "a network namespace cannot be made here";
  ASSERT_TRUE(netns.enter());
  // Prefilled so that an empty result shows the query clears the vector rather than appending to
  // it.
  std::vector<std::string> gateways{"stale"};
  int result = query_default_gateways(&gateways);
  GroupNode parent("网关IP", kGroupKindGroup);
  int added = add_gateway_addresses(&parent);
  char host[256];
  GroupNode own("本机IP", kGroupKindGroup);
  // Here the return value is 0 while the node still gains two children, and the host name buffer
  // is filled.
  int local = add_local_addresses(&own, host);
  netns.leave();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(gateways.empty());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(parent.children.count(), 0);
  EXPECT_EQ(local, 0);
  EXPECT_EQ(own.children.count(), 2);
  EXPECT_GT(std::strlen(host), 0u);
}

}  // namespace
