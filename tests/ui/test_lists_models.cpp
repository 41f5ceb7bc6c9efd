// The list windows' models without a display: statistics rows and shares, the packet list's copy, cells,
// sorting and narrowing, the layer rows, and the alert lists' hit tables and export.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/names/name_map.h"
#include "engine/analysis/stats_tree.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"
#include "ui/views/hit_list_model.h"
#include "ui/views/packet_detail.h"
#include "ui/views/packet_list_model.h"
#include "ui/grids/tree_shape.h"
#include "ui/views/stat_rows.h"
#include "engine/base/ui_hooks.h"

using testsupport::FrameBuilder;

namespace {

// Sets the process time zone to UTC and reloads it, so texts made from local time come out the
// same on every machine; each test that compares date texts calls this first.
void use_utc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// Builds an Ethernet, IPv4 and TCP frame carrying the payload text (IP protocol 6). All such
// frames share one MAC pair unless the caller passes its own, so by default they gather under the
// same MAC nodes.
std::vector<uint8_t> tcp_frame(const std::string& src, const std::string& dst, uint16_t sport, uint16_t dport,
                               const std::string& payload = "", const std::string& src_mac = "02:00:00:00:00:01",
                               const std::string& dst_mac = "02:00:00:00:00:02") {
  return FrameBuilder().ethernet(0x0800, src_mac, dst_mac).ipv4(src, dst, 6).tcp(sport, dport).text(payload).build();
}

// Same as tcp_frame but with IP protocol 17 and a UDP header; the MAC addresses are whatever
// FrameBuilder's ethernet() puts in by default.
std::vector<uint8_t> udp_frame(const std::string& src, const std::string& dst, uint16_t sport, uint16_t dport,
                               const std::string& payload = "") {
  return FrameBuilder().ethernet(0x0800).ipv4(src, dst, 17).udp(sport, dport).text(payload).build();
}

// The analysis harness plus a ring: every frame goes into the ring and through the analysis.
class RingFixture : public ::testing::Test {
 protected:
  // Each test gets a fresh 1000-slot ring and zeroed counters, so record numbers and the wrap
  // point are the same in every run; the wrap tests below rely on exactly 1000 slots.
  void SetUp() override {
    use_utc();
    ASSERT_TRUE(allocate_packet_ring(1000));
    reset_packet_ring_and_counters();
  }
  // Frees the ring that SetUp allocated, so the next test's allocation starts from nothing.
  void TearDown() override { free_packet_ring(); }

  // Copies the harness's record into the next ring slot, counts it, and then analyses the slot
  // itself rather than the temporary. The returned pointer is that slot, whose contents change
  // once the ring wraps over it.
  const PacketRecord* Feed(const std::vector<uint8_t>& frame, uint32_t wire = 0, uint32_t ts = 1700000000) {
    auto record = h.record(frame, wire, ts);
    PacketRecord* slot = enter_ring_and_count(*record);
    h.feed(*slot);
    return slot;
  }

  // One harness per test: it owns the analysis engine that every Feed goes through and gives the
  // node lookups the tests use.
  testsupport::AnalysisHarness h;
};

// ---- statistics rows ----------------------------------------------------------------------------------

TEST(StatShares, TruncatedClampedAndZeroForNoTotal) {
  // One share case: a part of a total and the whole percent expected.
  struct Case {
    uint64_t part, total;
    int share;
  } cases[] = {
      {0, 0, 0},         {5, 0, 0},          {1, 3, 33},       {2, 3, 66},  {9999, 10000, 99},
      {10000, 10000, 100}, {150, 100, 100},  // a node counted on another length never shows more than 100
      {UINT64_MAX, UINT64_MAX, 100},
  };
  // Shares are truncated, not rounded: 1/3 gives 33 and 2/3 gives 66. A part above its total
  // clamps to 100, and a zero total gives 0 whatever the part. The UINT64_MAX pair checks that the
  // largest counts still give exactly 100.
  for (const Case& c : cases) EXPECT_EQ(share_percent(c.part, c.total), c.share) << c.part << "/" << c.total;
}

TEST(StatShares, PercentTextAndBarFill) {
  // The text is the whole number followed by a percent sign, with no padding.
  EXPECT_EQ(percent_text(99), "99%");
  EXPECT_EQ(percent_text(0), "0%");
  struct Case {
    int width, value, fill;
  } cases[] = {{100, 50, 50}, {100, 100, 100}, {100, 250, 100}, {100, -5, 0}, {0, 50, 0}, {33, 50, 16}};
  // The fill is the width scaled by the percent, truncated and clamped to 0..width: 33 wide at 50
  // gives 16 (16.5 cut down), 250 gives the full width, and a negative value or a zero width gives
  // 0.
  for (const Case& c : cases) EXPECT_EQ(percent_fill(c.width, c.value), c.fill) << c.width << " " << c.value;
}

TEST(StatRows, OverviewShowsTheChainTheNodeAndItsSizeBuckets) {
  AnalysisNode root(kNodeIp, "root", nullptr, nullptr);
  AnalysisNode level1(kNodeIp, "level1", &root, nullptr);
  AnalysisNode node(kNodeIp, "node", &level1, nullptr);
  root.stats.packets = 100;
  root.stats.bytes = 10000;
  level1.stats.packets = 50;
  level1.stats.bytes = 4000;
  node.stats.packets = 10;
  node.stats.bytes = 1000;
  node.stats.bucket_bytes[0] = 300;
  node.stats.bucket_packets[0] = 6;
  node.stats.bucket_bytes[6] = 700;
  node.stats.bucket_packets[6] = 4;
  // With these totals, root's 100 of 200 packets gives 50, and its 10000 of 20000 bytes gives 50.
  // Against the third total, 15000, the byte share would be 66, so the byte shares are not
  // measured against that one.
  StatTotals totals{200, 20000, 15000};

  std::vector<StatRow> rows = build_overview_rows(node, totals);
  ASSERT_EQ(rows.size(), 1u);
  const StatRow& all = rows[0];
  // Above the chain there is always one top row standing for all traffic, at 100 for both shares.
  EXPECT_EQ(all.name, "全部统计");
  EXPECT_EQ(all.packet_share, 100);
  EXPECT_EQ(all.byte_share, 100);
  // Only the chosen node gets an icon (kIconSelected); the top row and the ancestors leading to it
  // carry -1.
  EXPECT_EQ(all.icon, -1);
  ASSERT_EQ(all.children.size(), 1u);
  const StatRow& r = all.children[0];
  EXPECT_EQ(r.name, "root");
  EXPECT_EQ(r.icon, -1);
  EXPECT_EQ(r.packet_share, 50);
  EXPECT_EQ(r.byte_share, 50);  // node bytes are wire lengths: against the wire total
  ASSERT_EQ(r.children.size(), 1u);
  const StatRow& l1 = r.children[0];
  EXPECT_EQ(l1.name, "level1");
  // level1's 50 packets of the 200 in the totals gives 25; every chain row is measured against the
  // same totals, not against its parent.
  EXPECT_EQ(l1.packet_share, 25);
  ASSERT_EQ(l1.children.size(), 1u);
  const StatRow& n = l1.children[0];
  EXPECT_EQ(n.name, "node");
  EXPECT_EQ(n.icon, kIconSelected);
  ASSERT_EQ(n.children.size(), 1u);
  const StatRow& heading = n.children[0];
  // The node's only child is a heading row that groups its seven size buckets.
  EXPECT_EQ(heading.name, "网络包大小分布");
  EXPECT_TRUE(heading.heading);
  ASSERT_EQ(heading.children.size(), 7u);
  const char* names[7] = {"小于64字节",   "65-127字节",    "128-255字节", "256-511字节",
                          "512-1023字节", "1024-1517字节", "大于1518字节"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(heading.children[i].name, names[i]);
    EXPECT_EQ(heading.children[i].icon, kIconBucket);
  }
  // Bucket shares are against the node's own packets and bytes.
  EXPECT_EQ(heading.children[0].packet_share, 60);
  // Bucket 0 holds 6 of the node's 10 packets (60) and 300 of its 1000 bytes (30).
  EXPECT_EQ(heading.children[0].byte_share, 30);
  // Bucket 6 holds the remaining 4 packets (40) and 700 bytes (70).
  EXPECT_EQ(heading.children[6].packet_share, 40);
  EXPECT_EQ(heading.children[6].byte_share, 70);
  // A bucket with no packets still gets its row, at share 0.
  EXPECT_EQ(heading.children[3].packet_share, 0);
}

TEST(StatRows, RootNodeHangsDirectlyUnderTheTotal) {
  // A node with no parent has no chain above it, so it sits right under the top row and is itself
  // the selected row.
  AnalysisNode root(kNodeProtocol, "Ethernet", nullptr, nullptr);
  std::vector<StatRow> rows = build_overview_rows(root, StatTotals{});
  ASSERT_EQ(rows[0].children.size(), 1u);
  EXPECT_EQ(rows[0].children[0].name, "Ethernet");
  EXPECT_EQ(rows[0].children[0].icon, kIconSelected);
  // An all-zero StatTotals makes every share 0 rather than dividing by zero.
  EXPECT_EQ(rows[0].packet_share, 0);  // zero totals give 0
}

TEST_F(RingFixture, BreakdownsFromTrafficNeverExceedAHundredPercent) {
  // Wire lengths far above the captured lengths: the breakdowns count captured lengths.
  for (int i = 0; i < 3; ++i) Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "x"), 1500);
  Feed(udp_frame("10.0.0.3", "10.0.0.2", 1000, 53, "y"), 1500);
  // The builders walk the live analysis tree, so the lock is held for the rest of the test while
  // rows are built from it.
  std::lock_guard<std::mutex> guard(analysis_lock());
  AnalysisNode* ethernet = find_ethernet_node();
  ASSERT_NE(ethernet, nullptr);
  StatTotals totals = current_stat_totals();
  // A lambda cannot name itself, so it takes itself as an argument to reach every depth of the row
  // tree.
  auto check = [](const std::vector<StatRow>& rows, auto&& self) -> void {
    for (const StatRow& r : rows) {
      EXPECT_LE(r.packet_share, 100) << r.name;
      EXPECT_LE(r.byte_share, 100) << r.name;
      self(r.children, self);
    }
  };
  // Protocol rows start with the Ethernet node itself, marked with the protocol icon.
  std::vector<StatRow> protocols = build_protocol_rows(*ethernet, totals);
  ASSERT_FALSE(protocols.empty());
  EXPECT_EQ(protocols[0].icon, kIconProtocol);
  check(protocols, check);
  check(build_overview_rows(*ethernet, totals), check);

  // Endpoints: MAC rows (icon 0) with the IPv4 addresses behind them (icon 3).
  std::vector<StatRow> endpoints = build_endpoint_rows(*ethernet, totals);
  // Endpoint rows must keep the same 100 cap as the other views.
  check(endpoints, check);
  ASSERT_FALSE(endpoints.empty());
  EXPECT_EQ(endpoints[0].icon, kIconMac);
  // The first endpoint is the source MAC of the first frame fed, the tcp_frame default.
  EXPECT_EQ(endpoints[0].name, "02:00:00:00:00:01");
  ASSERT_FALSE(endpoints[0].children.empty());
  EXPECT_EQ(endpoints[0].children[0].icon, kIconIpv4);

  // Traffic: every IPv4 address node below the MAC nodes, flat.
  std::vector<StatRow> traffic = build_traffic_rows(*ethernet, totals);
  // Names of the flat traffic rows, checked below for the fed source addresses and for the absence
  // of MAC rows.
  std::vector<std::string> names;
  for (const StatRow& r : traffic) {
    EXPECT_TRUE(r.children.empty());
    EXPECT_EQ(r.icon, kIconIpv4);
    names.push_back(r.name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "10.0.0.1"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "10.0.0.3"), names.end());
  // MAC nodes themselves never appear as traffic rows, only the addresses under them.
  EXPECT_EQ(std::find(names.begin(), names.end(), "02:00:00:00:00:01"), names.end());
}

// The rows shown of a flattened tree as rows are collapsed and expanded. The tree (depths):
//   0 a, 1 a1, 2 a1x, 2 a1y, 1 a2, 0 b, 1 b1, 0 c
TEST(TreeShape, CollapsingHidesTheSubRowsAndExpandingShowsThemAsTheyWere) {
  // One step: collapse or expand a row, whether the call reports a change, and the rows shown
  // afterwards in order.
  struct Step {
    const char* what;
    bool collapse;
    int32_t row;
    bool changes;
    std::vector<int32_t> shown;
  } steps[] = {
      {"collapse a1", true, 1, true, {0, 1, 4, 5, 6, 7}},
      {"collapse a1 again", true, 1, false, {0, 1, 4, 5, 6, 7}},
      {"collapse a", true, 0, true, {0, 5, 6, 7}},
      {"collapse a leaf", true, 7, false, {0, 5, 6, 7}},
      {"expand a: a1 stays collapsed", false, 0, true, {0, 1, 4, 5, 6, 7}},
      {"collapse b", true, 5, true, {0, 1, 4, 5, 7}},
      {"expand a1", false, 1, true, {0, 1, 2, 3, 4, 5, 7}},
      {"expand b: every row", false, 5, true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"collapse a1 under a collapsed a", true, 0, true, {0, 5, 6, 7}},
      {"", true, 1, true, {0, 5, 6, 7}},
      {"expand a1 under a collapsed a: still hidden", false, 1, true, {0, 5, 6, 7}},
      {"expand a", false, 0, true, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  TreeShape shape;
  // A row has sub-rows when the next row is deeper; a parent is the nearest earlier row that is
  // less deep, and -1 for a depth-0 row.
  shape.Reset({0, 1, 2, 2, 1, 0, 1, 0});
  EXPECT_EQ(shape.shown_count(), 8);
  EXPECT_TRUE(shape.has_children(0));
  EXPECT_TRUE(shape.has_children(1));
  EXPECT_FALSE(shape.has_children(2));
  EXPECT_FALSE(shape.has_children(4));  // the next row is less deep
  EXPECT_FALSE(shape.has_children(7));  // the last row
  EXPECT_EQ(shape.parent(3), 1);
  EXPECT_EQ(shape.parent(4), 0);
  EXPECT_EQ(shape.parent(5), -1);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The result reports whether the row's own expanded flag changed, not whether the shown rows
    // did. Collapsing a1 while a is collapsed returns true with nothing shown changing, and
    // collapsing a1 a second time returns false.
    EXPECT_EQ(s.collapse ? shape.Collapse(s.row) : shape.Expand(s.row), s.changes);
    std::vector<int32_t> shown;
    // row_at maps a shown place to its row index; the list of places has to match the step's rows
    // exactly.
    for (int32_t place = 0; place < shape.shown_count(); ++place) shown.push_back(shape.row_at(place));
    EXPECT_EQ(shown, s.shown);
    for (int32_t row = 0; row < shape.row_count(); ++row) {
      const auto it = std::find(s.shown.begin(), s.shown.end(), row);
      // place_of is the inverse of row_at: a shown row's position among the shown rows, and -1 for
      // a row hidden under a collapsed ancestor.
      EXPECT_EQ(shape.place_of(row), it == s.shown.end() ? -1 : static_cast<int32_t>(it - s.shown.begin())) << row;
    }
  }
  // New rows with some collapsed from the start (a row without sub-rows is ignored).
  shape.Reset({0, 1, 2, 2, 1, 0, 1, 0}, {1, 5, 7});
  // Rows 1 and 5 start collapsed, while row 7 has no sub-rows and is ignored. That hides 2, 3 and
  // 6 and leaves 0, 1, 4, 5 and 7, five rows.
  EXPECT_EQ(shape.shown_count(), 5);
  EXPECT_EQ(shape.row_at(2), 4);
  EXPECT_FALSE(shape.expanded(1));
  EXPECT_TRUE(shape.expanded(0));
  // A place past the last shown row gives -1.
  EXPECT_EQ(shape.row_at(5), -1);
}

// The rows of the flat list as the grid shows them.
std::vector<std::string> describe(const StatList& list) {
  // One text per row with every field the grid shows, so comparing two lists compares depth, name,
  // counts, shares, icon and heading flag together.
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) {
    const StatLine& l = list.at(i);
    out.push_back(std::string(l.depth, ' ') + std::string(list.name(i)) + " " + std::to_string(l.packets) + " " +
                  std::to_string(l.bytes) + " " + std::to_string(l.packet_share) + "% " +
                  std::to_string(l.byte_share) + "% icon " + std::to_string(l.icon) + (l.heading ? " heading" : ""));
  }
  return out;
}

class StatBuildTest : public RingFixture {
 protected:
  void FeedHosts(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const std::string ip = "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (i / 3) / 256, (i / 3) % 256);  // 3 hosts a MAC
      Feed(tcp_frame(ip, "10.0.0.1", 1000, 80, "x", mac));
      if (i % 2) Feed(udp_frame(ip, "10.0.0.2", 1000, 53, "y"));
    }
  }
  // Looks the Ethernet node up under the lock; the tests then compare it across feeds to be sure
  // the tree was not rebuilt.
  AnalysisNode* Ethernet() {
    std::lock_guard<std::mutex> guard(analysis_lock());
    return find_ethernet_node();
  }
};

// A build resumed across slices of one entry, making one row at a time, gives the rows of one pass.
TEST_F(StatBuildTest, ABuildInSlicesGivesTheRowsOfOnePass) {
  // Thirty hosts across ten MACs, enough entries that a one-entry slice needs many turns.
  FeedHosts(0, 30);
  AnalysisNode* ethernet = Ethernet();
  ASSERT_NE(ethernet, nullptr);
  // Each list kind paired with the one-pass builder whose rows it must reproduce.
  struct Case {
    StatListKind kind;
    std::vector<StatRow> (*rows)(const AnalysisNode&, const StatTotals&);
  } cases[] = {{StatListKind::kOverview, build_overview_rows},
               {StatListKind::kProtocols, build_protocol_rows},
               {StatListKind::kEndpoints, build_endpoint_rows},
               {StatListKind::kTraffic, build_traffic_rows}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    StatList whole;
    {
      std::lock_guard<std::mutex> guard(analysis_lock());
      // The reference list, built in one pass while holding the lock.
      whole = flatten_stat_rows(c.rows(*ethernet, current_stat_totals()));
    }
    ASSERT_GT(whole.size(), 1u);
    StatListBuild build(c.kind, ethernet);
    int slices = 0;
    // Each slice takes the lock on its own and copies one entry, the way a build interleaves with
    // capture between turns.
    while (!build.copied()) {
      std::lock_guard<std::mutex> guard(analysis_lock());
      ASSERT_TRUE(build.CopySlice(1));
      ++slices;
    }
    // Only the non-overview kinds are held to a slice count.
    if (c.kind != StatListKind::kOverview) {
      EXPECT_GT(slices, 3);  // resumed, many times
    }
    // Row making works on the copied entries, one row per call, without taking the analysis lock;
    // it returns true when the list is complete.
    while (!build.MakeRows(1)) {
    }
    // The sliced build must equal the reference row for row in every shown field.
    EXPECT_EQ(describe(build.TakeList()), describe(whole));
  }
  // The driver that takes the lock itself, a few entries and rows a turn.
  StatListBuild build(StatListKind::kEndpoints, ethernet);
  // Counts calls to Run, including the one that finishes.
  int turns = 1;
  while (!build.Run(3)) ++turns;
  // More than five turns shows Run stopped after its three entries and rows each time instead of
  // finishing in one call.
  EXPECT_GT(turns, 5);
  std::lock_guard<std::mutex> guard(analysis_lock());
  // Run's result is compared with a one-pass build made under the lock.
  EXPECT_EQ(describe(build.TakeList()),
            describe(flatten_stat_rows(build_endpoint_rows(*ethernet, current_stat_totals()))));
}

// Entries made after the first slice are left out; a reset between two slices drops the build, which then
// reads nothing of the freed node.
TEST_F(StatBuildTest, NewEntriesWaitForTheNextRefreshAndAResetDropsTheBuild) {
  // Twenty hosts give the traffic list its starting set of addresses.
  FeedHosts(0, 20);
  AnalysisNode* ethernet = Ethernet();
  ASSERT_NE(ethernet, nullptr);
  std::vector<std::string> before;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    // The addresses present before the build starts, in the order the one-pass builder lists them.
    for (const StatRow& r : build_traffic_rows(*ethernet, current_stat_totals())) before.push_back(r.name);
  }
  StatListBuild build(StatListKind::kTraffic, ethernet);
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    // The first slice fixes which entries this build will read.
    ASSERT_TRUE(build.CopySlice(2));
  }
  // Hosts 20 to 39 add addresses under the same Ethernet node while the build is between slices.
  FeedHosts(20, 20);  // new addresses between the slices
  // The tree was not rebuilt, so any change in the list could only come from the new entries.
  ASSERT_EQ(Ethernet(), ethernet);
  while (!build.Run(2)) {
  }
  StatList list = build.TakeList();
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) names.push_back(std::string(list.name(i)));
  // The finished list equals the earlier one, so the addresses added after the first slice are
  // left out.
  EXPECT_EQ(names, before);

  StatListBuild dropped(StatListKind::kEndpoints, ethernet);
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ASSERT_TRUE(dropped.CopySlice(2));
    // Resetting the engine under the same lock frees the tree between this build's slices.
    h.engine().ResetAll();
  }
  // Run reports the build as finished at once; it does not go on to read the freed node.
  EXPECT_TRUE(dropped.Run(100));
  EXPECT_TRUE(dropped.dropped());
  // A dropped build hands back an empty list.
  EXPECT_TRUE(dropped.TakeList().empty());
  // No node: nothing to build.
  EXPECT_TRUE(StatListBuild(StatListKind::kTraffic, nullptr).dropped());
}

// ---- packet list --------------------------------------------------------------------------------------

TEST_F(RingFixture, PacketFilterPerNodeKind) {
  const PacketRecord* a = Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80));
  const PacketRecord* b = Feed(tcp_frame("10.0.0.2", "10.0.0.9", 1000, 80));
  const PacketRecord* c = Feed(udp_frame("10.0.0.7", "10.0.0.8", 1000, 53));
  std::lock_guard<std::mutex> guard(analysis_lock());
  // Node lookups read the analysis tree, so they run under the lock held from here on.
  AnalysisNode* ip2 = h.ip_node("10.0.0.2");
  AnalysisNode* mac1 = h.mac_node("02:00:00:00:00:01");
  ASSERT_NE(ip2, nullptr);
  ASSERT_NE(mac1, nullptr);
  // A protocol node is looked up by the first three level names joined, under the third level's
  // name.
  std::string tcp_key = std::string(a->levels[0]) + a->levels[1] + a->levels[2];
  AnalysisNode* tcp = h.protocol_node(tcp_key.c_str(), a->levels[2]);
  AnalysisNode* ethernet = find_ethernet_node();
  ASSERT_NE(tcp, nullptr);
  struct Case {
    const PacketRecord* record;
    AnalysisNode* node;
    bool match;
  } cases[] = {
      {a, ip2, true},  // as destination
      {b, ip2, true},  // as source
      {c, ip2, false},
      {a, mac1, true},  // the IPv4 node below the MAC is found by the address text
      {a, tcp, true},   {c, tcp, false},     {c, ethernet, true},  // a path that goes on below the node
      {a, ip2->parent ? ip2->parent : ip2, true},  // a group lists the packets of its addresses
  };
  // Each case is checked on its own, with the record's source and the node's name printed when it
  // fails.
  for (const Case& k : cases)
    EXPECT_EQ(packet_matches_node(*k.record, *k.node), k.match) << k.record->src_addr << " " << k.node->name;
  // A node whose kind is none of the handled ones matches no record.
  AnalysisNode other(7, "odd kind", nullptr, nullptr);
  EXPECT_FALSE(packet_matches_node(*a, other));
}

TEST_F(RingFixture, ProtocolNodesMatchThroughTheLevelsWhenThePathKeyWasCut) {
  const PacketRecord* a = Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80));
  const PacketRecord* c = Feed(udp_frame("10.0.0.7", "10.0.0.8", 1000, 53));
  std::lock_guard<std::mutex> guard(analysis_lock());
  // The TCP node is found from the record's first three level names, as in the previous test.
  std::string tcp_key = std::string(a->levels[0]) + a->levels[1] + a->levels[2];
  AnalysisNode* tcp = h.protocol_node(tcp_key.c_str(), a->levels[2]);
  ASSERT_NE(tcp, nullptr);
  PacketRecord cut = *a;
  // Filling the key with 'x' up to the field's size gives a path key that no node has. The match
  // then has to come from the level names.
  memset(cut.path_key, 'x', sizeof cut.path_key - 1);  // a path longer than the field, cut to it
  cut.path_key[sizeof cut.path_key - 1] = '\0';
  PacketRecord no_key = *a;
  // An empty path key must fall back to the level names the same way.
  no_key.path_key[0] = '\0';
  PacketRecord udp_cut = *c;
  memset(udp_cut.path_key, 'x', sizeof udp_cut.path_key - 1);
  udp_cut.path_key[sizeof udp_cut.path_key - 1] = '\0';
  EXPECT_TRUE(packet_matches_node(cut, *tcp));
  EXPECT_TRUE(packet_matches_node(no_key, *tcp));
  // A UDP record with a cut key still does not match the TCP node, so the levels decide and not
  // the cut key.
  EXPECT_FALSE(packet_matches_node(udp_cut, *tcp));
}

// Rows of a copy as texts: number, cells, stored bytes and the pseudo-header flag.
std::vector<std::string> copied_rows(const PacketListModel& model) {
  // Row texts of a copy, so two copies can be compared as a whole.
  std::vector<std::string> rows;
  for (size_t i = 0; i < model.size(); ++i) {
    std::string row = std::to_string(model.at(i).number);
    // Column 0 is the record number, already at the start of the row, so the cells start at column
    // 1.
    for (int c = 1; c < kPacketColumnCount; ++c) row += "|" + model.CellText(i, c);
    // The stored bytes are added as hex so that a row copied from the wrong slot shows up even
    // when its cells agree.
    row += "|" + hex_text(model.bytes(model.at(i)), model.at(i).stored_length);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(RingFixture, ACopyReadByManyThreadsEqualsTheOneReadByOne) {
  // 1300 frames into 1000 slots, so the ring wraps. Hosts cycle over 7 by 13 values, every fifth
  // frame is UDP, and TCP payloads vary from 0 to 299 bytes.
  for (int i = 0; i < 1300; ++i) {
    const std::string host = "10.0." + std::to_string(i % 7) + "." + std::to_string(1 + i % 13);
    if (i % 5 == 0) {
      Feed(udp_frame(host, "10.0.9.9", 1000 + i, 53, "q" + std::to_string(i)));
    } else {
      Feed(tcp_frame(host, "10.0.9.1", 1000 + i, 80, std::string(i % 300, 'a' + i % 26)));
    }
  }
  std::vector<AnalysisNode*> nodes;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    // Nodes that give lists of very different sizes: the root, one address, the UDP target and one
    // MAC.
    nodes = {find_ethernet_node(), h.ip_node("10.0.3.4"), h.ip_node("10.0.9.9"),
             h.mac_node("02:00:00:00:00:01")};
  }
  for (AnalysisNode* node : nodes) {
    ASSERT_NE(node, nullptr);
    PacketListModel one;
    // A single part is the reference copy.
    one.Refresh(g_packet_ring, *node, 1);
    ASSERT_GT(one.size(), 0u) << node->name;
    const auto expected = copied_rows(one);
    // The same ring split into two, three and four parts must give the same rows in the same
    // order.
    for (int parts : {2, 3, 4}) {
      PacketListModel many;
      many.Refresh(g_packet_ring, *node, parts);
      many.Refresh(g_packet_ring, *node, parts);  // a second refresh reuses the parts' memory
      EXPECT_EQ(copied_rows(many), expected) << node->name << " " << parts;
      // The title, which counts the listed records, must also agree with the single-part copy.
      EXPECT_EQ(many.Title(), one.Title());
    }
  }
}

// The records of the ring that belong to a node, found from the records' own texts: an IP node lists the
// records with its address as source or destination, a MAC node those sent from or to its MAC address
// (every address here always sits behind one MAC), a protocol node those whose level names begin with
// the names from the protocol root down to it.
std::vector<uint32_t> ring_records_of(const AnalysisNode& node) {
  std::vector<std::string> chain;
  // The chain holds the names from the root down to the node, in that order, for the protocol
  // check below.
  for (const AnalysisNode* n = &node; n; n = n->parent) chain.insert(chain.begin(), n->name);
  std::vector<uint32_t> numbers;
  // Slots are visited in storage order, the same order the list model keeps.
  for (int i = 0; i < g_packet_ring.fill_count; ++i) {
    const PacketRecord& r = g_packet_ring.slots[i];
    bool belongs = false;
    if (node.kind == kNodeIp) {
      belongs = node.name == std::string(r.src_addr) || node.name == std::string(r.dst_addr);
    } else if (node.kind == kNodeMac) {
      belongs = node.name == std::string(r.src_mac) || node.name == std::string(r.dst_mac);
    } else if (node.kind == kNodeProtocol && static_cast<size_t>(r.depth) >= chain.size()) {
      belongs = true;
      for (size_t l = 0; l < chain.size(); ++l) belongs = belongs && chain[l] == r.levels[l];
    }
    if (belongs) numbers.push_back(r.number);
  }
  return numbers;
}

TEST_F(RingFixture, OneListRefreshedForNodeAfterNodeShowsEachNodesRecords) {
  const std::string mac1 = "02:00:00:00:00:01", mac2 = "02:00:00:00:00:02", mac8 = "02:00:00:00:00:08";
  // 28 zero bytes as a body behind EtherType 0x0806.
  const std::vector<uint8_t> arp_body(28, 0);
  // Forty rounds add 40 requests, 20 replies, 14 UDP queries, 8 ARP frames and 6 more TCP packets,
  // 88 records in all, so the ring does not wrap.
  for (int i = 0; i < 40; ++i) {
    Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000 + i, 80, "GET /", mac1, mac2));
    if (i % 2 == 0) Feed(tcp_frame("10.0.0.2", "10.0.0.1", 80, 1000 + i, "200 OK", mac2, mac1));
    if (i % 3 == 0)
      Feed(FrameBuilder().ethernet(0x0800, mac8, mac2).ipv4("10.0.0.8", "10.0.0.2", 17).udp(5353, 53).text("q").build());
    if (i % 5 == 0) Feed(FrameBuilder().ethernet(0x0806, mac1, "ff:ff:ff:ff:ff:ff").raw(arp_body).build());
    if (i % 7 == 0) Feed(FrameBuilder().ethernet(0x0800, mac8, mac1).ipv4("10.0.0.8", "10.0.0.1", 6).tcp(22, 2222).build());
  }
  std::vector<AnalysisNode*> nodes;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    AnalysisNode* ip1 = h.ip_node("10.0.0.1");
    AnalysisNode* ip8 = h.ip_node("10.0.0.8");
    AnalysisNode* m1 = h.mac_node(mac1.c_str());
    AnalysisNode* m8 = h.mac_node(mac8.c_str());
    AnalysisNode* ethernet = find_ethernet_node();
    ASSERT_TRUE(ip1 && ip8 && m1 && m8 && ethernet);
    AnalysisNode* udp = nullptr;
    AnalysisNode* arp = nullptr;
    // The UDP and ARP protocol nodes are found through the first record of each kind.
    for (int i = 0; i < g_packet_ring.fill_count; ++i) {
      const PacketRecord& r = g_packet_ring.slots[i];
      if (r.transport == kTransportUdp && !udp) {
        std::string key = std::string(r.levels[0]) + r.levels[1] + r.levels[2];
        udp = h.protocol_node(key.c_str(), r.levels[2]);
      }
      // Bytes 12 and 13 hold the EtherType; the ARP node is keyed on its first two level names.
      if (r.data[12] == 0x08 && r.data[13] == 0x06 && !arp) {
        std::string key = std::string(r.levels[0]) + r.levels[1];
        arp = h.protocol_node(key.c_str(), r.levels[1]);
      }
    }
    ASSERT_TRUE(udp && arp);
    // IP, MAC, protocol and back, with nodes whose texts share a memo's worth of prefix.
    nodes = {ip1, m1, udp, ip8, arp, ethernet, m8, ip1, udp, ip8};
  }
  // One model is reused across all the refreshes, so nothing from an earlier node may carry over
  // into the next list.
  PacketListModel model;
  for (AnalysisNode* node : nodes) {
    // Each node is listed both in one part and in three parts.
    for (int parts : {1, 3}) {
      model.Refresh(g_packet_ring, *node, parts);
      std::vector<uint32_t> listed;
      for (size_t i = 0; i < model.size(); ++i) listed.push_back(model.at(i).number);
      const std::vector<uint32_t> expected = ring_records_of(*node);
      ASSERT_FALSE(expected.empty()) << node->name;
      EXPECT_EQ(listed, expected) << node->name << " in " << parts << " parts";
      // The title shows the listed count over the node's packet count from its statistics.
      EXPECT_EQ(model.Title(), "数据包 (" + std::to_string(expected.size()) + "/" +
                                   std::to_string(node->stats.packets) + ")");
    }
  }
}

TEST(PacketListMemo, AddressesOfOneSubnetTakeTheirOwnSlots) {
  std::set<size_t> slots;
  // The last octet takes every value from 1 to 254, so all the texts share the same prefix.
  for (int i = 1; i <= 254; ++i) slots.insert(packet_match_memo_slot("10.0.0." + std::to_string(i)));
  EXPECT_GE(slots.size(), 240u);  // 254 texts in 8192 slots: a few meet by chance, not by their prefix
  // Neighbouring addresses, and two of those used in the tests above, get different slots.
  EXPECT_NE(packet_match_memo_slot("10.0.0.1"), packet_match_memo_slot("10.0.0.2"));
  EXPECT_NE(packet_match_memo_slot("10.0.0.1"), packet_match_memo_slot("10.0.0.8"));
}

TEST_F(RingFixture, ACopyMadeWhileCaptureGoesOnIsOneMomentOfTheRing) {
  // 1000 frames fill the ring exactly. Each payload is its source address text, so every row can
  // be checked against itself.
  for (int i = 0; i < 1000; ++i) Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "10.0.0.1"));
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  std::atomic<bool> run{true};
  // The capture thread keeps rewriting slots with new hosts during each copy. Each record's
  // payload is again its own source address.
  std::thread capture([&] {
    for (int i = 0; run.load(); ++i) {
      const std::string host = "10.1." + std::to_string(i % 200) + "." + std::to_string(1 + i % 250);
      auto record = h.record(tcp_frame(host, "10.0.0.2", 1000, 80, host), 0, 1700000000);
      h.feed(*enter_ring_and_count(*record));
    }
  });
  for (int round = 0; round < 30; ++round) {
    PacketListModel model;
    // The counter read before and after each copy bounds how many slots could be rewritten while
    // it ran.
    const uint32_t before = g_packet_count.load();
    model.Refresh(g_packet_ring, *ethernet, 4);
    const uint32_t after = g_packet_count.load();
    ASSERT_LE(model.size(), 1000u);
    int descents = 0;
    for (size_t i = 0; i < model.size(); ++i) {
      const ListedPacket& p = model.at(i);
      // Each row is the whole of one record: its payload names its source.
      ASSERT_EQ(model.Summary(i), model.src_addr(p)) << p.number;
      ASSERT_LE(p.number, after);
      // Storage order gives at most one place where the numbers fall: where the newest slots end
      // and the older ones begin.
      if (i > 0 && p.number < model.at(i - 1).number) ++descents;
    }
    EXPECT_LE(descents, 1);  // storage order: the records since the wrap, then the older ones
    // Only slots rewritten during the copy are left out: none of the others was skipped.
    EXPECT_GE(model.size() + (after - before), 1000u);
  }
  // The capture loop checks the flag on each turn; join waits for it to end before the fixture
  // frees the ring.
  run = false;
  capture.join();
}

TEST(PacketCells, TimeTextZeroFillsTheFractionToItsPrecision) {
  use_utc();
  // tm_year counts from 1900 and tm_mon from 0, so this is 2009, month 3, day 2, 12:00:03.
  struct tm tm {};
  tm.tm_year = 109;
  tm.tm_mon = 2;
  tm.tm_mday = 2;
  tm.tm_hour = 12;
  tm.tm_sec = 3;
  // timegm reads the fields as UTC, which matches use_utc above.
  const uint32_t t = static_cast<uint32_t>(timegm(&tm));
  struct Case {
    uint32_t fraction;
    bool nanoseconds;
    const char* text;
  } cases[] = {
      {450, false, "2009年03月02日12时00分03秒.000450"},
      {53550, false, "2009年03月02日12时00分03秒.053550"},  // not .53550, which reads as more than .5 s
      {989425, false, "2009年03月02日12时00分03秒.989425"},
      {0, false, "2009年03月02日12时00分03秒.000000"},
      {450, true, "2009年03月02日12时00分03秒.000000450"},
      {53550000, true, "2009年03月02日12时00分03秒.053550000"},
      {123456789, true, "2009年03月02日12时00分03秒.123456789"},
  };
  // Microsecond fractions are padded to six digits and nanosecond fractions to nine: 450 becomes
  // .000450 or .000000450.
  for (const Case& c : cases) EXPECT_EQ(packet_time_text(t, c.fraction, c.nanoseconds), c.text) << c.fraction;
  // Alert-list times leave out the fraction.
  EXPECT_EQ(hit_time_text(t), "2009年03月02日12时00分03秒");
}

TEST(PacketCells, SummarySkipsTheMinimalHeaders) {
  std::vector<uint8_t> frame(60);
  // The frame is the letters A to Z repeated, so byte i is 'A' + i % 26.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>('A' + i % 26);
  frame[55] = 0x01;
  frame[56] = 0x7F;
  frame[57] = 0xC4;  // bytes above 0x7F stay
  // One summary case: the captured length, the transport kind and the summary text expected.
  struct Case {
    uint16_t length;
    uint8_t transport;
    std::string expected;
  } cases[] = {
      {60, kTransportTcp, std::string("C..\xC4") + "GH"},
      {54, kTransportTcp, std::string(reinterpret_cast<const char*>(frame.data()), 54)},
      {60, kTransportUdp, std::string(reinterpret_cast<const char*>(frame.data()) + 42, 13) + "..\xC4" + "GH"},
      {3, kTransportNone, "ABC"},
      {0, kTransportTcp, ""},
  };
  // With TCP, the minimal headers are 14+20+20 = 54 bytes. Byte 54 is 'C', 55 and 56 (0x01, 0x7F)
  // become dots, 0xC4 stays, then 'G' and 'H'. A 54-byte frame has nothing after its headers and
  // shows the whole frame. UDP skips 42 bytes, and no transport skips nothing.
  for (const Case& c : cases) EXPECT_EQ(content_summary(frame.data(), c.length, c.transport), c.expected) << c.length;
  // Hex text is uppercase with no separators.
  EXPECT_EQ(hex_text(frame.data(), 3), "414243");
  EXPECT_EQ(display_text("GET \xC4\xE3\xBA\xC3"), "GET 你好");  // GBK text shows as text
  EXPECT_EQ(display_text("ok \xE4\xBD\xA0"), "ok 你");          // UTF-8 stays
  EXPECT_EQ(display_text(std::string("a\x01\xFF", 3)), "a.?");  // an unreadable byte is marked
  // Private-use characters (GBK's user-defined areas) have no glyph in any font.
  EXPECT_EQ(display_text("x\xEE\x80\x92y"), "x.y");
  EXPECT_EQ(display_text("c1 \xC2\x85"), "c1 .");  // a C1 control written as UTF-8
}

TEST_F(RingFixture, AddressCellsShowLearnedNamesAndPorts) {
  // A learned name for one address, used by the cells below.
  insert_name_record(g_learned_name_map, "10.0.0.53", "dns.example", 0);
  std::lock_guard<std::mutex> guard(analysis_lock());
  // Port 0 shows the name alone; any other port is added after a colon.
  EXPECT_EQ(address_cell_text("10.0.0.53", 0), "dns.example");
  EXPECT_EQ(address_cell_text("10.0.0.53", 40001), "dns.example:40001");
  // An address with no learned name shows as itself.
  EXPECT_EQ(address_cell_text("10.0.0.54", 0), "10.0.0.54");
}

TEST_F(RingFixture, RefreshCopiesTheNodesRecordsAfterTheRingWrapped) {
  // 1200 TCP records and then one UDP record, 1201 in all; the ring keeps the last 1000 of them.
  for (int i = 0; i < 1200; ++i) Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000 + i % 50, 80, "data"));
  Feed(udp_frame("10.0.0.7", "10.0.0.8", 1000, 53));
  AnalysisNode* node;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    node = h.ip_node("10.0.0.1");
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *node);
  EXPECT_EQ(model.size(), 999u);  // the ring keeps 1000 records, one of them the UDP packet
  EXPECT_EQ(model.Title(), "数据包 (999/1200)");
  // Storage order: slots 0.. hold the records written after the wrap.
  EXPECT_EQ(model.at(0).number, 1001u);
  EXPECT_EQ(model.CellText(0, 0), "1001");
  EXPECT_EQ(model.CellText(0, 4), g_packet_ring.slots[0].protocol);
  // 54 header bytes plus the 4-byte payload "data".
  EXPECT_EQ(model.CellText(0, 5), "58");
  EXPECT_EQ(model.CellText(0, 6), "data");
  // FindNumber gives the row of a record number, or -1 for a record no longer in the copy.
  EXPECT_EQ(model.FindNumber(1001), 0);
  EXPECT_EQ(model.FindNumber(5), -1);
  // RecordAt returns the whole record, bytes included, matching the ring slot it came from.
  PacketRecord r = model.RecordAt(0);
  EXPECT_EQ(r.stored_length, 58);
  EXPECT_EQ(memcmp(r.data, g_packet_ring.slots[0].data, 58), 0);
}

TEST_F(RingFixture, TimeCellsShowTheFractionAtTheRecordsOwnPrecision) {
  struct Case {
    uint32_t fraction;
    int32_t encapsulation;  // 0: a live capture's record (microseconds); else read from a file (nanoseconds)
    const char* time;
  } cases[] = {
      {53550, 0, "2023年11月14日22时13分20秒.053550"},
      {989425, 0, "2023年11月14日22时13分20秒.989425"},
      {53550000, 1, "2023年11月14日22时13分20秒.053550000"},
  };
  // Three records, each with its own fraction and encapsulation, fed in case order.
  for (const Case& c : cases) {
    auto record = h.record(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "x"), 0, 1700000000);
    record->ts_frac = c.fraction;
    record->encapsulation = c.encapsulation;
    h.feed(*enter_ring_and_count(*record));
  }
  AnalysisNode* node;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    node = h.ip_node("10.0.0.1");
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *node);
  ASSERT_EQ(model.size(), 3u);
  // The rows follow feed order, so row i shows case i's time.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(model.CellText(i, 1), cases[i].time) << i;
}

TEST_F(RingFixture, SortingByTextBytesNumbersAndBothDirections) {
  // Records 1 to 3 come from .9, .10 and .100 with payloads b, a and c; the third has the earliest
  // timestamp.
  Feed(tcp_frame("192.168.1.9", "10.0.0.2", 1000, 80, "b"));
  Feed(tcp_frame("192.168.1.10", "10.0.0.2", 1000, 80, "a"));
  Feed(tcp_frame("192.168.1.100", "10.0.0.2", 1000, 80, "c"), 0, 1600000000);
  AnalysisNode* node;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    node = h.ip_node("10.0.0.2");
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *node);
  auto column = [&](int c) {
    std::vector<std::string> v;
    for (size_t i = 0; i < model.size(); ++i) v.push_back(model.CellText(i, c));
    return v;
  };
  struct Case {
    int column;
    bool ascending;
    std::vector<std::string> numbers;
  } cases[] = {
      {2, true, {"3", "2", "1"}},  // "192.168.1.100:" < "192.168.1.10:" < "192.168.1.9:" (bytes)
      {2, false, {"1", "2", "3"}},
      {0, false, {"3", "2", "1"}},
      {0, true, {"1", "2", "3"}},
      {1, true, {"3", "1", "2"}},   // the oldest time first; equal times keep their order
      {6, true, {"2", "1", "3"}},
  };
  // Numbers sort as numbers, addresses as bytes of the ip:port text, times oldest first with ties
  // kept in their order, and summaries as text.
  for (const Case& c : cases) {
    model.Sort(c.column, c.ascending);
    EXPECT_EQ(column(0), c.numbers) << c.column << " " << c.ascending;
    // The model remembers the last sort column.
    EXPECT_EQ(model.sort_column(), c.column);
  }
}

TEST_F(RingFixture, NarrowingBySummaryOrUppercaseHex) {
  // Records 1 to 4: GET and POST lines ending in CR LF, a lowercase line with no line end, and a
  // GBK line ending in CR LF.
  Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "GET /index.html\r\n"));
  Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "POST /form\r\n"));
  Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "get lower"));
  // A GBK payload, shown decoded: 中文 (D6D0 CEC4) and 你好 (C4E3 BAC3).
  Feed(tcp_frame("10.0.0.1", "10.0.0.2", 1000, 80, "say \xD6\xD0\xCE\xC4 \xC4\xE3\xBA\xC3\r\n"));
  AnalysisNode* node;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    node = h.ip_node("10.0.0.1");
  }
  struct Case {
    std::string text;
    std::vector<uint32_t> kept;
  } cases[] = {
      {"GET", {1}},
      {"474554", {1}},  // the hexadecimal text of GET
      {"0D0A", {1, 2, 4}},
      {"0d0a", {}},     // lowercase hex finds nothing through the hex text
      {"", {1, 2, 3, 4}},
      {"47455", {1}},   // may begin or end in the middle of a byte
      {"中文", {4}},     // typed as the cell shows it
      {"文 你", {4}},
      {"\xD6\xD0\xCE\xC4", {4}},  // the raw bytes still match
      {"D6D0CEC4", {4}},
      {"中国", {}},
  };
  // Each case narrows a fresh copy. Text matches the summary as shown, and hex digits match the
  // uppercase hex of the bytes, so 0D0A keeps the three records that end in CR LF.
  for (const Case& c : cases) {
    PacketListModel model;
    model.Refresh(g_packet_ring, *node);
    model.NarrowByContent(c.text);
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < model.size(); ++i) kept.push_back(model.at(i).number);
    EXPECT_EQ(kept, c.kept) << c.text;
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *node);
  model.NarrowByContent("0D0A");
  // The second narrowing works on the rows the first one kept.
  model.NarrowByContent("POST");  // narrowing again narrows the narrowed list
  ASSERT_EQ(model.size(), 1u);
  // The title counts the narrowed rows against the node's four packets.
  EXPECT_EQ(model.Title(), "数据包 (1/4)");
}

// ---- layer rows and the output pane's sink ------------------------------------------------------------

PacketDetailItem item(int depth, const char* text, int start = 0, int length = 0) {
  // A detail item with the given depth and text, truncated to the text field by snprintf and
  // marked as inside the frame.
  PacketDetailItem i{};
  i.depth = static_cast<int16_t>(depth);
  std::snprintf(i.text, sizeof i.text, "%s", text);
  i.start = start;
  i.length = length;
  i.in_frame = true;
  return i;
}

// The first item and everything under it is left out. Each later row names its item and the index
// of its parent row. An item more than one level deeper than the rows above it is dropped, as are
// depths of 64 and more, until a shallower item comes.
TEST(LayerRows, TheLayerTreeRule) {
  struct Case {
    std::vector<int> depths;
    std::vector<std::pair<int, int>> rows;  // {item, parent row}
  } cases[] = {
      {{0, 1, 2, 0, 1}, {{3, -1}, {4, 0}}},
      {{0, 1}, {}},                                   // only the frame summary
      {{0, 0, 2, 1}, {{1, -1}, {3, 0}}},              // depth 2 without a depth-1 row is dropped
      {{0, 0, 1, 64, 65, 2, 1}, {{1, -1}, {2, 0}, {5, 1}, {6, 0}}},  // 64 and deeper dropped until a shallower item
      {{0, 0, 1, 2, 0, 3}, {{1, -1}, {2, 0}, {3, 1}, {4, -1}}},  // a new top row ends the old chain
  };
  for (const Case& c : cases) {
    std::vector<PacketDetailItem> items;
    for (size_t i = 0; i < c.depths.size(); ++i) items.push_back(item(c.depths[i], ("i" + std::to_string(i)).c_str()));
    std::vector<LayerRow> rows = build_layer_rows(items.data(), static_cast<int>(items.size()));
    std::vector<std::pair<int, int>> got;
    for (const LayerRow& r : rows) {
      got.emplace_back(r.item, r.parent);
      // Each row carries its item's text unchanged.
      EXPECT_EQ(r.text, "i" + std::to_string(r.item));
    }
    EXPECT_EQ(got, c.rows);
  }
}

// Records the order of calls and the last bytes and rows received, so tests can check the order
// the detail view uses.
struct FakeSink : PacketDetailSink {
  std::vector<std::string> calls;
  std::vector<uint8_t> bytes;
  std::vector<LayerRow> rows;
  void ClearPacketDetail() override { calls.push_back("clear"); }
  void ShowPacketBytes(const uint8_t* b, int n) override {
    calls.push_back("bytes");
    bytes.assign(b, b + n);
  }
  void ShowPacketLayers(const std::vector<LayerRow>& r) override {
    calls.push_back("layers");
    rows = r;
  }
};

TEST(PacketDetail, SinkGetsBytesThenLayersAndNoBytesForAnEmptyRecord) {
  DissectedPacket packet{};
  packet.record.stored_length = 3;
  packet.record.data[0] = 1;
  packet.items = {item(0, "Frame"), item(0, "Ethernet II"), item(1, "Source")};
  FakeSink sink;
  show_packet_detail(packet, &sink);
  // Bytes arrive before layers, and show_packet_detail makes no clear call.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"bytes", "layers"}));
  EXPECT_EQ(sink.bytes.size(), 3u);
  ASSERT_EQ(sink.rows.size(), 2u);
  EXPECT_EQ(sink.rows[1].text, "Source");

  FakeSink empty;
  packet.record.stored_length = 0;
  show_packet_detail(packet, &empty);
  // A record with no stored bytes gets no bytes call, but still gets its layer rows.
  EXPECT_EQ(empty.calls, (std::vector<std::string>{"layers"}));
}

// A dissection that failed shows its bytes and one layer row that says why, instead of nothing.
TEST(PacketDetail, AFailedDissectionSaysWhyInTheLayerPane) {
  struct Row {
    DissectionFault fault;
    const char* text;
  };
  const Row rows[] = {
      {DissectionFault::kCrashed, "第7个网络包解析失败: 解析进程崩溃"},
      {DissectionFault::kTimedOut, "第7个网络包解析失败: 解析超时"},
      {DissectionFault::kUnavailable, "第7个网络包解析失败: 解析进程无法启动"},
      {DissectionFault::kFailed, "第7个网络包解析失败: 解析出错"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Record 7 with two stored bytes; its number appears in each fault's message.
    DissectedPacket packet{};
    packet.record.number = 7;
    packet.record.stored_length = 2;
    packet.fault = row.fault;
    FakeSink sink;
    show_packet_detail(packet, &sink);
    // A failed record still shows its bytes, and its one message is a top row.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"bytes", "layers"}));
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].text, row.text);
    EXPECT_EQ(sink.rows[0].parent, -1);
  }
}

// ---- alert lists --------------------------------------------------------------------------------------

TEST(HitLists, BlacklistCountsARepeatOnlyAfterTenSeconds) {
  use_utc();
  HitListModel m(HitListKind::kBlack);
  // The first hit's time; each step below hits the same address and name.
  const uint32_t t = 1700000000;
  struct Step {
    uint32_t time;
    uint16_t port;
    std::string count, port_cell;
  } steps[] = {
      {t, 1000, "1", "1000"}, {t + 5, 1001, "1", "1000"}, {t + 10, 1002, "1", "1000"},
      {t + 11, 1003, "2", "1003"}, {t + 15, 1004, "2", "1003"}, {t + 22, 1005, "3", "1005"},
  };
  // A repeat counts only when more than ten seconds have passed since the last counted hit; it
  // then also updates the port cell. t+5 and t+10 are not counted, t+11 is (2), t+15 is not, and
  // t+22 is (3).
  for (const Step& s : steps) {
    m.AddBlackHit("10.0.0.1", s.port, "", "bad.example", s.time, 1);
    ASSERT_EQ(m.row_count(), 1u);
    EXPECT_EQ(m.Cell(0, 4), s.count) << s.time - t;
    EXPECT_EQ(m.Cell(0, 2), s.port_cell) << s.time - t;
    EXPECT_EQ(m.Cell(0, 0), hit_time_text(t));  // the first hit's time stays
  }
}

TEST(HitLists, BlacklistRemarkAndLevelColour) {
  HitListModel m(HitListKind::kBlack);
  struct Case {
    const char* name;
    int level;
    const char* remark;
    int colour;
  } cases[] = {
      {"1.2.3.4", 1, "IP", kHitColourYellow}, {"bad.example", 3, "域名", kHitColourRed},
      {"5.6.7.8", 0, "IP", kHitColourNone},   {"other.example", 2, "域名", kHitColourNone},
  };
  // Dotted-number names are remarked IP and the others 域名. Level 1 is yellow, level 3 red, and
  // levels 0 and 2 have no colour.
  for (size_t i = 0; i < std::size(cases); ++i) {
    m.AddBlackHit("10.0.0.1", 80, "", cases[i].name, 1700000000, cases[i].level);
    EXPECT_EQ(m.Cell(i, 5), cases[i].remark);
    EXPECT_EQ(m.Colour(i), cases[i].colour);
  }
  // A repeat at level 3 keeps the row's first colour.
  m.AddBlackHit("10.0.0.1", 80, "", "1.2.3.4", 1700000100, 3);  // a repeat keeps the colour
  EXPECT_EQ(m.Colour(0), kHitColourYellow);
}

TEST(HitLists, DynamicDomainKeysAndRepeats) {
  HitListModel m(HitListKind::kDyn);
  const std::string n67(67, 'a'), n68(68, 'b'), n90(90, 'c');
  // The last argument is the hit time, 1 to 5 here.
  m.AddDynHit("10.0.0.1", 53, "", n67.c_str(), "动态域名", 1);
  m.AddDynHit("10.0.0.1", 53, "", n68.c_str(), "DNS攻击", 2);
  // The 90-character name joins the row of the 68-character name rather than making a third row.
  m.AddDynHit("10.0.0.1", 53, "", n90.c_str(), "DNS攻击", 3);
  ASSERT_EQ(m.row_count(), 2u);
  EXPECT_EQ(m.Cell(0, 3), n67);
  EXPECT_EQ(m.Cell(1, 3), n68);  // the first long name, counted twice
  EXPECT_EQ(m.Cell(1, 5), "2");
  // After the hit with an answer, the address cell shows the answer and the count is still 1; the
  // next plain hit brings it to 2.
  m.AddDynHit("10.0.0.1", 53, "1.2.3.4", n67.c_str(), "动态域名", 4);  // an answer replaces the address
  EXPECT_EQ(m.Cell(0, 4), "1.2.3.4");
  EXPECT_EQ(m.Cell(0, 5), "1");
  m.AddDynHit("10.0.0.1", 53, "", n67.c_str(), "动态域名", 5);
  EXPECT_EQ(m.Cell(0, 5), "2");
  EXPECT_EQ(m.Cell(0, 6), "动态域名");
}

TEST(HitLists, TrojanRowsPerPortPair) {
  HitListModel m(HitListKind::kMuma);
  // Rows are keyed on both addresses and both ports: the second hit repeats the first, and the
  // third, from another source port, makes a new row.
  m.AddMumaHit("10.0.0.1", 1000, "10.0.0.2", 80, "sig", 1);
  m.AddMumaHit("10.0.0.1", 1000, "10.0.0.2", 80, "sig", 2);
  m.AddMumaHit("10.0.0.1", 1001, "10.0.0.2", 80, "sig", 3);
  ASSERT_EQ(m.row_count(), 2u);
  // Cells are first-hit time, source, source port, destination, destination port, signature and
  // count.
  EXPECT_EQ(m.Row(0).cells, (std::vector<std::string>{hit_time_text(1), "10.0.0.1", "1000", "10.0.0.2", "80", "sig", "2"}));
}

TEST(HitLists, KeysWithOneHashStayApart) {
  // Two key texts with the same ELF hash, found by search.
  std::map<int32_t, std::string> seen;
  std::string a, b;
  // Tries names until two keys share an ELF hash. substr(9) removes the 9 characters of the
  // address and caret, leaving the names.
  for (int i = 0; a.empty(); ++i) {
    std::string key = "10.0.0.1^n" + std::to_string(i) + ".example";
    int32_t hash = elf_hash(key.c_str(), key.size());
    auto [it, inserted] = seen.emplace(hash, key);
    if (!inserted) {
      a = it->second.substr(9);
      b = key.substr(9);
    }
  }
  HitListModel m(HitListKind::kBlack);
  m.AddBlackHit("10.0.0.1", 1, "", a.c_str(), 1, 0);
  m.AddBlackHit("10.0.0.1", 1, "", b.c_str(), 100, 0);
  // Equal hashes still give two rows, so rows are told apart by the key text and not by its hash
  // alone.
  ASSERT_EQ(m.row_count(), 2u);
  EXPECT_EQ(m.Cell(1, 3), b);
  // A key whose hash is 0 is a key like any other.
  HitListModel d(HitListKind::kDyn);
  d.AddDynHit("", 0, "", "", "", 1);
  d.AddDynHit("", 0, "", "", "", 2);
  // The second identical hit counts into the first row.
  ASSERT_EQ(d.row_count(), 1u);
  EXPECT_EQ(d.Cell(0, 5), "2");
}

TEST(HitLists, RowCapShowsOneMessagePerFilling) {
  HitListModel m(HitListKind::kMuma);
  int callbacks = 0;
  m.SetFullCallback([&] { ++callbacks; });
  // HIT_LIST_LIMIT different source ports fill the list exactly.
  for (int i = 0; i < HIT_LIST_LIMIT; ++i) m.AddMumaHit("10.0.0.1", static_cast<uint16_t>(i), "10.0.0.2", 80, "s", 1);
  EXPECT_EQ(m.row_count(), static_cast<size_t>(HIT_LIST_LIMIT));  // the 10000th still makes a row
  // Reaching the limit alone raises no notice.
  EXPECT_FALSE(m.TakeFullNotice());
  // The first hit that has no room fires the callback and sets one notice, which TakeFullNotice
  // clears.
  m.AddMumaHit("10.0.0.9", 1, "10.0.0.2", 80, "s", 1);
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(m.TakeFullNotice());
  EXPECT_FALSE(m.TakeFullNotice());
  m.AddMumaHit("10.0.0.9", 2, "10.0.0.2", 80, "s", 1);  // dropped silently
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(m.row_count(), static_cast<size_t>(HIT_LIST_LIMIT));
  // A hit on an existing key is counted even when the list is full.
  m.AddMumaHit("10.0.0.1", 0, "10.0.0.2", 80, "s", 1);  // a repeat still counts
  EXPECT_EQ(m.Cell(0, 6), "2");
  // Reset clears the rows and the keys, so the old key starts over at 1.
  m.Reset();
  m.AddMumaHit("10.0.0.1", 0, "10.0.0.2", 80, "s", 1);  // an old key makes a new row with count 1
  EXPECT_EQ(m.row_count(), 1u);
  EXPECT_EQ(m.Cell(0, 6), "1");
  // One row plus LIMIT new keys overflows on the last one, so the callback fires a second time.
  for (int i = 1; i <= HIT_LIST_LIMIT; ++i) m.AddMumaHit("10.0.0.1", static_cast<uint16_t>(i), "10.0.0.2", 80, "s", 1);
  EXPECT_EQ(callbacks, 2);  // the next filling shows the message again
}

TEST(HitLists, HitsOfAnOlderGenerationAreDropped) {
  HitListModel m(HitListKind::kBlack);
  // Reset with a number sets the generation; hits tagged with an older one are ignored.
  m.Reset(5);
  m.AddBlackHit("10.0.0.1", 1, "", "x", 1, 0, 4);
  EXPECT_EQ(m.row_count(), 0u);
  m.AddBlackHit("10.0.0.1", 1, "", "x", 1, 0, 5);
  EXPECT_EQ(m.row_count(), 1u);
}

TEST(HitLists, ExportEscapesSeparatorsAndReportsFailure) {
  use_utc();
  HitListModel m(HitListKind::kDyn);
  // Address, port, answer, name, and a remark holding CR LF; the time 0 shows as 1970 in UTC.
  m.AddDynHit("10.0.0.1", 53, "", "a|b", "line\r\nbreak", 0);
  m.AddDynHit("10.0.0.2", 53, "9.9.9.9", "plain.example", "动态域名", 0);
  // Cells are joined by '|' and each row ends in CR LF. A '|', CR or LF inside a cell is written
  // as a backslash and its decimal code (124, 013, 010), and an empty answer leaves its cell
  // empty.
  const std::string expected =
      "1970年01月01日00时00分00秒|10.0.0.1|53|a\\124b||1|line\\013\\010break\r\n"
      "1970年01月01日00时00分00秒|10.0.0.2|53|plain.example|9.9.9.9|1|动态域名\r\n";
  EXPECT_EQ(m.ExportText(), expected);
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(m.Export(dir.path() / "out.txt", &error)) << error;
  // Read in binary so the CR LF line ends are compared as written.
  std::ifstream in(dir.path() / "out.txt", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), expected);
  // A missing directory makes Export return false and fill in the error text.
  EXPECT_FALSE(m.Export(dir.path() / "missing" / "out.txt", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
