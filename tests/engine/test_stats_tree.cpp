// Statistics of a tree node: once-per-packet counting, size buckets, protocol and address breakdowns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "engine/analysis/stats_tree.h"

namespace {

// Describes one packet record for make(). Tests fill it positionally in the order levels, src_mac,
// dst_mac, src_addr, dst_addr, captured, wire, number. Fields left out keep a 60-byte frame
// between two fixed MACs and IPv4 addresses, with packet number 1.
struct RecordSpec {
  std::vector<std::string> levels;
  std::string src_mac = "02:00:00:00:00:01", dst_mac = "02:00:00:00:00:02";
  std::string src_addr = "10.0.0.1", dst_addr = "10.0.0.2";
  uint32_t captured = 60, wire = 60;
  uint32_t number = 1;
};

// Builds a record from a spec. The memset zeroes the whole record first, so level slots past depth
// and the tails of the text fields start at zero.
std::unique_ptr<PacketRecord> make(const RecordSpec& s) {
  auto r = std::make_unique<PacketRecord>();
  memset(r.get(), 0, sizeof(PacketRecord));
  r->depth = static_cast<int32_t>(s.levels.size());
  // Each level name is cut to kLevelNameSize - 1 bytes and terminated by snprintf. A spec must not
  // give more levels than the record's levels array holds.
  for (size_t i = 0; i < s.levels.size(); ++i) snprintf(r->levels[i], kLevelNameSize, "%s", s.levels[i].c_str());
  snprintf(r->src_mac, sizeof(r->src_mac), "%s", s.src_mac.c_str());
  snprintf(r->dst_mac, sizeof(r->dst_mac), "%s", s.dst_mac.c_str());
  snprintf(r->src_addr, sizeof(r->src_addr), "%s", s.src_addr.c_str());
  snprintf(r->dst_addr, sizeof(r->dst_addr), "%s", s.dst_addr.c_str());
  r->captured_length = s.captured;
  r->wire_length = s.wire;
  r->number = s.number;
  return r;
}

// Points the global g_project at a local ProjectInfo with an IP node limit of 1000, and zeroes
// g_ip_node_count so each test starts with no IP nodes counted. TearDown puts back the earlier
// project pointer and count, so no test leaves global state behind.
class StatsTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.ip_node_limit = 1000;
    // The earlier pointer is kept before it is replaced so TearDown can restore it.
    saved_ = g_project;
    g_project = &project_;
    g_ip_node_count = 0;
  }
  void TearDown() override {
    g_project = saved_;
    g_ip_node_count = 0;
  }
  ProjectInfo project_;
  ProjectInfo* saved_ = nullptr;
};

// size_bucket_of is 0-based, so 64 gives 0 and 65 gives 1. A wire length of 1517 stays in the
// sixth bucket, while 1518 and everything up to 65535 fall in the seventh.
TEST(SizeBuckets, Boundaries) {
  struct Case {
    uint32_t wire;
    int bucket;  // 1-based as the lists show them
  } cases[] = {{0, 1}, {64, 1}, {65, 2}, {127, 2}, {128, 3}, {255, 3}, {256, 4}, {511, 4},
               {512, 5}, {1023, 5}, {1024, 6}, {1517, 6}, {1518, 7}, {65535, 7}};
  for (const Case& c : cases) EXPECT_EQ(size_bucket_of(c.wire) + 1, c.bucket) << c.wire;
}

// With captured 100 and wire 1518, the node totals and size bucket count the wire length;
// bucket(6) is the seventh, 1518 and up. The protocol and address entries count the captured
// length. The second call carries the same packet number 7, so it changes nothing.
TEST_F(StatsTreeTest, CountsOncePerPacketWithWireAndCapturedLengths) {
  AnalysisNode node(kNodeIp, "10.0.0.1", nullptr, nullptr);
  auto r = make({{"Ethernet", "IP", "TCP"}, "02:00:00:00:00:01", "02:00:00:00:00:02", "10.0.0.1", "10.0.0.2", 100, 1518, 7});
  node.stats.AddPacket(&node, *r);
  node.stats.AddPacket(&node, *r);  // the same number again: nothing
  EXPECT_EQ(node.stats.packets, 1u);
  EXPECT_EQ(node.stats.bytes, 1518u);
  EXPECT_EQ(node.stats.bucket(6).packets, 1u);
  EXPECT_EQ(node.stats.bucket(6).bytes, 1518u);
  const BreakdownEntry* eth = node.stats.FindProtocol("Ethernet");
  ASSERT_NE(eth, nullptr);
  EXPECT_EQ(eth->packets, 1u);
  EXPECT_EQ(eth->bytes, 100u);  // captured length
  const BreakdownEntry* mac = node.stats.FindAddress("02:00:00:00:00:01");
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->bytes, 100u);
  EXPECT_EQ(mac->ipv4, 0);
  // Only the source address hangs below the source MAC, so each IPv4 address sits under the MAC of
  // its own side. A nullptr parent lists the top level, here the two MACs.
  const auto below = node.stats.Children(mac, kBreakdownAddress);
  ASSERT_EQ(below.size(), 1u);
  const BreakdownEntry* ip = below[0];
  EXPECT_EQ(ip->text(), "10.0.0.1");
  EXPECT_EQ(ip->ipv4, 1);
  EXPECT_EQ(node.stats.Children(nullptr, kBreakdownAddress).size(), 2u);
}

// A record whose texts lead to one entry twice (a level met again inside a tunnel, one MAC or address on
// both sides) counts there once.
TEST_F(StatsTreeTest, ARecordCountsInAnEntryOnceHoweverOftenItLeadsThere) {
  // Every record repeats IP and uses one MAC and one address on both sides. Three 100-byte packets
  // must give 3 packets and 300 bytes per entry, not 6 and 600.
  AnalysisNode node(kNodeIp, "x", nullptr, nullptr);
  for (uint32_t number = 1; number <= 3; ++number)
    node.stats.AddPacket(&node, *make({{"Ethernet", "IP", "GRE", "IP", "UDP"}, "02:00:00:00:00:07", "02:00:00:00:00:07",
                                       "10.0.0.7", "10.0.0.7", 100, 100, number}));
  struct Expect {
    const BreakdownEntry* entry;
    const char* text;
  } expects[] = {{node.stats.FindProtocol("Ethernet"), "Ethernet"}, {node.stats.FindProtocol("IP"), "IP"},
                 {node.stats.FindProtocol("GRE"), "GRE"},           {node.stats.FindProtocol("UDP"), "UDP"},
                 {node.stats.FindAddress("02:00:00:00:00:07"), "mac"}, {node.stats.FindAddress("10.0.0.7"), "ip"}};
  for (const Expect& e : expects) {
    ASSERT_NE(e.entry, nullptr) << e.text;
    EXPECT_EQ(e.entry->packets, 3u) << e.text;
    EXPECT_EQ(e.entry->bytes, 300u) << e.text;
  }
  // The level met again continues the path below the first: UDP hangs below IP.
  const auto below_ip = node.stats.Children(node.stats.FindProtocol("IP"), kBreakdownProtocol);
  // GRE comes before UDP, the order in which the levels were first met under IP.
  ASSERT_EQ(below_ip.size(), 2u);
  EXPECT_EQ(below_ip[0]->text(), "GRE");
  EXPECT_EQ(below_ip[1]->text(), "UDP");
}

// A protocol node counts levels from the one matching its own name onward. "tcp" matches "TCP", so
// TCP is the top entry with SMTP below it, and Ethernet is absent. An IP node counts the whole
// path. A protocol node with no matching level gets no protocol entries but still counts the
// packet in its totals.
TEST_F(StatsTreeTest, ProtocolOwnerCountsFromItsOwnLevel) {
  auto r = make({{"Ethernet", "IP", "TCP", "SMTP"}});
  AnalysisNode tcp(kNodeProtocol, "tcp", nullptr, nullptr);  // names compared without regard to case
  tcp.stats.AddPacket(&tcp, *r);
  const auto tops = tcp.stats.Children(nullptr, kBreakdownProtocol);
  ASSERT_EQ(tops.size(), 1u);
  const BreakdownEntry* top = tops[0];
  EXPECT_EQ(top->text(), "TCP");
  const auto below = tcp.stats.Children(top, kBreakdownProtocol);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]->text(), "SMTP");
  EXPECT_EQ(tcp.stats.FindProtocol("Ethernet"), nullptr);

  AnalysisNode ip(kNodeIp, "10.0.0.1", nullptr, nullptr);
  ip.stats.AddPacket(&ip, *r);
  EXPECT_NE(ip.stats.FindProtocol("Ethernet"), nullptr);
  EXPECT_NE(ip.stats.FindProtocol("SMTP"), nullptr);

  AnalysisNode udp(kNodeProtocol, "UDP", nullptr, nullptr);  // no level of that name: nothing counted
  udp.stats.AddPacket(&udp, *r);
  EXPECT_TRUE(udp.stats.Children(nullptr, kBreakdownProtocol).empty());
  EXPECT_EQ(udp.stats.packets, 1u);
}

// The second record puts 8021Q between Ethernet and IP. IP is already known, so it is found by
// name and counted where it is (2 packets) instead of being added again under 8021Q, which is left
// without children.
TEST_F(StatsTreeTest, LevelFoundByNameUnderAnotherParent) {
  AnalysisNode node(kNodeIp, "x", nullptr, nullptr);
  auto a = make({{"Ethernet", "IP", "UDP"}, "m1", "m2", "a", "b", 60, 60, 1});
  auto b = make({{"Ethernet", "8021Q", "IP", "UDP"}, "m1", "m2", "a", "b", 60, 60, 2});
  node.stats.AddPacket(&node, *a);
  node.stats.AddPacket(&node, *b);
  const BreakdownEntry* ip = node.stats.FindProtocol("IP");
  const BreakdownEntry* q = node.stats.FindProtocol("8021Q");
  ASSERT_TRUE(ip && q);
  EXPECT_EQ(ip->packets, 2u);
  EXPECT_EQ(node.stats.FindProtocol("UDP")->packets, 2u);
  EXPECT_TRUE(node.stats.Children(q, kBreakdownProtocol).empty());
  EXPECT_EQ(q->packets, 1u);
}

// Only IPv4 texts make address entries, so the IPv6 and ARP records give just the MACs m1, m2 and
// m3, none with children. m1 is on both packets and counts 2.
TEST_F(StatsTreeTest, NonIpv4AddressesGiveMacNodesOnly) {
  AnalysisNode node(kNodeMac, "x", nullptr, nullptr);
  node.stats.AddPacket(&node, *make({{"Ethernet", "IPv6"}, "m1", "m2", "fe80::1", "fe80::2", 60, 60, 1}));
  node.stats.AddPacket(&node, *make({{"Ethernet", "ARP"}, "m1", "m3", "m1", "m3", 60, 60, 2}));
  const auto macs = node.stats.Children(nullptr, kBreakdownAddress);
  EXPECT_EQ(macs.size(), 3u);
  for (const BreakdownEntry* mac : macs) EXPECT_TRUE(node.stats.Children(mac, kBreakdownAddress).empty());
  EXPECT_EQ(node.stats.FindAddress("fe80::1"), nullptr);
  EXPECT_EQ(node.stats.FindAddress("m1")->packets, 2u);
}

TEST_F(StatsTreeTest, IpNodeLimitStopsNewAddressesOnly) {
  AnalysisNode node(kNodeIp, "x", nullptr, nullptr);
  node.stats.AddPacket(&node, *make({{"Ethernet"}, "m1", "m2", "10.0.0.1", "10.0.0.2", 60, 60, 1}));
  g_ip_node_count = project_.ip_node_limit;
  node.stats.AddPacket(&node, *make({{"Ethernet"}, "m1", "m2", "10.0.0.9", "10.0.0.2", 60, 60, 2}));
  EXPECT_EQ(node.stats.FindAddress("10.0.0.9"), nullptr);
  EXPECT_EQ(node.stats.FindAddress("m1")->packets, 2u);
  EXPECT_EQ(node.stats.FindAddress("10.0.0.2")->packets, 2u);  // known addresses go on counting
}

TEST_F(StatsTreeTest, AddressFoundBelowAnotherMac) {
  AnalysisNode node(kNodeIp, "x", nullptr, nullptr);
  node.stats.AddPacket(&node, *make({{"Ethernet"}, "m1", "m2", "10.0.0.1", "10.0.0.2", 60, 60, 1}));
  node.stats.AddPacket(&node, *make({{"Ethernet"}, "m2", "m1", "10.0.0.1", "10.0.0.2", 60, 60, 2}));
  // Both MACs are known: the addresses are found where they first hung and counted there.
  const BreakdownEntry* m1 = node.stats.FindAddress("m1");
  const auto below = node.stats.Children(m1, kBreakdownAddress);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]->packets, 2u);
}

// ELF hashes of "ab" and "bR" are equal: the breakdowns keep them apart.
TEST_F(StatsTreeTest, CollidingNamesStayApart) {
  ASSERT_EQ(elf_hash("ab", 2), elf_hash("bR", 2));
  AnalysisNode node(kNodeIp, "x", nullptr, nullptr);
  // Each colliding text is both the level name and the source MAC, so both breakdowns meet the
  // pair. The sizes 10 and 20 tell the two entries apart.
  node.stats.AddPacket(&node, *make({{"ab"}, "ab", "m2", "m1", "m2", 10, 10, 1}));
  node.stats.AddPacket(&node, *make({{"bR"}, "bR", "m2", "m1", "m2", 20, 20, 2}));
  ASSERT_NE(node.stats.FindProtocol("ab"), node.stats.FindProtocol("bR"));
  EXPECT_EQ(node.stats.FindProtocol("ab")->bytes, 10u);
  EXPECT_EQ(node.stats.FindProtocol("bR")->bytes, 20u);
  EXPECT_EQ(node.stats.FindAddress("ab")->bytes, 10u);
  EXPECT_EQ(node.stats.FindAddress("bR")->bytes, 20u);
  EXPECT_EQ(node.stats.Children(nullptr, kBreakdownProtocol).size(), 2u);
}

// A breakdown searched one by one, then through its slots, then in a block of huge pages: every entry is
// found by its kind and key at every size, the newer of two entries of one key is found, and a key of the
// other kind or one never added is not.
TEST(BreakdownTable, FindsEveryEntryAsItGrows) {
  Breakdown b;
  // Multiplying i + 1 by an odd 64-bit constant is one-to-one modulo 2^64, so the 150000 keys are
  // all distinct and nonzero.
  const auto key_of = [](uint32_t i) { return 0x100000001b3ULL * (i + 1); };
  constexpr uint32_t kEntries = 150000;  // a block of several MiB
  for (uint32_t i = 0; i < kEntries; ++i) {
    // Add returns the 0-based index of the new entry, in insertion order.
    ASSERT_EQ(b.Add(kBreakdownAddress, key_of(i), 0, 1), i);
    // At a few sizes and at the final one, every key added so far must be found at its own index.
    // The same key under the protocol kind, and the next key not yet added, must give kNone.
    if (i == 8 || i == 9 || i == 1000 || i + 1 == kEntries) {
      for (uint32_t k = 0; k <= i; ++k) ASSERT_EQ(b.Find(kBreakdownAddress, key_of(k)), k) << i << " " << k;
      EXPECT_EQ(b.Find(kBreakdownProtocol, key_of(0)), Breakdown::kNone) << i;
      EXPECT_EQ(b.Find(kBreakdownAddress, key_of(i + 1)), Breakdown::kNone) << i;
    }
  }
  // Key 77 is added a second time, so Find now returns the newer index. Key 78 added under the
  // protocol kind leaves the address entry of key 78 at index 78.
  const uint32_t newer = b.Add(kBreakdownAddress, key_of(77), 0, 1);
  const uint32_t other_kind = b.Add(kBreakdownProtocol, key_of(78), 0, 0);
  EXPECT_EQ(b.Find(kBreakdownAddress, key_of(77)), newer);
  EXPECT_EQ(b.Find(kBreakdownProtocol, key_of(78)), other_kind);
  EXPECT_EQ(b.Find(kBreakdownAddress, key_of(78)), 78u);
  EXPECT_EQ(b.at(kEntries - 1).key, key_of(kEntries - 1));
}

TEST_F(StatsTreeTest, NodeNamesCutOnCharacterBoundary) {
  // 254 bytes plus a 3-byte character make 257 bytes, more than 255. The whole character is
  // dropped, leaving only the 254 'a's, rather than cutting it part way.
  std::string name(254, 'a');
  name += "中";  // 3 bytes: does not fit in 255
  AnalysisNode node(kNodeIp, name.c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(node.name), std::string(254, 'a'));
}

}  // namespace
