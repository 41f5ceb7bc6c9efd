// Whole trees: every node, count, breakdown and tree hook the analysis gives for generated and real
// traffic, held as digests of what the counting gave when these tests were written, so that a change to
// how the counting finds and keeps its nodes cannot change what it counts; and the cases where a record's
// nodes depend on what came before it (new nodes, the IP-node limit, a number a node has seen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <pcap/pcap.h>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"
#include "tests/support/lan_traffic.h"

namespace {

// What the counting gave for the traffic below when the tests were written.
constexpr size_t kManyHostsTreeLines = 289404;
constexpr size_t kManyHostsOps = 12878;
constexpr uint64_t kManyHostsTrees = 15391816600761415159ULL;
constexpr uint64_t kManyHostsHooks = 6406058995261362246ULL;
constexpr size_t kRealFrames = 2900;
constexpr size_t kRealTreeLines = 11038;
constexpr size_t kRealOps = 1221;
constexpr uint64_t kRealTrees = 7197570562834222109ULL;
constexpr uint64_t kRealHooks = 3235258209771476665ULL;

using testsupport::AnalysisHarness;
using testsupport::FrameBuilder;

void dump_breakdown(const TrafficStats& stats, uint8_t kind, const std::string& indent, std::vector<std::string>* out) {
  stats.breakdown(kind).Visit(kind, [&](const BreakdownEntry& e, int depth) {
    out->push_back(indent + std::string(2 * static_cast<size_t>(depth), ' ') + e.text() + " " + std::to_string(e.packets) +
                   "/" + std::to_string(e.bytes));
  });
}

// Every node of the three trees with everything it counted.
std::vector<std::string> dump_trees() {
  settle_counts();
  std::vector<std::string> out;
  for (AnalysisNode* node : g_node_list.items<AnalysisNode>()) {
    const TrafficStats& s = node->stats;
    std::string line = std::to_string(node->kind) + " " + node->name + " < " + (node->parent ? node->parent->name : "") +
                       " : " + std::to_string(s.packets) + "/" + std::to_string(s.bytes) + " #" +
                       std::to_string(s.last_packet);
    for (int i = 0; i < kSizeBuckets; ++i)
      line += " " + std::to_string(s.bucket_packets[i]) + "/" + std::to_string(s.bucket_bytes[i]);
    out.push_back(line);
    dump_breakdown(s, kBreakdownProtocol, "  p ", &out);
    dump_breakdown(s, kBreakdownAddress, "  a ", &out);
  }
  return out;
}

std::vector<std::string> dump_ops(const testsupport::RecordingHooks& hooks) {
  std::vector<std::string> out;
  for (const testsupport::TreeOp& op : hooks.tree_ops())
    out.push_back(std::to_string(op.kind) + " " + std::to_string(static_cast<int>(op.tree)) + " " + op.label);
  return out;
}

struct Outcome {
  std::vector<std::string> trees;
  std::vector<std::string> ops;
};

// Generated LAN traffic fed three times over (the later passes meet known texts), with events between:
// switches turned off and on, the IP-node limit lowered and raised, records fed again under their own
// number and under the number of another record.
Outcome run_with_events(bool replay) {
  AnalysisHarness h;
  h.engine().set_count_replay(replay);
  h.add_ip_group("内网", {"192.168.0.0/16"});
  const testsupport::LanCapture capture = testsupport::generate_lan_capture(600, 7);
  std::vector<std::unique_ptr<PacketRecord>> records;
  for (size_t i = 0; i < capture.size(); ++i) {
    const uint8_t* f = capture.frame(i);
    records.push_back(h.record(std::vector<uint8_t>(f, f + capture.headers[i].captured_length),
                               capture.headers[i].wire_length));
  }
  uint32_t number = records.back()->number;
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < records.size(); ++i) {
      PacketRecord& r = *records[i];
      if (pass > 0) r.number = ++number;
      if (pass == 1 && i == 100) g_performance.analyze_ip = false;
      if (pass == 1 && i == 200) g_performance.analyze_ip = true;
      if (pass == 1 && i == 250) g_performance.analyze_protocol = false;
      if (pass == 1 && i == 300) g_performance.analyze_protocol = true;
      if (pass == 0 && i == 150) h.project().ip_node_limit = g_ip_node_count;  // at the limit from here
      if (pass == 1 && i == 400) h.project().ip_node_limit = 99999999;
      h.feed(r);
      if (i % 37 == 0) h.feed(r);  // the same number again: counted once
      if (i % 53 == 0 && i > 0) {
        // A record of new texts (new nodes), then another record's texts under
        // this record's number: nodes this number reached are skipped.
        char mac[32];
        snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", pass, static_cast<int>(i >> 8), static_cast<int>(i & 0xFF));
        auto fresh = h.record(FrameBuilder().ethernet(0x0800, mac, "02:00:00:00:01:02")
                                  .ipv4("172.16.5.5", "192.168.9.9", 17).udp(5000, 6000).text("new").build());
        fresh->number = ++number;
        h.feed(*fresh);
        PacketRecord& other = *records[i - 1];
        const uint32_t saved = other.number;
        other.number = r.number;
        h.feed(other);
        other.number = ++number;  // and again under a number of its own
        h.feed(other);
        other.number = saved;
      }
    }
  }
  // A record of new texts after everything is known: new nodes, then the same texts again.
  auto fresh = h.record(FrameBuilder().ethernet(0x0800, "02:00:00:00:01:01", "02:00:00:00:01:02")
                            .ipv4("172.16.5.5", "192.168.9.9", 17).udp(5000, 6000).text("fresh").build());
  for (int i = 0; i < 3; ++i) {
    fresh->number = ++number;
    h.feed(*fresh);
  }
  return {dump_trees(), dump_ops(h.hooks())};
}

// The dumps are long, so each is held as its line count and a digest; a change to the counting that changes
// any count, node or label shows here.
uint64_t digest(const std::vector<std::string>& lines) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the lines and their ends
  for (const std::string& line : lines) {
    for (unsigned char c : line) h = (h ^ c) * 0x100000001b3ULL;
    h = (h ^ '\n') * 0x100000001b3ULL;
  }
  return h;
}

// Traffic among 3000 addresses (each with its own MAC on the LAN side, or behind a gateway): web, HTTPS,
// unnamed ports, DNS queries and answers, NTP, ARP, IPv6, 802.1Q and ICMP. Every random draw is a statement
// of its own, so that every compiler makes the same frames.
std::vector<testsupport::Bytes> many_hosts_traffic(size_t count) {
  using testsupport::Bytes;
  using testsupport::DnsBuilder;
  std::mt19937 rng(11);
  auto draw = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto ip = [](uint32_t i) { return (i % 2 ? "192.168." : "10.9.") + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  auto mac = [](uint32_t i) {
    char text[18];
    snprintf(text, sizeof text, "00:1b:21:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
    return std::string(text);
  };
  const std::string gateway = "00:0c:29:00:00:01";
  std::vector<Bytes> frames;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t kind = draw(100);
    const uint32_t a = draw(3000);
    const uint32_t b = draw(3000);
    const uint16_t port = static_cast<uint16_t>(20000 + draw(30000));
    const uint32_t size = 60 + draw(1400);
    const std::string src = ip(a), dst = ip(b), smac = mac(a);
    FrameBuilder f;
    if (kind < 25) {
      f.ethernet(0x0800, smac, gateway).ipv4(src, dst, 6).tcp(port, 80).text("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    } else if (kind < 45) {
      f.ethernet(0x0800, gateway, smac).ipv4(dst, src, 6).tcp(443, port).pad_to(size);
    } else if (kind < 55) {
      f.ethernet(0x0800, smac, mac(b)).ipv4(src, dst, 6).tcp(port, static_cast<uint16_t>(port + 1)).pad_to(size);
    } else if (kind < 65) {
      f.ethernet(0x0800, smac, gateway).ipv4(src, "10.9.0.53", 17).udp(port, 53).raw(
          DnsBuilder(false).question("h" + std::to_string(b) + ".example.com").build());
    } else if (kind < 72) {
      f.ethernet(0x0800, gateway, smac).ipv4("10.9.0.53", src, 17).udp(53, port).raw(
          DnsBuilder(true).question("h" + std::to_string(b) + ".example.com")
              .answer(DnsBuilder::pointer(12), 1, testsupport::parse_ip(dst)).build());
    } else if (kind < 78) {
      f.ethernet(0x0800, smac, gateway).ipv4(src, dst, 17).udp(123, 123).pad_to(90);
    } else if (kind < 84) {
      f.ethernet(0x0806, smac, "ff:ff:ff:ff:ff:ff").raw(Bytes(28, 1));
    } else if (kind < 90) {
      f.ethernet(0x86DD, smac, "33:33:00:00:00:fb").ipv6("fe80::" + std::to_string(a), "ff02::fb", 17).udp(5353, 5353);
    } else if (kind < 96) {
      f.ethernet(0x8100, smac, gateway).vlan(0x0800, static_cast<uint16_t>(1 + a % 4)).ipv4(src, dst, 6).tcp(port, 8080);
    } else {
      f.ethernet(0x0800, smac, gateway).ipv4(src, dst, 1).raw(Bytes(64, 8));
    }
    f.pad_to(60);
    frames.push_back(f.build());
  }
  return frames;
}

Outcome run_many_hosts(bool replay, int32_t* ip_nodes) {
  AnalysisHarness h;
  h.engine().set_count_replay(replay);
  std::vector<std::unique_ptr<PacketRecord>> records;
  for (const testsupport::Bytes& frame : many_hosts_traffic(20000))
    records.push_back(h.record(frame, static_cast<uint32_t>(frame.size() + 4)));
  uint32_t number = records.back()->number;
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& r : records) {
      if (pass > 0) r->number = ++number;
      h.feed(*r);
    }
  }
  *ip_nodes = g_ip_node_count;
  return {dump_trees(), dump_ops(h.hooks())};
}

// Generated traffic of many hosts (thousands of addresses and MACs, every kind of path) fed once and then
// again.
TEST(WholeTrees, ManyHostsAreWhatTheyWere) {
  for (bool replay : {true, false}) {
    int32_t ip_nodes = 0;
    const Outcome o = run_many_hosts(replay, &ip_nodes);
    EXPECT_GT(ip_nodes, 2000) << replay;
    EXPECT_EQ(o.trees.size(), kManyHostsTreeLines) << replay;
    EXPECT_EQ(o.ops.size(), kManyHostsOps) << replay;
    EXPECT_EQ(digest(o.trees), kManyHostsTrees) << replay;
    EXPECT_EQ(digest(o.ops), kManyHostsHooks) << replay;
  }
}

// The counting by replay gave what the counting by look-up gave, hook for hook and line for line.
void expect_same(const Outcome& replayed, const Outcome& looked_up) {
  EXPECT_EQ(replayed.ops, looked_up.ops);
  ASSERT_EQ(replayed.trees.size(), looked_up.trees.size());
  for (size_t i = 0; i < looked_up.trees.size(); ++i) ASSERT_EQ(replayed.trees[i], looked_up.trees[i]) << "line " << i;
}

// LAN traffic fed three times with the switches, the IP-node limit and record numbers changed on the way:
// by replay and by look-up alike, line for line.
TEST(WholeTrees, TrafficWithEventsBetweenIsWhatItWas) {
  const Outcome looked_up = run_with_events(false);
  const Outcome replayed = run_with_events(true);
  expect_same(replayed, looked_up);
}

// More sets of texts than the count memo holds, each record followed by one of the same texts (so that
// the memo keeps remembering): it fills, is given to the nodes and starts again, and then meets texts it
// had forgotten. By replay and by look-up alike, line for line.
TEST(WholeTrees, CountMemoThatFillsAndStartsAgainCountsAsLookUpDoes) {
  auto run = [](bool replay) {
    AnalysisHarness h;
    h.engine().set_count_replay(replay);
    auto frame = [](uint32_t pair) {
      const uint32_t a = pair % 280, b = pair / 280;
      char mac[18];
      snprintf(mac, sizeof mac, "00:1b:21:00:%02x:%02x", (a >> 8) & 0xFF, a & 0xFF);
      return FrameBuilder()
          .ethernet(0x0800, mac, "00:0c:29:00:00:01")
          .ipv4("192.168.1." + std::to_string(a % 250), "10." + std::to_string(a / 250) + "." +
                std::to_string(b / 250) + "." + std::to_string(b % 250), 6)
          .tcp(static_cast<uint16_t>(20000 + pair % 1000), 443)
          .pad_to(60 + pair % 900)
          .build();
    };
    for (uint32_t pair = 0; pair < 70000; ++pair) {
      const auto bytes = frame(pair);
      h.feed(bytes);
      h.feed(bytes);
    }
    for (uint32_t pair = 0; pair < 3000; ++pair) h.feed(frame(pair * 7));
    return Outcome{dump_trees(), dump_ops(h.hooks())};
  };
  const Outcome looked_up = run(false);
  const Outcome replayed = run(true);
  expect_same(replayed, looked_up);
}

// Every Ethernet capture of the test data, in name order, fed into one analysis with an IP group.
TEST(WholeTrees, RealCapturesAreWhatTheyWere) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(QUARVEX_FIXTURE_PCAPS)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (bool replay : {true, false}) {
    AnalysisHarness h;
    h.engine().set_count_replay(replay);
    h.add_ip_group("内网", {"192.168.0.0/16"});
    size_t frames = 0;
    for (const fs::path& file : files) {
      char error[PCAP_ERRBUF_SIZE];
      pcap_t* p = pcap_open_offline(file.c_str(), error);
      if (!p) continue;  // the folder's notes and licence
      if (pcap_datalink(p) == DLT_EN10MB) {
        pcap_pkthdr* header;
        const u_char* data;
        while (pcap_next_ex(p, &header, &data) == 1) {
          h.feed(std::vector<uint8_t>(data, data + header->caplen), header->len, static_cast<uint32_t>(header->ts.tv_sec));
          ++frames;
        }
      }
      pcap_close(p);
    }
    EXPECT_EQ(frames, kRealFrames);
    const std::vector<std::string> trees = dump_trees();
    const std::vector<std::string> ops = dump_ops(h.hooks());
    EXPECT_EQ(trees.size(), kRealTreeLines);
    EXPECT_EQ(ops.size(), kRealOps);
    EXPECT_EQ(digest(trees), kRealTrees) << replay;
    EXPECT_EQ(digest(ops), kRealHooks) << replay;
  }
}

// A frame a host sends to itself meets its address entries twice in one counting: each counts it once.
TEST(WholeTrees, AFrameToItsOwnSenderCountsEachNodeOnce) {
  AnalysisHarness h;
  const auto frame = FrameBuilder().ethernet(0x0800, "02:00:00:00:00:0a", "02:00:00:00:00:0a")
                         .ipv4("10.0.0.1", "10.0.0.1", 17).udp(7, 7).text("x").build();
  for (int i = 0; i < 4; ++i) h.feed(frame);
  for (AnalysisNode* node : {h.ip_node("10.0.0.1"), h.mac_node("10.0.0.1"), h.mac_node("02:00:00:00:00:0a")}) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->stats.packets, 4u) << node->name;
    const BreakdownEntry* mac = node->stats.FindAddress("02:00:00:00:00:0a");
    const BreakdownEntry* ip = node->stats.FindAddress("10.0.0.1");
    ASSERT_TRUE(mac && ip) << node->name;
    EXPECT_EQ(mac->packets, 4u) << node->name;
    EXPECT_EQ(ip->packets, 4u) << node->name;
    EXPECT_EQ(node->stats.breakdown(kBreakdownAddress).size() + node->stats.breakdown(kBreakdownProtocol).size(), 2u + 4u) << node->name;  // the two addresses and four levels
  }
}

// A TCP frame from 10.0.0.1 to 10.0.0.2, sent from the MAC given.
std::vector<uint8_t> frame(const char* smac) {
  return FrameBuilder().ethernet(0x0800, smac, "02:00:00:00:00:0b").ipv4("10.0.0.1", "10.0.0.2", 6).tcp(1, 2)
      .text("x").build();
}

// The breakdowns of MACs 02:00:00:00:00:0a and 02:00:00:00:00:0c in a node's stats; both must stand.
std::pair<const BreakdownEntry*, const BreakdownEntry*> macs_a_and_c(AnalysisNode* node) {
  EXPECT_NE(node, nullptr);
  if (!node) return {nullptr, nullptr};
  const BreakdownEntry* a = node->stats.FindAddress("02:00:00:00:00:0a");
  const BreakdownEntry* c = node->stats.FindAddress("02:00:00:00:00:0c");
  EXPECT_NE(a, nullptr);
  EXPECT_NE(c, nullptr);
  return {a, c};
}

// A node made between two records of the same texts changes where the second one counts: an IP address
// met first behind one MAC, then behind a new MAC, is counted below the new MAC from then on.
TEST(WholeTrees, NewNodeBetweenTwoRecordsIsHonoured) {
  AnalysisHarness h;
  h.feed(frame("02:00:00:00:00:0a"));
  h.feed(frame("02:00:00:00:00:0a"));  // known texts
  h.feed(frame("02:00:00:00:00:0c"));  // a new MAC with its own node of 10.0.0.1
  h.feed(frame("02:00:00:00:00:0a"));  // must count in the newer 10.0.0.1 node, as the look-up finds it
  auto [mac_a, mac_c] = macs_a_and_c(h.ip_node("10.0.0.1"));
  ASSERT_TRUE(mac_a && mac_c);
  EXPECT_EQ(mac_a->packets, 3u);
  EXPECT_EQ(mac_c->packets, 1u);
  const TrafficStats& stats = h.ip_node("10.0.0.1")->stats;
  const auto below_a = stats.Children(mac_a, kBreakdownAddress);
  const auto below_c = stats.Children(mac_c, kBreakdownAddress);
  ASSERT_EQ(below_a.size(), 1u);
  ASSERT_EQ(below_c.size(), 1u);
  EXPECT_EQ(below_a[0]->packets, 2u);
  EXPECT_EQ(below_c[0]->packets, 2u);
}

// A reset empties the trees: what is counted after it starts from nothing.
TEST(WholeTrees, AResetStartsTheCountsAgain) {
  AnalysisHarness h;
  const auto frame = FrameBuilder().ethernet(0x0800, "02:00:00:00:00:0a", "02:00:00:00:00:0b")
                         .ipv4("10.0.0.1", "10.0.0.2", 6).tcp(1, 2).text("x").build();
  for (int i = 0; i < 4; ++i) h.feed(frame);
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    h.engine().ResetAll();
  }
  h.feed(frame);
  h.feed(frame);
  AnalysisNode* ip = h.ip_node("10.0.0.1");
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->stats.packets, 2u);
  const BreakdownEntry* mac = ip->stats.FindAddress("02:00:00:00:00:0a");
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->packets, 2u);
}

// A record counted at the IP-node limit leaves out its new address; once the limit is raised, the next
// record of the same texts makes and counts it.
TEST(WholeTrees, RaisedIpNodeLimitIsHonoured) {
  AnalysisHarness h;
  h.project().ip_node_limit = 1;
  auto frame = [](const char* dst) {
    return FrameBuilder().ethernet(0x0800, "02:00:00:00:00:0a", "02:00:00:00:00:0b").ipv4("10.0.0.1", dst, 6)
        .tcp(1, 2).text("x").build();
  };
  h.feed(frame("10.0.0.2"));  // both addresses made: the limit is checked before the pair
  for (int i = 0; i < 3; ++i) h.feed(frame("10.0.0.3"));
  EXPECT_EQ(h.ip_node("10.0.0.3"), nullptr);
  h.project().ip_node_limit = 100;
  h.feed(frame("10.0.0.3"));
  AnalysisNode* made = h.ip_node("10.0.0.3");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->stats.packets, 1u);
  EXPECT_EQ(h.ip_node("10.0.0.1")->stats.packets, 5u);
}

// At the IP-node limit, an address behind a MAC a record made is not looked up; the next record of its
// texts finds the MAC, looks the address up and counts it where it stands behind another MAC.
TEST(WholeTrees, AddressBehindANewMacAtTheLimitIsLookedUpNextTime) {
  AnalysisHarness h;
  h.feed(frame("02:00:00:00:00:0a"));
  h.project().ip_node_limit = g_ip_node_count;
  for (int i = 0; i < 3; ++i) h.feed(frame("02:00:00:00:00:0c"));
  auto [mac_a, mac_c] = macs_a_and_c(h.ip_node("10.0.0.2"));
  ASSERT_TRUE(mac_a && mac_c);
  EXPECT_EQ(mac_c->packets, 3u);
  const TrafficStats& stats = h.ip_node("10.0.0.2")->stats;
  EXPECT_TRUE(stats.Children(mac_c, kBreakdownAddress).empty());
  const auto below_a = stats.Children(mac_a, kBreakdownAddress);
  ASSERT_EQ(below_a.size(), 1u);
  EXPECT_EQ(below_a[0]->packets, 3u);
}

}  // namespace
