// The per-packet intake: both roads, the packet ring and its numbering, the counters and the
// [PERFORMANCE] switches, and the file record builder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"

using testsupport::Bytes;
using testsupport::DnsBuilder;
using testsupport::FrameBuilder;

namespace {

// What the intake handed to the rest of the engine.
struct Calls {
  // Captured length of each packet handed to the save call, in order.
  std::vector<uint32_t> saved;  // captured lengths
  int netfilter_asked = 0;
  // Returned by the net data filter call: 0 drops the packet, 1 keeps it.
  int netfilter_answer = 1;
  std::vector<std::string> blacklist_light;  // "src>dst"
  std::vector<std::string> dns_names;
  std::vector<std::string> trojan;  // leaf names
  // Pointers into the ring's slots, compared with slot addresses.
  std::vector<const PacketRecord*> analyzed;
  std::vector<uint32_t> analyzed_numbers;
};
// The lambdas in kRecording capture nothing, so they reach the fixture's Calls through this
// pointer, which is set in SetUp and cleared in TearDown.
Calls* g_calls = nullptr;

// In member order these record the save, net data filter, blacklist, DNS name, trojan and analysis
// calls.
const IntakeCalls kRecording = {
    [](const CaptureHeader* h, const uint8_t*) { g_calls->saved.push_back(h->captured_length); },
    [](const uint8_t*, uint32_t) { ++g_calls->netfilter_asked; return g_calls->netfilter_answer; },
    [](const PacketRecord* r, uint32_t) {
      g_calls->blacklist_light.push_back(std::string(r->src_addr) + ">" + r->dst_addr);
    },
    [](const PacketRecord*, const char* name, uint32_t) { g_calls->dns_names.push_back(name); },
    [](const PacketRecord* r) { g_calls->trojan.push_back(r->leaf_name); },
    [](const PacketRecord* r) {
      g_calls->analyzed.push_back(r);
      g_calls->analyzed_numbers.push_back(r->number);
    },
};

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = std::make_unique<testsupport::ScopedInstallDir>(dir_);
    // The port names are loaded from these files, so they must be written before load_port_names.
    dir_.write("bin/conf/tcp.cfg", "FTP|21\nHTTP|80\n");
    dir_.write("bin/conf/udp.cfg", "DOMAIN|53\n");
    load_port_names();
    load_performance_settings();
    // The global project and intake calls are swapped for the fixture's own and put back in
    // TearDown.
    saved_project_ = g_project;
    project_ = create_project();
    g_project = project_;
    saved_calls_ = g_intake_calls;
    g_intake_calls = kRecording;
    g_calls = &calls_;
    // With no capture filter in force, the net data filter is asked about each packet on the full
    // road.
    g_filter_in_force = false;
    ASSERT_TRUE(allocate_packet_ring(1000));
    // Clears the numbering and counters another test may have left, so packet numbers start at 1.
    reset_packet_ring_and_counters();
  }
  // Undoes SetUp. g_performance goes back to defaults because a test may have loaded a different
  // system.cfg.
  void TearDown() override {
    free_packet_ring();
    reset_packet_ring_and_counters();
    g_intake_calls = saved_calls_;
    g_calls = nullptr;
    g_project = saved_project_;
    delete project_;
    g_performance = PerformanceSettings{};
    install_.reset();
  }

  void set_method(int method, bool save, bool realtime = true) {
    project_->analysis_method = method;
    project_->save_packets = save ? 1 : 0;
    project_->realtime_analysis = realtime ? 1 : 0;
  }

  void feed(const Bytes& frame, uint32_t wire_length = 0, uint32_t ts_sec = 1700000000) {
    // A wire length of 0 means the wire length equals the frame size.
    CaptureHeader h{ts_sec, 123456, uint32_t(frame.size()), wire_length ? wire_length : uint32_t(frame.size())};
    Bytes copy(frame);  // exact size: a read past the end is caught by ASan
    // The first argument is passed as nullptr.
    handle_captured_packet(nullptr, &h, copy.data());
  }

  void write_system_cfg(const std::string& text) {
    dir_.write("bin/conf/system.cfg", text);
    // The settings are reloaded at once, so each write replaces whatever an earlier case loaded.
    load_performance_settings();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedInstallDir> install_;
  ProjectInfo* saved_project_ = nullptr;
  ProjectInfo* project_ = nullptr;
  IntakeCalls saved_calls_{};
  Calls calls_;
};

Bytes tcp_frame(uint16_t sport, uint16_t dport, size_t size = 0) {
  // Unpadded, this frame is 54 bytes: 14 Ethernet, 20 IPv4 and 20 TCP.
  return FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "10.0.0.2", 6).tcp(sport, dport).pad_to(size).build();
}

Bytes dns_query_payload(const std::string& name) { return DnsBuilder(false).question(name).build(); }

// ---- Full road ----

TEST_F(IntakeTest, FullRoadNumbersRingRecordsConsecutivelyAndSkipsShortFrames) {
  set_method(kMethodRealtimeSave, true);
  feed(tcp_frame(1025, 21), 100);
  // Ten bytes cannot hold an Ethernet header.
  feed(Bytes(10, 0xAB));  // saved, not counted
  feed(FrameBuilder().ethernet(0x0806).pad_to(60).build());
  feed(tcp_frame(40000, 40001));

  // The save call sees every frame in feed order, the short one included.
  EXPECT_EQ(calls_.saved, (std::vector<uint32_t>{54, 10, 60, 54}));
  EXPECT_EQ(g_packet_count.load(), 3u);
  // Captured total is 54 + 60 + 54 = 168; the wire total uses the 100 passed for the first frame,
  // 100 + 60 + 54 = 214.
  EXPECT_EQ(g_captured_bytes.load(), 54u + 60 + 54);
  EXPECT_EQ(g_wire_bytes.load(), 100u + 60 + 54);
  ASSERT_EQ(g_packet_ring.fill_count, 3);
  EXPECT_EQ(g_packet_ring.write_position, 3);
  // The skipped short frame takes no number, so the three counted frames are numbered 1, 2, 3 and
  // analysed straight from their ring slots.
  EXPECT_EQ(calls_.analyzed_numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(calls_.analyzed[0], &g_packet_ring.slots[0]);

  const PacketRecord& first = g_packet_ring.slots[0];
  EXPECT_EQ(first.number, 1u);
  EXPECT_STREQ(first.protocol, "FTP");
  EXPECT_STREQ(first.leaf_name, "FTP");
  // The path key joins the names of the layers the frame passed through.
  EXPECT_STREQ(first.path_key, "EthernetIPTCPFTP");
  EXPECT_STREQ(first.src_addr, "10.0.0.1");
  EXPECT_EQ(first.ts_sec, 1700000000u);
  EXPECT_EQ(first.ts_frac, 123456u);
  EXPECT_EQ(first.captured_length, 54u);
  EXPECT_EQ(first.wire_length, 100u);
  EXPECT_EQ(first.stored_length, 54);
  EXPECT_EQ(first.encapsulation, 0);
  EXPECT_EQ(std::memcmp(first.data, tcp_frame(1025, 21).data(), 54), 0);
  // The stored bytes are followed by a 0 byte in the record.
  EXPECT_EQ(first.data[54], 0);

  const PacketRecord& arp = g_packet_ring.slots[1];
  EXPECT_STREQ(arp.protocol, "ARP/RARP");
  // For ARP the address field holds the MAC text.
  EXPECT_STREQ(arp.src_addr, arp.src_mac);
  // Ports 40000 and 40001 have no name in tcp.cfg, so the TCP fallback name is given.
  EXPECT_STREQ(g_packet_ring.slots[2].protocol, "TCP其他");
}

TEST_F(IntakeTest, RealtimeAnalysisOffSavesWithoutCounting) {
  set_method(kMethodRealtimeSave, true, false);
  feed(tcp_frame(1025, 21));
  feed(tcp_frame(1025, 80));
  EXPECT_EQ(calls_.saved.size(), 2u);
  // With realtime analysis off, packets are still saved but nothing is counted or put in the ring.
  EXPECT_EQ(g_packet_count.load(), 0u);
  EXPECT_EQ(g_wire_bytes.load(), 0u);
  EXPECT_EQ(g_packet_ring.fill_count, 0);
  EXPECT_TRUE(calls_.analyzed.empty());
}

TEST_F(IntakeTest, NetDataFilterDecidesOnlyWithoutACaptureFilter) {
  struct Case {
    const char* name;
    bool filter_in_force;
    int netfilter_answer;
    std::string system_cfg;
    int expected_asked;
    size_t expected_saved;
    uint32_t expected_ring;
  };
  const std::vector<Case> cases = {
      {"dropped, not force-saved", false, 0, "", 1, 0, 0},
      {"dropped, force-saved", false, 0, "[PERFORMANCE]\nForceSaveAllPacket=TRUE\n", 1, 1, 0},
      {"kept by the net data filter", false, 1, "", 1, 0, 1},
      {"capture filter in force: filter not asked", true, 0, "", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_packet_ring_and_counters();
    calls_ = Calls{};
    calls_.netfilter_answer = c.netfilter_answer;
    g_filter_in_force = c.filter_in_force;
    // An empty system.cfg loads the default switches, so force-save is off unless a case sets it.
    write_system_cfg(c.system_cfg);
    set_method(kMethodRealtimeNoSave, false);
    // A 70-byte frame whose wire length is 300.
    feed(tcp_frame(1025, 80, 70), 300);
    EXPECT_EQ(calls_.netfilter_asked, c.expected_asked);
    EXPECT_EQ(calls_.saved.size(), c.expected_saved);
    EXPECT_EQ(uint32_t(g_packet_ring.fill_count), c.expected_ring);
    // Counted either way: a dropped packet by its wire length in both totals.
    EXPECT_EQ(g_packet_count.load(), 1u);
    EXPECT_EQ(g_wire_bytes.load(), 300u);
    // A dropped packet adds its wire length to both totals (300 and 300); a kept one adds 70
    // captured and 300 wire.
    EXPECT_EQ(g_captured_bytes.load(), c.expected_ring ? 70u : 300u);
  }
}

TEST_F(IntakeTest, UnnamedPortDropRunsTheTrojanCheckAndKeepsTheRecordOut) {
  struct Case {
    const char* name;
    std::string system_cfg;
    Bytes frame;
    bool dropped;
    bool trojan_checked;
  };
  const Bytes tcp_unnamed = tcp_frame(40000, 40001);
  const Bytes udp_unnamed = FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(40000, 40001).build();
  const std::vector<Case> cases = {
      {"TCP switch, unnamed TCP", "[PERFORMANCE]\nForceDropTCPUnknowPortPacket=true\n", tcp_unnamed, true, true},
      {"TCP switch, named TCP", "[PERFORMANCE]\nForceDropTCPUnknowPortPacket=true\n", tcp_frame(1025, 80), false, false},
      {"TCP switch, unnamed UDP", "[PERFORMANCE]\nForceDropTCPUnknowPortPacket=true\n", udp_unnamed, false, false},
      {"UDP switch, unnamed UDP", "[PERFORMANCE]\nForceDropUDPUnknowPortPacket=True\n", udp_unnamed, true, true},
      {"TCP switch, trojan check off", "[PERFORMANCE]\nForceDropTCPUnknowPortPacket=true\nAnalyzeMuma=false\n",
       tcp_unnamed, true, false},
      {"no switch", "", tcp_unnamed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_packet_ring_and_counters();
    calls_ = Calls{};
    write_system_cfg(c.system_cfg);
    set_method(kMethodRealtimeSave, true);
    feed(c.frame);
    EXPECT_EQ(calls_.saved.size(), 1u);  // saved before the drop
    // A dropped packet is neither counted nor put in the ring, but the trojan check still sees it
    // unless AnalyzeMuma is off.
    EXPECT_EQ(g_packet_count.load(), c.dropped ? 0u : 1u);
    EXPECT_EQ(g_packet_ring.fill_count, c.dropped ? 0 : 1);
    EXPECT_EQ(calls_.trojan.size(), c.trojan_checked ? 1u : 0u);
    if (c.trojan_checked) {
      // The trojan check receives the fallback leaf name of the unnamed protocol.
      EXPECT_TRUE(calls_.trojan[0] == "TCP其他" || calls_.trojan[0] == "UDP其他");
    }
  }
}

TEST_F(IntakeTest, LengthsAreClampedOnTheFull32BitCapturedLength) {
  set_method(kMethodRealtimeNoSave, false);
  struct Case {
    size_t size;
    uint16_t stored;
  };
  // 65536 and 65537 do not fit in the 16-bit stored length; cut to 16 bits they would become 0 and
  // 1. Each gives 2048, so the limit is tested against the full 32-bit length.
  for (Case c : {Case{3000, 2048}, Case{65536, 2048}, Case{65537, 2048}, Case{2048, 2048}, Case{2049, 2048}}) {
    SCOPED_TRACE(c.size);
    reset_packet_ring_and_counters();
    Bytes frame = tcp_frame(1025, 21, c.size);
    frame.back() = 0x5A;
    feed(frame, uint32_t(c.size) + 4);
    ASSERT_EQ(g_packet_ring.fill_count, 1);
    const PacketRecord& r = g_packet_ring.slots[0];
    EXPECT_EQ(r.stored_length, c.stored);
    // The record keeps the full captured length even though only 2048 bytes are stored.
    EXPECT_EQ(r.captured_length, c.size);
    EXPECT_STREQ(r.protocol, "FTP");
    EXPECT_EQ(g_captured_bytes.load(), c.size);
    EXPECT_EQ(g_wire_bytes.load(), c.size + 4);
  }
}

// ---- Ring ----

TEST_F(IntakeTest, RingWrapsAndKeepsTheNewestRecords) {
  set_method(kMethodRealtimeNoSave, false);
  // Each packet gets source port 1000 + i, so a slot's port tells which feed wrote it.
  for (int i = 0; i < 1500; ++i) feed(tcp_frame(uint16_t(1000 + i), 80));
  EXPECT_EQ(g_packet_ring.fill_count, 1000);
  // Packets 1001 to 1500 overwrite slots 0 to 499, so writing resumes at 500 and slot 500 still
  // holds packet 501.
  EXPECT_EQ(g_packet_ring.write_position, 500);
  EXPECT_EQ(g_packet_ring.slots[0].number, 1001u);
  // Packet 1001 came from i = 1000, so its port is 2000.
  EXPECT_EQ(g_packet_ring.slots[0].src_port, 1000 + 1000);
  EXPECT_EQ(g_packet_ring.slots[499].number, 1500u);
  EXPECT_EQ(g_packet_ring.slots[500].number, 501u);
  EXPECT_EQ(g_packet_count.load(), 1500u);
}

TEST(PacketRing, CapacityIsLimitedAndRingWithoutSlotsStillCounts) {
  ASSERT_TRUE(allocate_packet_ring(10));
  // Asking for 10 slots gives a capacity of 1000.
  EXPECT_EQ(g_packet_ring.capacity, 1000);
  free_packet_ring();
  reset_packet_ring_and_counters();
  PacketRecord record{};
  // With the ring freed there is no slot to return, yet the packet is still counted.
  EXPECT_EQ(insert_into_ring(record), nullptr);
  EXPECT_EQ(g_packet_count.load(), 1u);
  reset_packet_ring_and_counters();
}

TEST_F(IntakeTest, ReaderCopiesUnderTheRingLockWhileTheWriterInserts) {
  set_method(kMethodRealtimeNoSave, false);
  // A no-op analysis keeps this test on the ring and counters alone.
  g_intake_calls.analyze_packet = [](const PacketRecord*) {};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The record is copied to the heap, not the reader's stack.
    auto copy = std::make_unique<PacketRecord>();
    uint64_t last_total = 0;
    while (!done.load()) {
      std::lock_guard<std::mutex> guard(g_packet_ring.lock);
      // Copying every 97th slot while holding the ring lock lets a race detector catch any slot
      // the writer changes outside the lock.
      for (int i = 0; i < g_packet_ring.fill_count; i += 97) *copy = g_packet_ring.slots[i];
      uint64_t total = g_wire_bytes.load();
      // Totals read under the lock never go backwards.
      EXPECT_GE(total, last_total);
      last_total = total;
    }
  });
  const Bytes frame = tcp_frame(1025, 80);
  for (int i = 0; i < 5000; ++i) feed(frame);
  done = true;
  reader.join();
  EXPECT_EQ(g_packet_count.load(), 5000u);
}

// ---- High-speed road ----

TEST_F(IntakeTest, HighSpeedRoadCountsEverythingAndExaminesOnlyIPv4TcpAndUdp) {
  set_method(kMethodFastDomainIpSave, true);
  // An ARP frame, an IPv6 frame, a 10-byte frame and an IPv4 TCP frame: all four are counted.
  feed(FrameBuilder().ethernet(0x0806).pad_to(60).build(), 64);
  feed(FrameBuilder().ethernet(0x86DD).ipv6("::1", "::2", 6).tcp(1, 80).build());
  feed(Bytes(10, 0));
  feed(tcp_frame(1025, 80), 200);
  EXPECT_EQ(g_packet_count.load(), 4u);
  // The high-speed road adds the wire length to both totals, so the ARP frame adds 64 to the
  // captured total, not its 60 bytes; the IPv6 frame is 14 + 40 + 20 = 74.
  EXPECT_EQ(g_captured_bytes.load(), 64u + 74 + 10 + 200);
  EXPECT_EQ(g_wire_bytes.load(), 64u + 74 + 10 + 200);
  // Only the IPv4 TCP frame gets the blacklist check and the save; nothing enters the ring or
  // reaches analysis.
  EXPECT_EQ(calls_.blacklist_light, (std::vector<std::string>{"10.0.0.1>10.0.0.2"}));
  EXPECT_EQ(calls_.saved, (std::vector<uint32_t>{54}));
  EXPECT_EQ(g_packet_ring.fill_count, 0);
  EXPECT_TRUE(calls_.analyzed.empty());
}

TEST_F(IntakeTest, HighSpeedDnsQueryCheckReadsThePayloadWhereItReallyIs) {
  const Bytes query = dns_query_payload("www.example.com");
  struct Case {
    const char* name;
    int method;
    Bytes frame;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"untagged", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).raw(query).build(), {"www.example.com"}},
      {"802.1Q tag", kMethodFastDomainIpNoSave,
       FrameBuilder().ethernet(0x8100).vlan(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).raw(query).build(), {"www.example.com"}},
      {"two tags", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).raw(query).build(), {"www.example.com"}},
      {"PPPoE", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x8864).pppoe(0x0021).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).raw(query).build(), {"www.example.com"}},
      {"IP options", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17, 0, 8).udp(5353, 53).raw(query).build(), {"www.example.com"}},
      {"IP-only method skips the DNS check", kMethodFastIpOnly,
       FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).raw(query).build(), {}},
      {"TCP to port 53 is not examined", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 6).tcp(5353, 53).raw(query).build(), {}},
      {"UDP from port 53 is not examined", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x0800).ipv4("8.8.8.8", "10.0.0.1", 17).udp(53, 5353).raw(query).build(), {}},
      {"header shorter than it claims", kMethodFastDomainIpSave,
       [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).build();
             // Byte 14 is the first IPv4 byte; 0x4F claims a 60-byte header (15 words), more than
             // the frame holds, so no payload is read.
             f[14] = 0x4F; return f; }(), {}},
      {"no payload", kMethodFastDomainIpSave,
       FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "8.8.8.8", 17).udp(5353, 53).build(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = Calls{};
    set_method(c.method, true);
    feed(c.frame);
    // A DNS name is reported only for UDP sent to port 53 with a payload. It is found behind one
    // or two 802.1Q tags, PPPoE or IP options, and not with the IP-only method.
    EXPECT_EQ(calls_.dns_names, c.names);
    // The blacklist check runs once per frame in every case, even when the DNS check is skipped.
    EXPECT_EQ(calls_.blacklist_light.size(), 1u);
  }
}

TEST_F(IntakeTest, HighSpeedRoadSavesOnlyWhenTheProjectSaves) {
  set_method(kMethodFastDomainIpNoSave, false);
  feed(tcp_frame(1025, 80));
  // The method says save, but the project's save flag decides.
  EXPECT_TRUE(calls_.saved.empty());
  set_method(kMethodFastDomainIpNoSave, true);
  feed(tcp_frame(1025, 80));
  EXPECT_EQ(calls_.saved.size(), 1u);
}

// ---- [PERFORMANCE] ----

TEST_F(IntakeTest, PerformanceSwitchesReadFromSystemCfg) {
  struct Case {
    const char* name;
    std::string text;
    PerformanceSettings expected;
  };
  // Builds default settings, then applies one change, so each expected value differs from the
  // defaults only where stated.
  auto with = [](auto change) {
    PerformanceSettings s;
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"missing section: defaults", "[SYSTEM]\nMAXFRAMECOUNT=5000\n", PerformanceSettings{}},
      {"AnalyzeIP FALSE switches the IP tree off", "[PERFORMANCE]\nAnalyzeIP=FALSE\n",
       with([](PerformanceSettings& s) { s.analyze_ip = false; })},
      {"ForceSaveAllPacket yes leaves it off", "[PERFORMANCE]\nForceSaveAllPacket=yes\n", PerformanceSettings{}},
      {"every switch flipped, any case",
       "[performance]\nforcesaveallpacket=True\nForceDropTCPUnknowPortPacket=TRUE\nForceDropUDPUnknowPortPacket=true\n"
       "AnalyzeDomain=false\nAnalyzeIP=False\nAnalyzeMac=FALSE\nAnalyzeProtocol=false\nAnalyzeMuma=fAlSe\n",
       with([](PerformanceSettings& s) {
         // Fields in order: force-save, TCP drop, UDP drop, then domain, IP, MAC, protocol and
         // trojan analysis.
         s = {true, true, true, false, false, false, false, false};
       })},
      {"other values leave the defaults", "[PERFORMANCE]\nAnalyzeMac=no\nAnalyzeMuma=0\nForceDropTCPUnknowPortPacket=1\n",
       PerformanceSettings{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the opposite of the defaults, so a case expecting defaults shows that
    // loading resets every field.
    g_performance = with([](PerformanceSettings& s) { s = {true, true, true, false, false, false, false, false}; });
    write_system_cfg(c.text);
    EXPECT_EQ(g_performance.force_save_all, c.expected.force_save_all);
    EXPECT_EQ(g_performance.force_drop_tcp_unknown_port, c.expected.force_drop_tcp_unknown_port);
    EXPECT_EQ(g_performance.force_drop_udp_unknown_port, c.expected.force_drop_udp_unknown_port);
    EXPECT_EQ(g_performance.analyze_domain, c.expected.analyze_domain);
    EXPECT_EQ(g_performance.analyze_ip, c.expected.analyze_ip);
    EXPECT_EQ(g_performance.analyze_mac, c.expected.analyze_mac);
    EXPECT_EQ(g_performance.analyze_protocol, c.expected.analyze_protocol);
    EXPECT_EQ(g_performance.analyze_muma, c.expected.analyze_muma);
  }
  std::filesystem::remove(dir_.path() / "bin/conf/system.cfg");
  g_performance.analyze_ip = false;
  // Without system.cfg the defaults come back, so analyze_ip turns on again.
  load_performance_settings();
  EXPECT_TRUE(g_performance.analyze_ip);
}

// ---- File records ----

TEST_F(IntakeTest, FileRecordsEnterTheRingWithTheirHeaderAndPseudoHeader) {
  uint8_t pseudo[kPseudoHeaderSize];
  for (int i = 0; i < kPseudoHeaderSize; ++i) pseudo[i] = uint8_t(i);
  Bytes frame = tcp_frame(1025, 21, 70000);
  // The captured length 65537 is larger than 16 bits, and the 70000-byte buffer can hold it.
  CaptureHeader h{1600000000, 999999999, 65537, 70000};
  // The last argument becomes the record's encapsulation.
  EXPECT_TRUE(build_file_record(frame.data(), pseudo, h, 1));
  ASSERT_EQ(g_packet_ring.fill_count, 1);
  const PacketRecord& r = g_packet_ring.slots[0];
  EXPECT_EQ(r.number, 1u);
  EXPECT_EQ(r.ts_sec, 1600000000u);
  EXPECT_EQ(r.ts_frac, 999999999u);
  EXPECT_EQ(r.captured_length, 65537u);
  EXPECT_EQ(r.wire_length, 70000u);
  EXPECT_EQ(r.encapsulation, 1);
  EXPECT_EQ(std::memcmp(r.pseudo_header, pseudo, kPseudoHeaderSize), 0);
  // As on the capture road, only 2048 bytes are stored.
  EXPECT_EQ(r.stored_length, 2048);
  EXPECT_STREQ(r.path_key, "EthernetIPTCPFTP");
  EXPECT_EQ(calls_.analyzed, (std::vector<const PacketRecord*>{&g_packet_ring.slots[0]}));
  EXPECT_EQ(g_captured_bytes.load(), 65537u);
  EXPECT_EQ(g_wire_bytes.load(), 70000u);
  // No capture filter, net data filter, saving or unnamed-port drop for file records.
  EXPECT_EQ(calls_.netfilter_asked, 0);
  EXPECT_TRUE(calls_.saved.empty());

  Bytes short_frame(13, 0);
  CaptureHeader hs{1, 0, 13, 13};
  // A 13-byte frame is shorter than an Ethernet header and is refused without being counted, so
  // the count stays 1.
  EXPECT_FALSE(build_file_record(short_frame.data(), nullptr, hs, 1));
  EXPECT_EQ(g_packet_count.load(), 1u);
}

}  // namespace
