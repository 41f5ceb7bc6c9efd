// The net data filter: settings file, header parsing, drop decisions, top ports and the record list.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <random>
#include <vector>

#include "engine/alerts/net_filter.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes in network byte order, high byte first.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// `inet_addr` already returns the address in network order, so copying its bytes as they lie in
// memory gives wire order.
void put_ip(Bytes& b, const char* text) {
  uint32_t a = inet_addr(text);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
  for (int i = 0; i < 4; ++i) b.push_back(p[i]);
}

// Ethernet (with optional tags / PPPoE prefix), IPv4, then a TCP or UDP header and padding to `size`.
Bytes frame(const char* src, const char* dst, uint8_t protocol, uint16_t sp, uint16_t dp, size_t size = 100,
            Bytes link_tail = {0x08, 0x00}, uint8_t ihl = 5, uint16_t fragment = 0) {
  Bytes b;
  b.reserve(size + 64);
  // Twelve bytes of destination and source MAC; `link_tail` then supplies the EtherType, any tags
  // or PPPoE header, and the inner protocol.
  for (int i = 0; i < 12; ++i) b.push_back(0x11);
  for (uint8_t v : link_tail) b.push_back(v);
  size_t ip_start = b.size();
  // Version 4 in the high nibble, header length in 32-bit words in the low nibble.
  b.push_back(static_cast<uint8_t>(0x40 | ihl));
  b.push_back(0);
  put16(b, 0);
  put16(b, 0);
  // A nonzero fragment offset such as 0x0010 makes this a later fragment, which carries no ports.
  put16(b, fragment);
  b.push_back(64);
  b.push_back(protocol);
  put16(b, 0);
  put_ip(b, src);
  put_ip(b, dst);
  // IP options are zero-filled up to `ihl*4` bytes, so the ports start where the header length
  // says.
  b.resize(ip_start + ihl * 4u, 0);
  put16(b, sp);
  put16(b, dp);
  // Leaves a full 20-byte TCP header, or an 8-byte UDP header, after the ports, or pads further to
  // `size`.
  b.resize(std::max(b.size() + (protocol == 6 ? 16 : 4), size), 0);
  return b;
}

Bytes tcp(const char* s, const char* d, uint16_t sp, uint16_t dp, size_t size = 100) { return frame(s, d, 6, sp, dp, size); }

// Returns 1 when the packet is kept and 0 when it is dropped.
int check(const Bytes& b) { return netfilter_check(b.data(), static_cast<uint32_t>(b.size())); }

// Network order, matching `src_ip` as the parser fills it.
uint32_t addr(const char* text) { return inet_addr(text); }

class NetFilterTest : public ::testing::Test {
 protected:
  // An empty file leaves every setting at its default, which has the filter disabled.
  void SetUp() override { configure(""); }
  // Resets the global settings so no test's configuration reaches the next one.
  void TearDown() override {
    g_netfilter_settings = NetFilterSettings{};
    load_netdatafilter_config();
  }
  // Writes netdatafilter.cfg in the parent's conf/ and reloads from the default settings.
  bool configure(const std::string& text) {
    g_netfilter_settings = NetFilterSettings{};
    dir_.write("conf/netdatafilter.cfg", text);
    return load_netdatafilter_config();
  }
  // Makes `n` more addresses known with one packet each (two addresses per packet).
  void add_known(int pairs, int base = 0) {
    // Each pair adds two new addresses. For example, `add_known(4)` adds 8.
    for (int i = 0; i < pairs; ++i) {
      std::string s = "10.9." + std::to_string(base + i) + ".1", d = "10.9." + std::to_string(base + i) + ".2";
      check(tcp(s.c_str(), d.c_str(), 1, 2));
    }
  }
  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
};

// Keys are matched without regard to case, and lines starting with # or // are skipped. 500 port
// slots are capped to 128 and a scale of 0.9 to 0.8.
TEST_F(NetFilterTest, SettingsFile) {
  EXPECT_TRUE(configure("# c\n// c\nenable=TRUE\nMAXFILTERIPCOUNT=256\nmaxfilterportcount=500\nPORTSCALE=0.9\n"
                        "STARTFILTERIPCOUNT=3\nMAXSAVEIPCOUNT=77\nFORCEDNS=no\nOTHER=1\n"));
  EXPECT_TRUE(g_netfilter_settings.enable);
  EXPECT_EQ(g_netfilter_settings.max_filter_ip_count, 256);
  EXPECT_EQ(g_netfilter_settings.max_filter_port_count, 128);
  EXPECT_FLOAT_EQ(g_netfilter_settings.port_scale, 0.8f);
  EXPECT_EQ(g_netfilter_settings.start_filter_ip_count, 3u);
  EXPECT_EQ(g_netfilter_settings.max_save_ip_count, 77u);
  EXPECT_TRUE(g_netfilter_settings.force_dns);  // "no" leaves it on
  EXPECT_TRUE(configure("enable=yes\nFORCEDNS=FALSE\nPORTSCALE=0.25\n"));
  // Only "true", in any case, enables the filter; "yes" leaves it off.
  EXPECT_FALSE(g_netfilter_settings.enable);
  EXPECT_FALSE(g_netfilter_settings.force_dns);
  EXPECT_FLOAT_EQ(g_netfilter_settings.port_scale, 0.25f);
  // A missing file: false, settings kept.
  std::filesystem::remove(dir_.path() / "conf/netdatafilter.cfg");
  // A missing file returns false without touching the settings already loaded.
  EXPECT_FALSE(load_netdatafilter_config());
  EXPECT_FLOAT_EQ(g_netfilter_settings.port_scale, 0.25f);
}

TEST_F(NetFilterTest, HeaderParsing) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint8_t transport;
    uint16_t sp, dp;
    bool addresses;
  } cases[] = {
      {"tcp", frame("1.2.3.4", "5.6.7.8", 6, 1000, 80), 1, 1000, 80, true},
      {"udp", frame("1.2.3.4", "5.6.7.8", 17, 53, 999), 2, 53, 999, true},
      {"icmp", frame("1.2.3.4", "5.6.7.8", 1, 0, 0), 0, 0, 0, true},
      {"ip options", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x08, 0x00}, 7), 1, 7, 8, true},
      {"later fragment", frame("1.2.3.4", "5.6.7.8", 17, 7, 8, 100, {0x08, 0x00}, 5, 0x0010), 0, 0, 0, true},
      {"one tag", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x81, 0, 0, 1, 0x08, 0x00}), 1, 7, 8, true},
      {"two tags", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x81, 0, 0, 1, 0x81, 0, 0, 2, 0x08, 0x00}), 1, 7, 8, true},
      {"three tags", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x81, 0, 0, 1, 0x81, 0, 0, 2, 0x81, 0, 0, 3, 0x08, 0}),
       0, 0, 0, false},
      {"pppoe ff03 0021", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x88, 0x64, 0x11, 0, 0, 1, 0, 0, 0xFF, 0x03, 0, 0x21}),
       1, 7, 8, true},
      {"pppoe one-byte protocol", frame("1.2.3.4", "5.6.7.8", 17, 7, 8, 100, {0x88, 0x64, 0x11, 0, 0, 1, 0, 0, 0x21}),
       2, 7, 8, true},
      {"pppoe ipv6", frame("1.2.3.4", "5.6.7.8", 17, 7, 8, 100, {0x88, 0x64, 0x11, 0, 0, 1, 0, 0, 0, 0x57}), 0, 0, 0, false},
      {"arp", frame("1.2.3.4", "5.6.7.8", 6, 7, 8, 100, {0x08, 0x06}), 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetFilterHeader h;
    // Transport 1 means TCP, 2 UDP and 0 anything else. The source address stays 0 when no IPv4
    // header is reached: for example, with a third VLAN tag, a PPP protocol other than 0x21, or
    // ARP.
    ASSERT_EQ(parse_ethernet_header(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &h), 1);
    EXPECT_EQ(h.transport, c.transport);
    EXPECT_EQ(h.src_port, c.sp);
    EXPECT_EQ(h.dst_port, c.dp);
    EXPECT_EQ(h.src_ip, c.addresses ? addr("1.2.3.4") : 0u);
  }
  // A TCP header cut short: transport known, ports zero; a frame under 14 bytes: nothing.
  Bytes cut = frame("1.2.3.4", "5.6.7.8", 6, 7, 8);
  // 14 + 20 + 19 bytes leaves the TCP header one byte short of 20.
  cut.resize(14 + 20 + 19);
  NetFilterHeader h;
  ASSERT_EQ(parse_ethernet_header(cut.data(), static_cast<uint32_t>(cut.size()), &h), 1);
  EXPECT_EQ(h.transport, 1);
  EXPECT_EQ(h.src_port, 0);
  // 13 bytes cannot hold the 14-byte Ethernet header.
  EXPECT_EQ(parse_ethernet_header(cut.data(), 13, &h), 0);
}

TEST_F(NetFilterTest, DisabledKeepsEverythingAndCountsNothing) {
  // When the filter is disabled, every packet is kept and no address is even recorded.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 5000, 80)), 1);
  EXPECT_EQ(netfilter_known_ip_count(), 0u);
}

TEST_F(NetFilterTest, DnsIsForced) {
  configure("enable=true\nSTARTFILTERIPCOUNT=0\n");
  // UDP to port 53 is kept without counting either address while DNS is forced.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(check(frame("1.1.1.1", "2.2.2.2", 17, 5000, 53)), 1);
  EXPECT_EQ(netfilter_known_ip_count(), 0u);
  configure("enable=true\nSTARTFILTERIPCOUNT=0\nFORCEDNS=false\n");
  int kept = 0;
  for (int i = 0; i < 20; ++i) kept += check(frame("1.1.1.1", "2.2.2.2", 17, 5000, 53));
  EXPECT_LT(kept, 20);
}

// The defaults apply: `STARTFILTERIPCOUNT` 10 and `PORTSCALE` 0.1.
TEST_F(NetFilterTest, NothingDroppedUntilMoreThanStartCountKnown) {
  configure("enable=true\n");  // STARTFILTERIPCOUNT 10, PORTSCALE 0.1
  // One address sending everything on one port: 2 known addresses, never dropped.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 5000, 80)), 1);
  add_known(4);  // 10 known
  ASSERT_EQ(netfilter_known_ip_count(), 10u);
  // Ten known addresses is not more than 10, so filtering has not started yet.
  EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 5000, 80)), 1);
  check(tcp("1.1.1.1", "3.3.3.3", 1, 80));  // the 11th address (its port 1 is A's second port)
  ASSERT_EQ(netfilter_known_ip_count(), 11u);
  // With 11 known addresses, the busy port 5000 now takes more than its share and is dropped.
  EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 5000, 80)), 0);
}

TEST_F(NetFilterTest, BusyPortDroppedQuietPortKept) {
  configure("enable=true\nSTARTFILTERIPCOUNT=2\n");
  add_known(2);  // 4 known
  int kept_busy = 0;
  // Filtering begins once more than 2 addresses are known, and repeated traffic on one port soon
  // goes over its share.
  for (int i = 0; i < 19; ++i) kept_busy += check(tcp("1.1.1.1", "2.2.2.2", 5000, 80));
  EXPECT_LT(kept_busy, 19);
  // 5 % of the address's bytes (to a new address, whose first packet counts no port).
  EXPECT_EQ(check(tcp("1.1.1.1", "7.7.7.7", 6000, 80)), 1);
  IpTrafficEntry* a = netfilter_find_ip(addr("1.1.1.1"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->record_node, nullptr);
  const PortTrafficRecord* r = a->record_node->record;
  EXPECT_EQ(r->top_ports[0], 5000);
  // The record's total follows the address's total.
  EXPECT_EQ(r->total, a->total);
}

TEST_F(NetFilterTest, ZeroPortSlotsDropEveryPacketOfAnAddressWithARecord) {
  configure("enable=true\nSTARTFILTERIPCOUNT=2\nMAXFILTERPORTCOUNT=0\n");
  // Two known addresses, not more than 2: the packet is kept.
  EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 1, 2)), 1);
  // With no port slots, every packet from an address that has a record is dropped once filtering
  // is on.
  EXPECT_EQ(check(tcp("3.3.3.3", "4.4.4.4", 1, 2)), 0);  // the third address makes the count 3
  EXPECT_EQ(check(tcp("1.1.1.1", "9.9.9.9", 7, 8)), 0);
}

// The record list holds 2 records. A start count of 100 keeps any drops from happening, so only
// record handling is tested.
TEST_F(NetFilterTest, RecordPassesToABusierAddressAndIsCleared) {
  configure("enable=true\nMAXFILTERIPCOUNT=2\nSTARTFILTERIPCOUNT=100\n");
  check(tcp("1.1.1.1", "2.2.2.2", 1000, 1001, 100));  // both get records
  check(tcp("1.1.1.1", "2.2.2.2", 1000, 1001, 100));
  IpTrafficEntry* a = netfilter_find_ip(addr("1.1.1.1"));
  IpTrafficEntry* b = netfilter_find_ip(addr("2.2.2.2"));
  check(tcp("3.3.3.3", "1.1.1.1", 3000, 1000, 150));  // 3.3.3.3: total 150, no record (list full)
  IpTrafficEntry* c = netfilter_find_ip(addr("3.3.3.3"));
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->record_node, nullptr);
  EXPECT_NE(b->record_node, nullptr);
  EXPECT_EQ(c->record_node, nullptr);
  EXPECT_EQ(g_ip_stats_list.head()->record->owner, a);  // 350 before 200
  EXPECT_EQ(c->total, 150u);
  // 150 + 100 = 250 > 200 (the tail, 2.2.2.2): the record passes to 3.3.3.3, cleared.
  check(tcp("3.3.3.3", "8.8.8.8", 3001, 1, 100));
  EXPECT_EQ(b->record_node, nullptr);
  ASSERT_NE(c->record_node, nullptr);
  const PortTrafficRecord* r = c->record_node->record;
  EXPECT_EQ(r->owner, c);
  // The record's total is taken from its new owner: 150 + 100 = 250.
  EXPECT_EQ(r->total, 250u);
  EXPECT_EQ(r->port_bytes[1001], 0u);  // 2.2.2.2's counter is gone
  EXPECT_EQ(r->port_bytes[3001], 100u);
  EXPECT_EQ(r->top_ports[0], 3001);
  // The list stays full at 2 entries, ordered 350 then 250.
  EXPECT_EQ(g_ip_stats_list.count(), 2u);
  EXPECT_EQ(g_ip_stats_list.head()->record->owner, a);
  EXPECT_EQ(g_ip_stats_list.tail()->record->owner, c);
}

TEST_F(NetFilterTest, HighestPortAndExtremeAddresses) {
  configure("enable=true\nSTARTFILTERIPCOUNT=100\n");
  check(tcp("0.0.0.0", "255.255.255.255", 65535, 1));
  check(tcp("0.0.0.0", "255.255.255.255", 65535, 1));
  IpTrafficEntry* zero = netfilter_find_ip(addr("0.0.0.0"));
  IpTrafficEntry* ones = netfilter_find_ip(addr("255.255.255.255"));
  ASSERT_NE(zero, nullptr);
  ASSERT_NE(ones, nullptr);
  // The all-zeros and all-ones addresses are separate entries; a zero address does not mark an
  // empty slot.
  EXPECT_NE(zero, ones);
  EXPECT_EQ(netfilter_known_ip_count(), 2u);
  const PortTrafficRecord* r = zero->record_node->record;
  EXPECT_EQ(r->port_bytes[65535], 100u);  // the first packet counts no port
  EXPECT_EQ(r->total, 200u);
  // Port 65535 fits the per-port counters. Only the second packet's 100 bytes are counted on it.
  EXPECT_EQ(r->top_ports[0], 65535);
}

// The address table holds one entry, and with no port slots any address that has a record is
// dropped.
TEST_F(NetFilterTest, TableLimitLetsNewAddressesPass) {
  configure("enable=true\nMAXSAVEIPCOUNT=1\nSTARTFILTERIPCOUNT=0\nMAXFILTERPORTCOUNT=0\n");
  EXPECT_EQ(check(tcp("1.1.1.1", "2.2.2.2", 1, 2)), 0);  // one known, more than 0: dropped at the source
  EXPECT_EQ(check(tcp("3.3.3.3", "4.4.4.4", 1, 2)), 1);  // the table is full: no decision
  EXPECT_EQ(netfilter_known_ip_count(), 1u);
  EXPECT_EQ(netfilter_find_ip(addr("3.3.3.3")), nullptr);
}

// Random traffic keeps the list ordered and every record's owner pointing back.
TEST_F(NetFilterTest, ListStaysOrdered) {
  // A fixed seed makes the run repeatable. 45 addresses compete for 8 records, which forces many
  // handovers between addresses.
  configure("enable=true\nMAXFILTERIPCOUNT=8\nSTARTFILTERIPCOUNT=5\nMAXFILTERPORTCOUNT=4\n");
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string s = "10.0.0." + std::to_string(rng() % 40), d = "10.0.1." + std::to_string(rng() % 5);
    check(tcp(s.c_str(), d.c_str(), static_cast<uint16_t>(rng() % 12), static_cast<uint16_t>(rng() % 3),
              60 + rng() % 1400));
  }
  uint32_t n = 0;
  // For each node, the check confirms the owner points back to it, the totals agree, and the
  // totals do not rise along the list.
  for (IpStatsNode* node = g_ip_stats_list.head(); node; node = node->next, ++n) {
    EXPECT_EQ(node->record->owner->record_node, node);
    EXPECT_EQ(node->record->total, node->record->owner->total);
    if (node->next) {
      EXPECT_GE(node->record->total, node->next->record->total);
    }
  }
  EXPECT_EQ(n, g_ip_stats_list.count());
  // More than 8 addresses saw traffic, so the list ends at its limit of 8.
  EXPECT_EQ(n, 8u);
}

}  // namespace
