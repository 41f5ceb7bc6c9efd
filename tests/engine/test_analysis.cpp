// The per-packet analysis: tree growth with the recording hooks, groups, subnets, locations, aliases,
// learned names, blacklists, DNS checks, trojan signatures, methods and resets.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "engine/analysis/analysis.h"
#include "engine/alerts/blacklist.h"
#include "engine/alerts/dyndomain.h"
#include "engine/capture/intake.h"
#include "engine/names/ip_location.h"
#include "engine/names/name_map.h"
#include "engine/alerts/trojan.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"

namespace {

using testsupport::AnalysisHarness;
using testsupport::Bytes;
using testsupport::DnsBuilder;
using testsupport::FrameBuilder;
using testsupport::Hit;
using testsupport::TreeOp;

constexpr const char* kMacA = "02:00:00:00:00:0a";
constexpr const char* kMacB = "02:00:00:00:00:0b";

Bytes tcp_frame(const char* src, const char* dst, uint16_t sp = 40000, uint16_t dp = 80, const char* smac = kMacA,
                const char* dmac = kMacB, const std::string& payload = "") {
  return FrameBuilder().ethernet(0x0800, smac, dmac).ipv4(src, dst, 6).tcp(sp, dp).text(payload).build();
}

Bytes udp_frame(const char* src, const char* dst, uint16_t sp, uint16_t dp, const Bytes& payload,
                const char* smac = kMacA, const char* dmac = kMacB) {
  return FrameBuilder().ethernet(0x0800, smac, dmac).ipv4(src, dst, 17).udp(sp, dp).raw(payload).build();
}

Bytes dns_query(const std::string& name) { return DnsBuilder(false).question(name).build(); }

Bytes dns_answer(const std::string& name, const std::vector<uint8_t>& a) {
  return DnsBuilder(true).question(name).answer(DnsBuilder::pointer(12), 1, a).build();
}

std::vector<TreeOp> ops_of(const testsupport::RecordingHooks& hooks, TreeOp::Kind kind, TreeKind tree) {
  std::vector<TreeOp> out;
  for (const TreeOp& op : hooks.tree_ops())
    if (op.kind == kind && op.tree == tree) out.push_back(op);
  return out;
}

std::string write_location_db(const testsupport::TempDir& dir, const std::vector<IpLocationEntry>& entries) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(build_ip_database(entries, &bytes));
  std::filesystem::path p = dir.path() / "loc.dat";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return p.string();
}

IpLocationEntry loc(const char* start, const char* end, const char* country, const char* area) {
  IpLocationEntry e;
  e.start = ip_text_to_number(start);
  e.end = ip_text_to_number(end);
  e.country = country;
  e.area = area;
  return e;
}

TEST(SubnetMaskTable, Entries) {
  init_subnet_masks();
  struct Case {
    int index;
    int prefix;
    uint32_t mask;
    const char* dotted;
    uint32_t hosts;
  } cases[] = {{0, 1, 0x80000000u, "128.0.0.0", 0x80000000u},
               {23, 24, 0xFFFFFF00u, "255.255.255.0", 256},
               {31, 32, 0xFFFFFFFFu, "255.255.255.255", 1}};
  for (const Case& c : cases) {
    const SubnetMask& m = g_subnet_masks[c.index];
    EXPECT_EQ(m.prefix, c.prefix);
    EXPECT_EQ(m.mask, c.mask);
    EXPECT_STREQ(m.dotted, c.dotted);
    EXPECT_EQ(m.host_count, c.hosts);
  }
  SubnetMask out_of_range;
  out_of_range.Set(40);
  EXPECT_EQ(out_of_range.prefix, 0);
  EXPECT_EQ(mask_ipv4_text("192.168.1.77", 23), 0x0001A8C0);
  EXPECT_EQ(mask_ipv4_text("192.168.1.77", 32), -1);
  EXPECT_EQ(mask_ipv4_text("10.1", 15), 0x0000010A);  // missing numbers are 0
}

TEST(Analysis, ProtocolPathsGrowOnlyWhatIsNew) {
  AnalysisHarness h;
  auto tcp_record = h.record(tcp_frame("10.0.0.1", "10.0.0.2"));
  auto udp_record = h.record(udp_frame("10.0.0.1", "10.0.0.2", 5000, 6000, Bytes(8, 0)));
  ASSERT_GE(tcp_record->depth, 3);
  ASSERT_STREQ(udp_record->levels[1], tcp_record->levels[1]);  // Ethernet, IP, then TCP or UDP
  h.feed(*tcp_record);
  // One node per level, keyed by the levels joined, each below the previous one.
  std::string key;
  AnalysisNode* parent = nullptr;
  std::vector<AnalysisNode*> path;
  for (int i = 0; i < tcp_record->depth; ++i) {
    key += tcp_record->levels[i];
    AnalysisNode* node = h.protocol_node(key.c_str(), tcp_record->levels[i]);
    ASSERT_NE(node, nullptr) << key;
    EXPECT_EQ(node->parent, parent);
    EXPECT_EQ(node->stats.packets, 1u);
    parent = node;
    path.push_back(node);
  }
  EXPECT_EQ(g_protocol_node_count, tcp_record->depth);
  auto news = ops_of(h.hooks(), TreeOp::kNew, TreeKind::kProtocol);
  ASSERT_EQ(news.size(), static_cast<size_t>(tcp_record->depth));
  EXPECT_EQ(news[0].parent, nullptr);
  EXPECT_EQ(news[0].image, kImageProtocol);
  EXPECT_EQ(news[0].label, tcp_record->levels[0]);
  EXPECT_EQ(ops_of(h.hooks(), TreeOp::kExpand, TreeKind::kProtocol).size(), static_cast<size_t>(tcp_record->depth - 1));
  // The UDP path shares Ethernet and IP and adds only its own levels, below the IP node.
  h.hooks().clear();
  h.feed(*udp_record);
  EXPECT_EQ(g_protocol_node_count, tcp_record->depth + udp_record->depth - 2);
  news = ops_of(h.hooks(), TreeOp::kNew, TreeKind::kProtocol);
  ASSERT_EQ(news.size(), static_cast<size_t>(udp_record->depth - 2));
  EXPECT_EQ(news[0].parent, path[1]);
  settle_counts();
  EXPECT_EQ(path[0]->stats.packets, 2u);
  EXPECT_EQ(path[1]->stats.packets, 2u);
  EXPECT_EQ(path[2]->stats.packets, 1u);
}

TEST(Analysis, SubnetGroupTakesNewAddresses) {
  AnalysisHarness h;
  h.add_ip_group("内网", {"192.168.1.0/24"});
  h.feed(tcp_frame("192.168.1.77", "192.168.2.1"));
  AnalysisNode* group = h.ip_node("内网");
  AnalysisNode* leaf = h.ip_node("192.168.1.77");
  ASSERT_TRUE(group && leaf);
  EXPECT_EQ(leaf->parent, group);
  EXPECT_EQ(group->children.count(), 2);
  EXPECT_EQ(h.hooks().label_of(group), "内网(2)");
  EXPECT_EQ(h.engine().subnet_count(), 1);
  // 192.168.2.1 is outside the subnet: a location level at the top ("未知": no database).
  AnalysisNode* other = h.ip_node("192.168.2.1");
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->parent, nullptr);
  EXPECT_STREQ(other->parent->name, "未知");
  // The group and its ancestors counted the packet once.
  EXPECT_EQ(group->stats.packets, 1u);
  EXPECT_EQ(leaf->stats.packets, 1u);
}

// A configured address is a node of its group: its packets count there, in both trees, and no second node
// of the address is made, whichever side it stands on.
TEST(Analysis, ConfiguredAddressesCountInTheirGroupNodes) {
  AnalysisHarness h;
  h.add_ip_group("服务器", {"10.0.0.5"});
  h.feed(tcp_frame("10.0.0.5", "10.0.0.6"));
  h.feed(tcp_frame("10.0.0.6", "10.0.0.5"));
  h.feed(tcp_frame("10.0.0.5", "10.0.0.7", 40000, 80, kMacB, kMacA));
  AnalysisNode* configured = h.ip_node("10.0.0.5");
  ASSERT_NE(configured, nullptr);
  EXPECT_EQ(configured->parent, h.ip_node("服务器"));
  EXPECT_EQ(configured->stats.packets, 3u);
  int made = 0;
  for (const TreeOp& op : ops_of(h.hooks(), TreeOp::kNew, TreeKind::kIp))
    made += strcmp(op.node->name, "10.0.0.5") == 0;
  EXPECT_EQ(made, 1);
  // In the MAC tree the address stands below the MAC it was first seen behind, and counts there.
  AnalysisNode* behind = h.mac_node("10.0.0.5");
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->parent, h.mac_node(kMacA));
  EXPECT_EQ(behind->stats.packets, 3u);
}

TEST(Analysis, GroupsBuiltFirstEvenOnHighSpeedMethods) {
  AnalysisHarness h;
  h.project().analysis_method = kMethodFastDomainIpNoSave;
  h.add_ip_group("服务器", {"10.0.0.5"});
  h.add_mac_group("交换机", {"02:00:00:00:00:0A"});
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  EXPECT_TRUE(h.engine().groups_built());
  ASSERT_NE(h.ip_node("服务器"), nullptr);
  ASSERT_NE(h.ip_node("10.0.0.5"), nullptr);
  EXPECT_EQ(h.hooks().label_of(h.ip_node("服务器")), "服务器(1)");
  ASSERT_NE(h.mac_node("交换机"), nullptr);
  // Methods 2 to 4 end after the checks: no packet nodes.
  EXPECT_EQ(h.ip_node("10.0.0.1"), nullptr);
  EXPECT_EQ(g_protocol_node_count, 0);
  EXPECT_EQ(h.engine().roots(TreeKind::kProtocol).count(), 0);
  // A configured MAC matches the packets' lower-case MAC text (method 1 now).
  h.project().analysis_method = kMethodRealtimeNoSave;
  h.feed(FrameBuilder().ethernet(0x0806, kMacA, kMacB).pad_to(60).build());
  AnalysisNode* configured = h.mac_node("02:00:00:00:00:0A");
  ASSERT_NE(configured, nullptr);
  EXPECT_EQ(configured->stats.packets, 1u);
  EXPECT_EQ(h.mac_node("交换机")->stats.packets, 1u);
}

TEST(Analysis, LocationsMakeLevelsBelowTheirGroups) {
  AnalysisHarness h;
  std::string long_area(250, 'x');
  ASSERT_EQ(open_ip_database(write_location_db(h.dir(), {loc("8.8.8.0", "8.8.8.255", "^美国", "加州"),
                                                         loc("9.0.0.0", "9.0.0.255", "^美国", ""),
                                                         loc("10.0.0.0", "10.255.255.255", "$局域网", "私有"),
                                                         loc("20.0.0.0", "20.0.0.255", "中国", long_area.c_str())})
                                 .c_str()),
            0);
  h.add_ip_group("境外IP地址", {});
  h.add_ip_group("境内IP地址", {});
  h.feed(tcp_frame("8.8.8.8", "9.0.0.1"));
  h.feed(tcp_frame("10.1.2.3", "20.0.0.9"));
  h.feed(tcp_frame("30.0.0.1", "8.8.8.9"));
  AnalysisNode* foreign = h.ip_node("境外IP地址");
  AnalysisNode* domestic = h.ip_node("境内IP地址");
  AnalysisNode* usa = h.ip_node("美国");
  AnalysisNode* ca = h.ip_node("美国 加州");
  ASSERT_TRUE(foreign && domestic && usa && ca);
  EXPECT_EQ(usa->parent, foreign);
  EXPECT_EQ(ca->parent, usa);
  // Labelled with the words after the blank, then relabelled with its name and child count.
  EXPECT_EQ(ops_of(h.hooks(), TreeOp::kNew, TreeKind::kIp)[3].label, "加州");
  EXPECT_EQ(h.hooks().label_of(ca), "美国 加州(2)");
  EXPECT_EQ(h.ip_node("8.8.8.8")->parent, ca);
  EXPECT_EQ(h.ip_node("8.8.8.9")->parent, ca);
  EXPECT_EQ(h.ip_node("9.0.0.1")->parent, usa);  // one word: one level
  EXPECT_EQ(h.hooks().label_of(usa), "美国(2)");
  // '$': no group.
  AnalysisNode* lan = h.ip_node("局域网");
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->parent, nullptr);
  EXPECT_EQ(h.ip_node("10.1.2.3")->parent->parent, lan);
  // Unknown addresses go below the domestic group.
  AnalysisNode* unknown = h.ip_node("未知");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->parent, domestic);
  // An overlong location is cut once to a node name: the cut text is the key and names the node.
  AnalysisNode* far = h.ip_node("20.0.0.9")->parent;
  ASSERT_NE(far, nullptr);
  std::string cut = "中国 " + std::string(255 - strlen("中国 "), 'x');  // 257 bytes cut to 255
  EXPECT_EQ(std::string(far->name), cut);
  EXPECT_EQ(h.ip_node(cut.c_str()), far);
  EXPECT_EQ(h.hooks().label_of(far), cut + "(1)");
  // A second address of the same long location finds that node.
  h.feed(tcp_frame("20.0.0.10", "20.0.0.9"));
  EXPECT_EQ(h.ip_node("20.0.0.10")->parent, far);
  close_ip_database();
}

// A location text that is only its mark leaves an empty text: the level is named "", not "未知" (which
// names the level of addresses the database does not know).
TEST(Analysis, AnEmptyLocationTextMakesALevelNamedEmpty) {
  AnalysisHarness h;
  ASSERT_EQ(open_ip_database(write_location_db(h.dir(), {loc("8.8.8.0", "8.8.8.255", "^", "")}).c_str()), 0);
  h.add_ip_group("境外IP地址", {});
  h.add_ip_group("境内IP地址", {});
  h.feed(tcp_frame("8.8.8.8", "8.8.8.9"));
  AnalysisNode* level = h.ip_node("");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->parent, h.ip_node("境外IP地址"));
  EXPECT_EQ(h.ip_node("8.8.8.8")->parent, level);
  EXPECT_EQ(h.ip_node("8.8.8.9")->parent, level);
  EXPECT_EQ(h.hooks().label_of(level), "(2)");
  EXPECT_EQ(h.ip_node("未知"), nullptr);
  close_ip_database();
}

TEST(Analysis, LabelsFromAliasesAndLearnedNames) {
  AnalysisHarness h;
  insert_name_record(g_learned_name_map, "10.0.0.1", "www.example.com", 0);
  insert_name_record(g_learned_name_map, "10.0.0.2", "mail.example.com", 0);
  insert_alias(g_ip_alias_map, "10.0.0.2", "邮件服务器");
  h.project().use_aliases = 1;
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ(h.hooks().label_of(h.ip_node("10.0.0.1")), "10.0.0.1 [www.example.com]");
  EXPECT_EQ(h.hooks().label_of(h.ip_node("10.0.0.2")), "邮件服务器");
  g_ip_alias_map.clear();
}

// A node's label made again from the node (what repairs a tree whose operations were lost) is the label
// of its last tree operation, and its image the one its item was made with: groups with a counted label,
// subnets, location levels of one and two words, aliases, names learned before and after an address's node
// was made, an alias that wins over a learned name, MAC groups and the addresses behind each MAC.
TEST(Analysis, ANodesLabelMadeAgainIsTheLabelOfItsLastOperation) {
  AnalysisHarness h;
  ASSERT_EQ(open_ip_database(write_location_db(h.dir(), {loc("8.8.8.0", "8.8.8.255", "^美国", "加州"),
                                                         loc("9.0.0.0", "9.0.0.255", "^美国", ""),
                                                         loc("20.0.0.0", "20.0.0.255", "中国", "北京")})
                                 .c_str()),
            0);
  h.add_ip_group("境外IP地址", {});
  h.add_ip_group("境内IP地址", {});
  GroupNode* office = h.add_ip_group("办公网", {"192.168.1.0/24", "192.168.2.7"});
  h.add_ip_group("服务器", {"192.168.9.1"}, office);
  h.add_mac_group("交换机", {"02:00:00:00:00:0A"});
  h.project().use_aliases = 1;
  insert_alias(g_ip_alias_map, "8.8.8.9", "公共解析");
  insert_alias(g_ip_alias_map, "192.168.2.7", "打印机");
  insert_alias(g_mac_alias_map, "02:00:00:00:00:0b", "网关");
  insert_name_record(g_learned_name_map, "20.0.0.9", "before.example", 0);
  const auto a = [](const char* text) { return testsupport::parse_ip(text); };
  h.feed(tcp_frame("192.168.1.20", "8.8.8.8"));
  h.feed(tcp_frame("192.168.1.21", "8.8.8.9"));
  h.feed(tcp_frame("192.168.2.7", "9.0.0.1", 40000, 80, kMacB, kMacA));
  h.feed(tcp_frame("192.168.1.22", "20.0.0.9"));
  // Learned after the nodes were made: the address without an alias is relabelled, so is the one with.
  h.feed(udp_frame("20.0.0.53", "192.168.1.20", 53, 4000, dns_answer("after.example", a("9.0.0.1"))));
  h.feed(udp_frame("20.0.0.53", "192.168.1.20", 53, 4000, dns_answer("alias.example", a("8.8.8.9"))));
  h.feed(udp_frame("20.0.0.53", "192.168.1.20", 53, 4000, dns_answer("newer.example", a("9.0.0.1"))));
  h.feed(tcp_frame("192.168.1.23", "20.0.0.10"));

  std::map<const AnalysisNode*, int> images;
  for (const TreeOp& op : h.hooks().tree_ops())
    if (op.kind == TreeOp::kNew) images[op.node] = op.image;
  std::lock_guard<std::mutex> lock(analysis_lock());
  ASSERT_GT(g_node_list.count(), 25);
  for (int32_t i = 0; i < g_node_list.count(); ++i) {
    const AnalysisNode* node = g_node_list.at(i);
    SCOPED_TRACE(node->name);
    EXPECT_EQ(node_label(node), h.hooks().label_of(node));
    EXPECT_EQ(static_cast<int>(node->image), images[node]);
  }
  // The cases above did occur.
  EXPECT_EQ(node_label(h.ip_node("9.0.0.1")), "9.0.0.1 [newer.example]");
  EXPECT_EQ(node_label(h.ip_node("8.8.8.9")), "8.8.8.9 [alias.example]");
  EXPECT_EQ(node_label(h.ip_node("20.0.0.9")), "20.0.0.9 [before.example]");
  EXPECT_EQ(node_label(h.ip_node("192.168.2.7")), "打印机");
  EXPECT_EQ(node_label(h.ip_node("办公网")), "办公网(7)");
  EXPECT_EQ(node_label(h.ip_node("美国 加州")), "美国 加州(2)");
  EXPECT_EQ(node_label(h.mac_node(kMacB)), "网关");
  g_ip_alias_map.clear();
  g_mac_alias_map.clear();
  close_ip_database();
}

TEST(Analysis, MacTreeHoldsIpv4AddressesBehindEachMac) {
  AnalysisHarness h;
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  h.feed(FrameBuilder().ethernet(0x0806, kMacA, "ff:ff:ff:ff:ff:ff").pad_to(60).build());
  h.feed(FrameBuilder().ethernet(0x86DD, kMacA, kMacB).ipv6("fe80::1", "fe80::2", 17).udp(1, 2).build());
  AnalysisNode* a = h.mac_node(kMacA);
  AnalysisNode* b = h.mac_node(kMacB);
  AnalysisNode* bcast = h.mac_node("ff:ff:ff:ff:ff:ff");
  ASSERT_TRUE(a && b && bcast);
  AnalysisNode* ip1 = h.mac_node("10.0.0.1");
  ASSERT_NE(ip1, nullptr);
  EXPECT_EQ(ip1->parent, a);
  EXPECT_EQ(ip1->kind, kNodeMac);
  EXPECT_EQ(a->stats.packets, 2u);  // TCP and ARP; the IPv6 packet counts in no MAC node
  EXPECT_EQ(b->stats.packets, 1u);
  EXPECT_EQ(bcast->stats.packets, 1u);
  auto news = ops_of(h.hooks(), TreeOp::kNew, TreeKind::kMac);
  ASSERT_GE(news.size(), 2u);
  EXPECT_EQ(news[0].image, kImageMac);
  EXPECT_EQ(news[1].image, kImageIp);
  EXPECT_TRUE(ops_of(h.hooks(), TreeOp::kRelabel, TreeKind::kMac).empty());
}

TEST(Analysis, IpNodeLimit) {
  AnalysisHarness h;
  h.project().ip_node_limit = 2;
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  h.feed(tcp_frame("10.0.0.1", "10.0.0.3"));
  EXPECT_EQ(h.ip_node("10.0.0.3"), nullptr);
  EXPECT_EQ(g_ip_node_count, 2);
  EXPECT_EQ(h.ip_node("10.0.0.1")->stats.packets, 2u);
  // No new learned name at the limit.
  h.feed(udp_frame("10.0.0.53", "10.0.0.1", 53, 3333, dns_answer("new.example", {1, 2, 3, 4})));
  EXPECT_EQ(find_name_value(g_learned_name_map, "1.2.3.4"), nullptr);
}

TEST(Analysis, SharedAncestorsCountOnce) {
  AnalysisHarness h;
  h.add_ip_group("内网", {"10.0.0.0/8"});
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2", 1, 2, kMacA, kMacB, "x"));
  AnalysisNode* group = h.ip_node("内网");
  EXPECT_EQ(group->stats.packets, 1u);
  EXPECT_EQ(h.ip_node("10.0.0.1")->stats.packets, 1u);
  EXPECT_EQ(h.ip_node("10.0.0.2")->stats.packets, 1u);
}

TEST(Analysis, IpBlacklistRows) {
  AnalysisHarness h;
  insert_name_record(g_ip_blacklist, "6.6.6.6", "6.6.6.6", 0);
  insert_name_record(g_ip_blacklist, "7.7.7.7", "7.7.7.7", 0);
  struct Case {
    const char* src;
    const char* dst;
    bool hit;
    const char* local;
    uint16_t port;
    const char* listed;
  } cases[] = {
      {"6.6.6.6", "10.0.0.1", true, "10.0.0.1", 80, "6.6.6.6"},
      {"10.0.0.1", "6.6.6.6", true, "10.0.0.1", 40000, "6.6.6.6"},
      {"6.6.6.6", "7.7.7.7", true, "7.7.7.7", 80, "6.6.6.6"},  // both listed: one row, for the source
      {"10.0.0.1", "10.0.0.2", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    h.hooks().clear();
    h.feed(tcp_frame(c.src, c.dst));
    auto hits = h.hooks().hits(Hit::kBlack);
    ASSERT_EQ(hits.size(), c.hit ? 1u : 0u) << c.src << " " << c.dst;
    if (!c.hit) continue;
    EXPECT_EQ(hits[0].address, c.local);
    EXPECT_EQ(hits[0].port, c.port);
    EXPECT_EQ(hits[0].other, c.listed);
    EXPECT_EQ(hits[0].name, c.listed);
    EXPECT_EQ(hits[0].time_sec, 1700000000u);
  }
  // The project's switch off: no check.
  h.project().check_blacklists = 0;
  h.hooks().clear();
  h.feed(tcp_frame("6.6.6.6", "10.0.0.1"));
  EXPECT_TRUE(h.hooks().hits(Hit::kBlack).empty());
}

TEST(Analysis, DnsQueryChecks) {
  AnalysisHarness h;
  insert_name_record(g_domain_blacklist, "bad.example", "bad.example", 3);
  add_dyn_pattern("*.3322.org", "希网");
  add_dyn_pattern("*.org", "org");
  add_dyn_pattern("q*", "q");
  std::string n67 = std::string(63, 'a') + ".bcd", n68 = n67 + "e";
  const std::string kLong = std::string(63, 'q') + "." + std::string(63, 'q') + "." + std::string(12, 'q') + ".org";
  struct Case {
    std::string name;
    bool dyn_enabled;
    std::vector<std::string> rows;  // "list:description or level"
  } cases[] = {
      {n67, true, {}},
      {n68, true, {"dyn:DNS攻击"}},
      {n68, false, {}},
      {"host.3322.org", true, {"dyn:希网"}},  // two patterns match: the first only
      {"host.3322.org", false, {}},
      {"bad.example", false, {"black:3"}},
      {"BAD.Example", true, {"black:3"}},  // any letter case
      {kLong, true, {"dyn:DNS攻击", "dyn:q"}},  // cut to 128 characters: no longer ends in .org
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_dyn_enabled = c.dyn_enabled;
    h.hooks().clear();
    h.feed(udp_frame("10.0.0.1", "10.0.0.53", 3333, 53, dns_query(c.name)));
    std::vector<std::string> rows;
    for (const Hit& hit : h.hooks().hits()) {
      rows.push_back(hit.list == Hit::kBlack ? "black:" + std::to_string(hit.level) : "dyn:" + hit.description);
      EXPECT_EQ(hit.address, "10.0.0.1");
      EXPECT_EQ(hit.port, 3333);
      EXPECT_EQ(hit.other, "");
    }
    EXPECT_EQ(rows, c.rows);
  }
  // A query cut to 128 characters before the pattern check is reported with the cut name.
  g_dyn_enabled = true;
  h.hooks().clear();
  h.feed(udp_frame("10.0.0.1", "10.0.0.53", 3333, 53, dns_query(kLong)));
  auto hits = h.hooks().hits(Hit::kDyn);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].name.size(), 144u);
  EXPECT_EQ(hits[1].name.size(), 128u);
}

TEST(Analysis, DnsQueryFoundWhereTheClassifierFoundTheUdpPayload) {
  AnalysisHarness h;
  std::string n68 = std::string(63, 'a') + ".bcde";
  // A VLAN tag and IP options move the payload away from byte 42.
  Bytes tagged = FrameBuilder()
                     .ethernet(0x8100, kMacA, kMacB)
                     .vlan(0x0800)
                     .ipv4("10.0.0.1", "10.0.0.53", 17, 0, 8)
                     .udp(3333, 53)
                     .raw(dns_query(n68))
                     .build();
  h.feed(tagged);
  ASSERT_EQ(h.hooks().hits(Hit::kDyn).size(), 1u);
  // TCP to and from port 53 is no UDP payload: no query or answer check.
  h.hooks().clear();
  Bytes dns = dns_answer(n68, {1, 2, 3, 4});
  h.feed(tcp_frame("10.0.0.53", "10.0.0.1", 53, 3333, kMacA, kMacB, std::string(dns.begin(), dns.end())));
  h.feed(tcp_frame("10.0.0.1", "10.0.0.53", 3333, 53, kMacA, kMacB, std::string(dns.begin(), dns.end())));
  EXPECT_TRUE(h.hooks().hits().empty());
  EXPECT_EQ(find_name_value(g_learned_name_map, "1.2.3.4"), nullptr);
}

TEST(Analysis, DnsAnswersTeachNamesAndRelabel) {
  AnalysisHarness h;
  add_dyn_pattern("*.dyndns.org", "DynDNS");
  h.feed(tcp_frame("10.0.0.1", "1.2.3.4"));
  AnalysisNode* node = h.ip_node("1.2.3.4");
  ASSERT_NE(node, nullptr);
  h.hooks().clear();
  h.feed(udp_frame("10.0.0.53", "10.0.0.1", 53, 3333, dns_answer("host.dyndns.org", {1, 2, 3, 4})));
  EXPECT_STREQ(find_name_value(g_learned_name_map, "1.2.3.4"), "host.dyndns.org");
  std::vector<TreeOp> relabels;
  for (const TreeOp& op : ops_of(h.hooks(), TreeOp::kRelabel, TreeKind::kIp))
    if (op.node == node) relabels.push_back(op);
  ASSERT_EQ(relabels.size(), 1u);
  EXPECT_EQ(relabels[0].node, node);
  EXPECT_EQ(relabels[0].label, "1.2.3.4 [host.dyndns.org]");
  auto hits = h.hooks().hits(Hit::kDyn);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].address, "10.0.0.1");  // the party that asked
  EXPECT_EQ(hits[0].port, 3333);
  EXPECT_EQ(hits[0].other, "1.2.3.4");
  EXPECT_EQ(hits[0].description, "DynDNS");
  // The same name in another case: nothing; another name: replaced and relabelled.
  h.hooks().clear();
  h.feed(udp_frame("10.0.0.53", "10.0.0.1", 53, 3333, dns_answer("HOST.dyndns.ORG", {1, 2, 3, 4})));
  EXPECT_TRUE(ops_of(h.hooks(), TreeOp::kRelabel, TreeKind::kIp).empty());  // all nodes known: no relabel at all
  h.feed(udp_frame("10.0.0.53", "10.0.0.1", 53, 3333, dns_answer("other.example", {1, 2, 3, 4})));
  EXPECT_STREQ(find_name_value(g_learned_name_map, "1.2.3.4"), "other.example");
  ASSERT_EQ(ops_of(h.hooks(), TreeOp::kRelabel, TreeKind::kIp).size(), 1u);
  // AnalyzeDomain off: no learning.
  g_performance.analyze_domain = false;
  h.feed(udp_frame("10.0.0.53", "10.0.0.1", 53, 3333, dns_answer("third.example", {1, 2, 3, 4})));
  EXPECT_STREQ(find_name_value(g_learned_name_map, "1.2.3.4"), "other.example");
}

TEST(Analysis, TrojanSignaturesReportEachFoundSignature) {
  AnalysisHarness h;
  ASSERT_TRUE(add_feature_signature("sig1|HEX|4142|0|0"));
  ASSERT_TRUE(add_feature_signature("sig2|text|AB|0|80"));
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2", 40000, 80, kMacA, kMacB, "xxABxx"));
  auto hits = h.hooks().hits(Hit::kMuma);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].name, "sig1");
  EXPECT_EQ(hits[1].name, "sig2");
  EXPECT_EQ(hits[0].address, "10.0.0.1");
  EXPECT_EQ(hits[0].port, 40000);
  EXPECT_EQ(hits[0].other, "10.0.0.2");
  EXPECT_EQ(hits[0].other_port, 80);
  g_performance.analyze_muma = false;
  h.hooks().clear();
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2", 40000, 80, kMacA, kMacB, "xxABxx"));
  EXPECT_TRUE(h.hooks().hits().empty());
  // The capture path's entry for dropped packets.
  check_trojan_signatures(h.record(tcp_frame("10.0.0.1", "10.0.0.2", 1, 80, kMacA, kMacB, "AB")).get());
  EXPECT_EQ(h.hooks().hits(Hit::kMuma).size(), 2u);
}

TEST(Analysis, SwitchesAndRealtimeFlag) {
  AnalysisHarness h;
  g_performance.analyze_protocol = false;
  g_performance.analyze_mac = false;
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ(h.engine().roots(TreeKind::kProtocol).count(), 0);
  EXPECT_EQ(h.engine().roots(TreeKind::kMac).count(), 0);
  EXPECT_NE(h.ip_node("10.0.0.1"), nullptr);
  h.project().realtime_analysis = 0;
  h.feed(tcp_frame("10.0.0.3", "10.0.0.4"));
  EXPECT_EQ(h.ip_node("10.0.0.3"), nullptr);
}

TEST(Analysis, ResetStartsANewGenerationAndRebuildsGroups) {
  AnalysisHarness h;
  h.add_ip_group("内网", {"10.0.0.0/8"});
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  const uint64_t before = h.hooks().tree_ops().back().generation;
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    h.engine().ResetAll();
  }
  EXPECT_EQ(g_node_list.count(), 0);
  EXPECT_EQ(g_ip_node_count, 0);
  EXPECT_TRUE(g_ip_node_map.empty());
  EXPECT_FALSE(h.engine().groups_built());
  h.hooks().clear();
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  auto ops = h.hooks().tree_ops();
  ASSERT_FALSE(ops.empty());
  EXPECT_GT(ops.front().generation, before);
  EXPECT_EQ(ops.front().node, h.ip_node("内网"));  // the groups come first again
  EXPECT_EQ(h.ip_node("10.0.0.1")->parent, h.ip_node("内网"));
}

TEST(Analysis, SubnetTableRefusesBeyondItsSize) {
  AnalysisHarness h;
  std::vector<std::string> entries;
  for (int i = 0; i < kMaxSubnets + 100; ++i)
    entries.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
  h.add_ip_group("很多", entries);
  h.feed(tcp_frame("10.0.5.7", "10.4.50.1"));  // 10.4.50.0 is entry 1074: refused
  EXPECT_EQ(h.engine().subnet_count(), kMaxSubnets);
  EXPECT_EQ(h.ip_node("10.0.5.7")->parent, h.ip_node("很多"));
  EXPECT_NE(h.ip_node("10.4.50.1")->parent, h.ip_node("很多"));
}

TEST(Analysis, NodeMapsKeepCollidingNamesApart) {
  AnalysisHarness h;
  ASSERT_EQ(elf_hash("ab", 2), elf_hash("bR", 2));
  h.add_ip_group("ab", {});
  h.add_ip_group("bR", {});
  h.feed(tcp_frame("10.0.0.1", "10.0.0.2"));
  AnalysisNode* ab = h.ip_node("ab");
  AnalysisNode* br = h.ip_node("bR");
  ASSERT_TRUE(ab && br);
  EXPECT_NE(ab, br);
  EXPECT_STREQ(br->name, "bR");
}

}  // namespace
