// The adapter table: the texts of each detail, the table's limit, the manufacturer hook, and the real
// details of a veth pair in a namespace the test makes.
#include <cstring>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include "engine/capture/adapter_table.h"
#include "tests/support/netns.h"

using testsupport::NetnsVeth;

namespace {

// Fixture for every test here; g_adapter_table is global, so SetUp and TearDown empty it to give
// each test a table with no records, and TearDown also removes any manufacturer lookup so a lambda
// installed by one test cannot change the MAC texts of the next.
class AdapterTableTest : public ::testing::Test {
 protected:
  void SetUp() override { g_adapter_table.count = 0; }
  void TearDown() override {
    g_adapter_table.count = 0;
    set_manufacturer_lookup(nullptr);
  }
};

// Searches only the first count records by exact device name and returns a pointer into the global
// table, or nullptr when no record matches; the pointer stays meaningful only until the table is
// refilled or the fixture resets it.
const AdapterRecord* find_adapter(const char* device) {
  for (int32_t i = 0; i < g_adapter_table.count; ++i)
    if (std::strcmp(g_adapter_table.records[i].device_name, device) == 0) return &g_adapter_table.records[i];
  return nullptr;
}

// The unit steps at 1000: 999 reads "999Bits/秒", 1000 reads "1K/秒", 999999 stays "999K/秒", and
// 1000000 reads "1M/秒". Larger rates stay in M, so 10 Gbit/s reads "10000M/秒"; those cases also
// need the 64-bit value.
TEST_F(AdapterTableTest, SpeedTexts) {
  struct Case {
    uint64_t bps;
    const char* text;
  };
  const Case cases[] = {
      {uint64_t{1000000} * 100, "100M/秒"},  // the driver's 1000000 units of 100 bit/s
      {uint64_t{100} * 100, "10K/秒"},
      {uint64_t{5} * 100, "500Bits/秒"},
      {999, "999Bits/秒"},
      {1000, "1K/秒"},
      {999999, "999K/秒"},
      {1000000, "1M/秒"},
      {uint64_t{10000} * 1000000, "10000M/秒"},   // 10 Gbit/s: past 32 bits
      {uint64_t{400000} * 1000000, "400000M/秒"},
  };
  // Streaming the rate names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(format_speed_text(c.bps), c.text) << c.bps;
}

// The connection state has three values: true, false, and nullopt, which gives the unknown text.
TEST_F(AdapterTableTest, StateTexts) {
  EXPECT_EQ(format_state_text(true), "已连接");
  EXPECT_EQ(format_state_text(false), "未连接");
  EXPECT_EQ(format_state_text(std::nullopt), "未知");
}

// A default AdapterDetails sets nothing: every display text becomes "未知" and link_bps stays 0, but
// the bare address current_mac_address stays empty and current_known stays false, so readers of
// that field must treat "" as absent.
TEST_F(AdapterTableTest, EveryMissingDetailIsUnknown) {
  AdapterRecord record{};
  format_adapter_record(&record, AdapterDetails{});
  EXPECT_EQ(record.link_bps, 0u);
  for (const char* text : {record.speed_text, record.state_text, record.permanent_mac, record.current_mac,
                           record.tx_buffer_space, record.rx_buffer_space, record.tx_block_size, record.rx_block_size,
                           record.max_total_size}) {
    EXPECT_STREQ(text, "未知");
  }
  EXPECT_STREQ(record.current_mac_address, "");
  EXPECT_FALSE(record.current_known);
}

// Only the fields set here are filled: 1514 * 256 = 387584 is written in plain decimal,
// rx_buffer_space was never set and stays unknown, and both MAC fields use upper-case hex joined
// by colons.
TEST_F(AdapterTableTest, KnownDetailsAreFormatted) {
  AdapterDetails details;
  details.link_bps = uint64_t{10000} * 1000000;
  details.connected = true;
  details.current_address = std::array<uint8_t, 6>{0x00, 0x0c, 0x29, 0x12, 0x34, 0x56};
  details.permanent_address = std::array<uint8_t, 6>{0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x03};
  details.max_total_size = 1514;
  details.tx_block_size = 1514;
  details.rx_block_size = 1514;
  details.tx_buffer_space = 1514 * 256;
  AdapterRecord record{};
  format_adapter_record(&record, details);
  EXPECT_EQ(record.link_bps, uint64_t{10000000000});
  EXPECT_STREQ(record.speed_text, "10000M/秒");
  EXPECT_STREQ(record.state_text, "已连接");
  EXPECT_STREQ(record.current_mac, "00:0C:29:12:34:56");
  EXPECT_STREQ(record.current_mac_address, "00:0C:29:12:34:56");
  EXPECT_STREQ(record.permanent_mac, "AA:BB:CC:01:02:03");
  EXPECT_STREQ(record.max_total_size, "1514");
  EXPECT_STREQ(record.tx_buffer_space, "387584");
  EXPECT_STREQ(record.rx_buffer_space, "未知");
}

// format_mac_text adds " (name)" only when a lookup is installed and returns a non-empty name;
// otherwise it gives the bare address.
TEST_F(AdapterTableTest, ManufacturerNamesComeFromTheInstalledLookup) {
  const uint8_t known[6] = {0x00, 0x0c, 0x29, 0x12, 0x34, 0x56};
  const uint8_t unknown[6] = {0x02, 0x51, 0x56, 0x00, 0x00, 0x01};
  EXPECT_EQ(format_mac_text(known), "00:0C:29:12:34:56");
  set_manufacturer_lookup([](const uint8_t a[6]) -> std::string {
    return a[0] == 0x00 && a[1] == 0x0c && a[2] == 0x29 ? "VMware" : "";
  });
  EXPECT_EQ(format_mac_text(known), "00:0C:29:12:34:56 (VMware)");
  EXPECT_EQ(format_mac_text(unknown), "02:51:56:00:00:01");

  // A table filled before the library was ready gets the names when it is refreshed; the bare address
  // (the default group's name) stays as it was.
  set_manufacturer_lookup(nullptr);
  // This record is filled while no lookup is installed. The later refresh rewrites only
  // current_mac from the stored address. permanent_mac stays unknown because it was never given,
  // and the bare current_mac_address stays unchanged.
  AdapterDetails details;
  details.current_address = std::array<uint8_t, 6>{0x00, 0x0c, 0x29, 0x12, 0x34, 0x56};
  format_adapter_record(&g_adapter_table.records[0], details);
  // The record sits inside the table only once count covers it.
  g_adapter_table.count = 1;
  EXPECT_STREQ(g_adapter_table.records[0].current_mac, "00:0C:29:12:34:56");
  set_manufacturer_lookup([](const uint8_t*) -> std::string { return "VMware"; });
  refresh_adapter_mac_texts();
  EXPECT_STREQ(g_adapter_table.records[0].current_mac, "00:0C:29:12:34:56 (VMware)");
  EXPECT_STREQ(g_adapter_table.records[0].permanent_mac, "未知");
  EXPECT_STREQ(g_adapter_table.records[0].current_mac_address, "00:0C:29:12:34:56");
}

// From 130 devices the table keeps kMaxAdapters in their order, with qvfake127 last. A second
// collection of the same list leaves count at the limit.
TEST_F(AdapterTableTest, AHundredAndTwentyNinthDeviceIsNotEntered) {
  std::vector<InterfaceInfo> devices;
  for (int i = 0; i < 130; ++i) devices.push_back({"qvfake" + std::to_string(i), "Fake " + std::to_string(i), false});
  collect_adapters_from(devices);
  ASSERT_EQ(g_adapter_table.count, kMaxAdapters);
  EXPECT_STREQ(g_adapter_table.records[127].device_name, "qvfake127");
  EXPECT_STREQ(g_adapter_table.records[127].description, "Fake 127");
  EXPECT_STREQ(g_adapter_table.records[127].speed_text, "未知");
  collect_adapters_from(devices);
  EXPECT_EQ(g_adapter_table.count, kMaxAdapters);
}

// A 300-character name and description are each cut to 255 characters in their fields.
TEST_F(AdapterTableTest, LongNamesAreCut) {
  std::vector<InterfaceInfo> devices = {{std::string(300, 'n'), std::string(300, 'd'), false}};
  collect_adapters_from(devices);
  ASSERT_EQ(g_adapter_table.count, 1);
  EXPECT_EQ(std::strlen(g_adapter_table.records[0].device_name), 255u);
  EXPECT_EQ(std::strlen(g_adapter_table.records[0].description), 255u);
  EXPECT_STREQ(g_adapter_table.records[0].state_text, "未知");
}

TEST_F(AdapterTableTest, AVethPairInANamespace) {
  // Building a namespace needs root, so the test skips without it or when one cannot be made.
  if (!testsupport::running_as_root()) GTEST_SKIP() << "making a namespace needs root";
  NetnsVeth netns;
  if (!netns.ok()) GTEST_SKIP() << "a network namespace cannot be made here";
  ASSERT_TRUE(netns.enter());
  EXPECT_EQ(enumerate_adapters(), 0);
  const AdapterRecord* capture = find_adapter(NetnsVeth::kCaptureSide);
  const AdapterRecord* peer = find_adapter(NetnsVeth::kPeerSide);
  const AdapterRecord* loopback = find_adapter("lo");
  // Leaving before the ASSERTs keeps a failed assertion from ending the test inside the namespace.
  // The found pointers still point at the filled global table.
  netns.leave();
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(peer, nullptr);
  EXPECT_STREQ(capture->description, NetnsVeth::kCaptureSide);  // no description from libpcap: the name
  EXPECT_STREQ(capture->current_mac, "02:51:56:00:00:01");
  EXPECT_STREQ(capture->current_mac_address, "02:51:56:00:00:01");
  EXPECT_STREQ(peer->current_mac, "02:51:56:00:00:02");
  EXPECT_EQ(capture->link_bps, uint64_t{10000000000});
  EXPECT_STREQ(capture->speed_text, "10000M/秒");
  EXPECT_STREQ(capture->state_text, "已连接");
  EXPECT_STREQ(capture->max_total_size, "1514");
  EXPECT_STREQ(capture->tx_block_size, "1514");
  EXPECT_STREQ(capture->permanent_mac, "未知");  // a veth has no burnt-in address
  // "lo" may be missing from the table. When present, it has no hardware address, so its display
  // text is unknown and its bare address is empty.
  if (loopback) {
    EXPECT_STREQ(loopback->current_mac, "未知");
    EXPECT_STREQ(loopback->current_mac_address, "");
  }

  // The peer going down takes the carrier away.
  ASSERT_EQ(testsupport::run_program({"ip", "-n", netns.name(), "link", "set", NetnsVeth::kPeerSide, "down"}), 0);
  // The namespace is entered again to read details after the peer went down. A device that does
  // not exist gives empty optionals rather than an error.
  ASSERT_TRUE(netns.enter());
  AdapterDetails details = query_adapter_details(NetnsVeth::kCaptureSide);
  AdapterDetails missing = query_adapter_details("qvnothere");
  netns.leave();
  ASSERT_TRUE(details.connected.has_value());
  EXPECT_FALSE(*details.connected);
  EXPECT_FALSE(missing.connected.has_value());
  EXPECT_FALSE(missing.current_address.has_value());
}

// Devices whose frames are not Ethernet are no adapters: the analysis would read their bytes wrongly.
TEST_F(AdapterTableTest, DevicesThatCarryNoEthernetAreLeftOut) {
  // The test first proves that libpcap itself offers "any", so its absence from the listed set
  // below shows that it was filtered out and was not simply missing on this host.
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_if_t* devices = nullptr;
  ASSERT_EQ(pcap_findalldevs(&devices, errbuf), 0) << errbuf;
  std::set<std::string> offered;
  for (pcap_if_t* d = devices; d; d = d->next) offered.insert(d->name);
  pcap_freealldevs(devices);
  ASSERT_TRUE(offered.count("any")) << "libpcap offers the any device";

  int error = -1;
  std::set<std::string> listed;
  for (const InterfaceInfo& info : list_capture_interfaces(&error, nullptr)) listed.insert(info.name);
  EXPECT_TRUE(listed.count("lo"));
  for (const char* name : {"any", "nflog", "nfqueue", "dbus-system", "dbus-session", "bluetooth-monitor"})
    EXPECT_FALSE(listed.count(name)) << name;
  // Each name that list_capture_interfaces returns must also pass is_ethernet_device.
  for (const std::string& name : listed) EXPECT_TRUE(is_ethernet_device(name.c_str())) << name;
  EXPECT_FALSE(is_ethernet_device("any"));
  EXPECT_FALSE(is_ethernet_device("nflog"));
}

}  // namespace
