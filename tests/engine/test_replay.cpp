// Capture-file replay: counting, both replays, pcap and pcapng alike, stopping, the replay thread.
#include "engine/capture/replay.h"

#include <gtest/gtest.h>

#include <wiretap/wtap.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "tests/support/frames.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"

using testsupport::Bytes;
using testsupport::DnsBuilder;
using testsupport::FrameBuilder;
using testsupport::PcapFrame;

namespace {

namespace fs = std::filesystem;

// Folder of checked-in capture fixtures, a path provided by the build.
const fs::path kPcaps = QUARVEX_FIXTURE_PCAPS;

// Counters bumped by the recording callbacks. g_calls points at the running test's instance only
// between SetUp and TearDown; a callback run outside that window would dereference null.
struct Calls {
  int analyzed = 0;
  int blacklist_light = 0;
  int dns_names = 0;
};
Calls* g_calls = nullptr;

// Intake callbacks installed in place of the real ones. Three of them tally light blacklist
// checks, DNS names and analysed records through g_calls, the second returns 1 for every frame,
// and the rest do nothing.
const IntakeCalls kRecording = {
    [](const CaptureHeader*, const uint8_t*) {},
    [](const uint8_t*, uint32_t) { return 1; },
    [](const PacketRecord*, uint32_t) { ++g_calls->blacklist_light; },
    [](const PacketRecord*, const char*, uint32_t) { ++g_calls->dns_names; },
    [](const PacketRecord*) {},
    [](const PacketRecord*) { ++g_calls->analyzed; },
};

// A small LAN: every 10th frame an ARP, every 7th a DNS query, every 50th a 10-byte runt, the rest TCP.
struct Lan {
  std::vector<PcapFrame> frames;
  // Frames built with an IPv4 UDP or TCP layer, the ones the light replay checks; ARP frames and
  // runts are left out.
  int tcp_or_udp = 0;
  int runts = 0;
};

// Builds n frames at 100 per second: frame i gets second 1700000000 + i/100 and microsecond
// (i%100)*10000 + 7, so i = 123 yields 1700000001.230007. The runt test comes first so it wins
// overlaps; i = 49 is also a multiple of 7 but becomes a runt. For 1000 frames this gives 20
// runts, 100 ARP frames and 880 TCP or UDP frames.
Lan make_lan(int n) {
  Lan lan;
  for (int i = 0; i < n; ++i) {
    PcapFrame f;
    f.ts_sec = 1700000000 + i / 100;
    f.ts_usec = static_cast<uint32_t>((i % 100) * 10000 + 7);
    if (i % 50 == 49) {
      f.bytes = Bytes(10, 0xAB);
      ++lan.runts;
    } else if (i % 10 == 0) {
      f.bytes = FrameBuilder().ethernet(0x0806).pad_to(60).build();
    } else if (i % 7 == 0) {
      f.bytes = FrameBuilder()
                    .ethernet(0x0800)
                    .ipv4("192.168.1.10", "192.168.1.1", 17)
                    .udp(static_cast<uint16_t>(30000 + i), 53)
                    .raw(DnsBuilder(false).question("host" + std::to_string(i) + ".example.com").build())
                    .build();
      ++lan.tcp_or_udp;
    } else {
      f.bytes = FrameBuilder()
                    .ethernet(0x0800)
                    .ipv4("192.168.1." + std::to_string(2 + i % 50), "10.0.0.1", 6)
                    .tcp(static_cast<uint16_t>(40000 + i % 100), 80)
                    .pad_to(60 + (i % 5) * 300)
                    .build();
      // Only TCP frames get an explicit wire length, the captured size plus 0, 1 or 2. Replays
      // that copy the wire length can then be told from ones that copy the captured size.
      f.wire_length = static_cast<uint32_t>(f.bytes.size()) + (i % 3);
      ++lan.tcp_or_udp;
    }
    lan.frames.push_back(std::move(f));
  }
  return lan;
}

// Appends the low bytes of v in little-endian order: put(out, 0x0A0D0D0A, 4) appends 0A 0D 0D 0A,
// and put(out, 1, 2) appends 01 00.
void put(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Frames a pcapng block: type, total length, body zero-padded to a multiple of 4, then the total
// again. A 30-byte body pads to 32, so total is 12 + 32 = 44.
void block(std::string& out, uint32_t type, const std::string& body) {
  std::string padded = body;
  while (padded.size() % 4) padded.push_back('\0');
  const uint32_t total = static_cast<uint32_t>(12 + padded.size());
  put(out, type, 4);
  put(out, total, 4);
  out += padded;
  put(out, total, 4);
}

// The same frames as a pcapng file (microsecond time stamps), with a systemd journal record (not a
// packet) after the first packet.
void write_pcapng(const fs::path& file, const std::vector<PcapFrame>& frames) {
  std::string out, body;
  // Section header block body: byte-order magic, version 1.0, then an all-ones 64-bit section
  // length meaning the length is not given.
  put(body, 0x1A2B3C4D, 4);
  put(body, 1, 2);
  put(body, 0, 2);
  put(body, 0xFFFFFFFF, 4);
  put(body, 0xFFFFFFFF, 4);
  block(out, 0x0A0D0D0A, body);
  body.clear();
  put(body, 1, 2);  // Ethernet
  put(body, 0, 2);
  put(body, 65535, 4);
  // Interface description block with link type 1 and a 65535-byte snapshot length; every packet
  // block below refers to interface 0, this one.
  block(out, 0x00000001, body);
  bool journal_written = false;
  for (const PcapFrame& f : frames) {
    body.clear();
    // Microseconds since the epoch, split into high and low 32-bit words. For these frames
    // 1700000000 seconds alone is far above 2^32 microseconds, so the high word is never zero.
    const uint64_t ts = uint64_t(f.ts_sec) * 1000000 + f.ts_usec;
    put(body, 0, 4);
    put(body, static_cast<uint32_t>(ts >> 32), 4);
    put(body, static_cast<uint32_t>(ts), 4);
    put(body, static_cast<uint32_t>(f.bytes.size()), 4);
    // A zero wire length stands for the captured size, the same rule the light replay test uses
    // for its byte total.
    put(body, f.wire_length ? f.wire_length : static_cast<uint32_t>(f.bytes.size()), 4);
    body.append(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    // Enhanced packet block. The type-9 journal block follows only the first of them, so a reader
    // must step over a non-packet block between packets.
    block(out, 0x00000006, body);
    if (!journal_written) {
      block(out, 0x00000009, "__REALTIME_TIMESTAMP=1700000000000000\nMESSAGE=replay test\n");
      journal_written = true;
    }
  }
  std::ofstream(file, std::ios::binary) << out;
}

// Copies the first fill_count ring slots so that two replays can be compared after the ring is
// reset between them.
std::vector<PacketRecord> ring_records() {
  std::vector<PacketRecord> out;
  for (int i = 0; i < g_packet_ring.fill_count; ++i) out.push_back(g_packet_ring.slots[i]);
  return out;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install folder must exist before the port tables are loaded from its conf files. The
    // ring of 5000 records takes the 1000-frame file whole.
    install_ = std::make_unique<testsupport::ScopedInstallDir>(dir_);
    dir_.write("bin/conf/tcp.cfg", "HTTP|80\n");
    dir_.write("bin/conf/udp.cfg", "DOMAIN|53\n");
    load_port_names();
    load_performance_settings();
    saved_project_ = g_project;
    project_ = create_project();
    g_project = project_;
    // The global project and intake callbacks are swapped for test ones, with the originals kept
    // so TearDown can put them back.
    saved_calls_ = g_intake_calls;
    g_intake_calls = kRecording;
    g_calls = &calls_;
    g_filter_in_force = false;
    ASSERT_TRUE(allocate_packet_ring(5000));
    reset_packet_ring_and_counters();
    g_replayed_packets = 0;

    // The same 1000 frames go into a pcap and a pcapng file, so the two formats can be compared
    // record by record.
    lan_ = make_lan(1000);
    pcap_ = dir_.path() / "lan.pcap";
    pcapng_ = dir_.path() / "lan.pcapng";
    ASSERT_TRUE(testsupport::write_pcap(pcap_, lan_.frames));
    write_pcapng(pcapng_, lan_.frames);
  }
  void TearDown() override {
    free_packet_ring();
    reset_packet_ring_and_counters();
    g_intake_calls = saved_calls_;
    g_calls = nullptr;
    g_project = saved_project_;
    delete project_;
    // Reset explicitly so the install folder is released while dir_ still exists.
    install_.reset();
  }

  // Sets the method the replays branch on, with packet saving off and realtime analysis on.
  void set_method(int method) {
    project_->analysis_method = method;
    project_->save_packets = 0;
    project_->realtime_analysis = 1;
  }

  // Clears the ring, counters and call tallies between replays within one test.
  void reset() {
    reset_packet_ring_and_counters();
    g_replayed_packets = 0;
    calls_ = Calls{};
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedInstallDir> install_;
  ProjectInfo* saved_project_ = nullptr;
  ProjectInfo* project_ = nullptr;
  IntakeCalls saved_calls_{};
  Calls calls_;
  Lan lan_;
  fs::path pcap_, pcapng_;
};

TEST_F(ReplayTest, CountsPacketsOfEveryReadableFileAndMinusOneOtherwise) {
  const fs::path text = dir_.write("notes.txt", "this is not a capture file\nat all\n");
  // A pcap cut inside its last record: the count stops at the read error.
  std::string whole;
  {
    std::ifstream in(pcap_, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Dropping the last 5 bytes leaves the final record incomplete, so 999 of 1000 packets count.
  const fs::path cut = dir_.write("cut.pcap", whole.substr(0, whole.size() - 5));
  struct Row {
    fs::path file;
    int expected;
  };
  // A text file, a missing path and an empty path give -1; an empty capture file gives 0, not -1.
  const Row rows[] = {
      {pcap_, 1000},
      {pcapng_, 1000},  // the journal record is not a packet
      {cut, 999},
      {kPcaps / "empty.pcap", 0},
      {kPcaps / "empty.pcapng", 0},
      {kPcaps / "dns_udp.pcap", 2},
      {text, -1},
      {dir_.path() / "missing.pcap", -1},
      {"", -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(count_capture_file_packets(row.file.c_str()), row.expected) << row.file;
  }
}

// What the replay command learns before it replays: the count, a link type that is no Ethernet (the
// analysis reads Ethernet frames only), and a record cut short at the end.
TEST_F(ReplayTest, TheSurveyTellsTheLinkTypeAndACutRecord) {
  std::string whole;
  {
    std::ifstream in(pcap_, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path cut = dir_.write("cut.pcap", whole.substr(0, whole.size() - 5));
  // The last frame (i = 999) is a 10-byte runt. Removing its bytes plus 6 more removes 16 bytes
  // and leaves 10 bytes of its 16-byte pcap record header, so this cut falls inside a header
  // rather than inside data.
  const fs::path cut_header = dir_.write("cut_header.pcap", whole.substr(0, whole.size() - lan_.frames.back().bytes.size() - 6));
  // The same bytes under other link types.
  std::vector<PcapFrame> frames(lan_.frames.begin(), lan_.frames.begin() + 20);
  const auto other = [&](const char* name, uint32_t link_type) {
    const fs::path file = dir_.path() / name;
    EXPECT_TRUE(testsupport::write_pcap(file, frames, link_type));
    return file;
  };
  // Five whole records, then a record whose header claims 2 GiB of captured bytes: the reader refuses it.
  const fs::path refused = dir_.path() / "refused.pcap";
  ASSERT_TRUE(testsupport::write_pcap(refused, frames));
  // The survey stops at the refused record with five packets and reports the file as cut, as for a
  // truncated file.
  ASSERT_TRUE(testsupport::claim_record_length(refused, 5, 0x80000000u));
  struct Row {
    fs::path file;
    int packets;
    int foreign;
    bool cut;
  };
  // Each foreign row pairs a pcap link-type number with the wiretap encapsulation it must map to;
  // the missing file gives -1 packets and so is not replayable.
  const Row rows[] = {
      {pcap_, 1000, 0, false},
      {pcapng_, 1000, 0, false},
      {cut, 999, 0, true},
      {cut_header, 999, 0, true},
      {refused, 5, 0, true},
      {kPcaps / "empty.pcap", 0, 0, false},
      {other("cooked.pcap", 113), 20, WTAP_ENCAP_SLL, false},
      {other("wlan.pcap", 105), 20, WTAP_ENCAP_IEEE_802_11, false},
      {other("rawip.pcap", 101), 20, WTAP_ENCAP_RAW_IP, false},
      {other("loopback.pcap", 0), 20, WTAP_ENCAP_NULL, false},
      {other("user0.pcap", 147), 20, WTAP_ENCAP_USER0, false},
      {dir_.path() / "missing.pcap", -1, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    const CaptureFileSurvey survey = survey_capture_file(row.file.c_str());
    EXPECT_EQ(survey.packets, row.packets);
    EXPECT_EQ(survey.foreign_encapsulation, row.foreign);
    EXPECT_EQ(survey.cut, row.cut);
    // Replayable only when the count succeeded and the encapsulation is Ethernet; the cooked file,
    // for example, has 20 packets but is not replayable.
    EXPECT_EQ(survey.replayable(), row.packets >= 0 && row.foreign == 0);
    if (row.foreign) {
      // Every foreign encapsulation must have a name other than the text checked here.
      EXPECT_NE(encapsulation_text(row.foreign), "未知");
    }
  }
  EXPECT_EQ(encapsulation_text(WTAP_ENCAP_SLL), "Linux cooked-mode capture v1");
}

// Frames of another link type are never handed to the analysis as Ethernet frames.
TEST_F(ReplayTest, FramesThatAreNoEthernetAreNotReplayed) {
  const fs::path cooked = dir_.path() / "cooked.pcap";
  ASSERT_TRUE(testsupport::write_pcap(cooked, lan_.frames, 113));
  set_method(kMethodRealtimeSave);
  reset();
  // Both replays return 0, not -1: the file opens fine, but no frame is handed on.
  EXPECT_EQ(replay_file_full(cooked.c_str(), nullptr), 0);
  set_method(kMethodFastIpOnly);
  EXPECT_EQ(replay_file_light(cooked.c_str(), nullptr), 0);
  EXPECT_EQ(g_replayed_packets.load(), 0);
  EXPECT_EQ(g_packet_count.load(), 0u);
  EXPECT_EQ(g_packet_ring.fill_count, 0);
  EXPECT_EQ(calls_.analyzed, 0);
}

TEST_F(ReplayTest, FullReplayFillsTheRingAndAnalysesEveryRecord) {
  for (int method : {kMethodRealtimeSave, kMethodRealtimeNoSave}) {
    SCOPED_TRACE(method);
    set_method(method);
    reset();
    EXPECT_EQ(replay_file_full(pcap_.c_str(), nullptr), 1000);
    EXPECT_EQ(g_replayed_packets.load(), 1000);
    // Runts count as replayed but are neither stored nor analysed: 1000 - 20 = 980.
    const int stored = 1000 - lan_.runts;
    EXPECT_EQ(g_packet_ring.fill_count, stored);
    EXPECT_EQ(calls_.analyzed, stored);
    // The ring records carry the file's own header, encapsulation and bytes.
    const PacketRecord& r = g_packet_ring.slots[1];
    const PcapFrame& f = lan_.frames[1];
    EXPECT_EQ(r.ts_sec, f.ts_sec);
    EXPECT_EQ(r.ts_frac, f.ts_usec * 1000);  // nanoseconds
    EXPECT_EQ(r.captured_length, f.bytes.size());
    EXPECT_EQ(r.wire_length, f.wire_length);
    EXPECT_EQ(r.encapsulation, WTAP_ENCAP_ETHERNET);
    EXPECT_EQ(0, std::memcmp(r.data, f.bytes.data(), r.stored_length));
  }
}

TEST_F(ReplayTest, HighSpeedReplayOnlyCountsAndChecks) {
  for (int method : {kMethodFastDomainIpSave, kMethodFastDomainIpNoSave, kMethodFastIpOnly}) {
    SCOPED_TRACE(method);
    set_method(method);
    reset();
    EXPECT_EQ(replay_file_light(pcap_.c_str(), nullptr), 1000);
    EXPECT_EQ(g_replayed_packets.load(), 1000);
    EXPECT_EQ(g_packet_count.load(), 1000u);
    EXPECT_EQ(g_packet_ring.fill_count, 0);
    EXPECT_EQ(calls_.analyzed, 0);
    // The light check runs once per TCP or UDP frame, 880 here, skipping ARP frames and runts.
    EXPECT_EQ(calls_.blacklist_light, lan_.tcp_or_udp);
    uint64_t wire = 0;
    // Sums wire lengths, zero meaning the captured size. The light replay must count these bytes
    // for every frame, runts included.
    for (const auto& f : lan_.frames) wire += f.wire_length ? f.wire_length : f.bytes.size();
    EXPECT_EQ(g_wire_bytes.load(), wire);
  }
}

TEST_F(ReplayTest, PcapAndPcapngTwinsReplayAlike) {
  set_method(kMethodRealtimeNoSave);
  reset();
  ASSERT_EQ(replay_file_full(pcap_.c_str(), nullptr), 1000);
  auto from_pcap = ring_records();
  reset();
  ASSERT_EQ(replay_file_full(pcapng_.c_str(), nullptr), 1000);
  auto from_pcapng = ring_records();
  ASSERT_EQ(from_pcap.size(), from_pcapng.size());
  // ASSERT stops at the first differing record and names its index.
  for (size_t i = 0; i < from_pcap.size(); ++i) {
    const PacketRecord& a = from_pcap[i];
    const PacketRecord& b = from_pcapng[i];
    ASSERT_EQ(a.number, b.number);
    ASSERT_EQ(a.ts_sec, b.ts_sec) << i;
    ASSERT_EQ(a.ts_frac, b.ts_frac) << i;
    ASSERT_EQ(a.captured_length, b.captured_length) << i;
    ASSERT_EQ(a.wire_length, b.wire_length) << i;
    ASSERT_EQ(a.stored_length, b.stored_length) << i;
    ASSERT_EQ(0, std::memcmp(a.data, b.data, a.stored_length)) << i;
    ASSERT_STREQ(a.path_key, b.path_key) << i;
  }

  set_method(kMethodFastIpOnly);
  reset();
  // The light replay of the pcapng file must still reach all 1000 packets past the journal block.
  replay_file_light(pcapng_.c_str(), nullptr);
  EXPECT_EQ(g_packet_count.load(), 1000u);
  EXPECT_EQ(calls_.blacklist_light, lan_.tcp_or_udp);
}

TEST_F(ReplayTest, StopRequestEndsTheReplayAtTheNextPacket) {
  set_method(kMethodRealtimeSave);
  reset();
  // The callback is true while fewer than 300 packets are replayed, so the replay ends after
  // exactly 300 and returns that count.
  EXPECT_EQ(replay_file_full(pcap_.c_str(), [] { return g_replayed_packets.load() < 300; }), 300);
  EXPECT_EQ(g_replayed_packets.load(), 300);
  // Frames 49, 99, ..., 299 are the six runts among the first 300, leaving 294 counted.
  EXPECT_EQ(g_packet_count.load(), 300u - 300 / 50);  // the runts among them are not stored

  set_method(kMethodFastDomainIpSave);
  reset();
  // A callback that is false from the start lets no packet through.
  EXPECT_EQ(replay_file_light(pcap_.c_str(), [] { return false; }), 0);
  EXPECT_EQ(g_packet_count.load(), 0u);
}

TEST_F(ReplayTest, UnreadableFileReplaysNothing) {
  const fs::path text = dir_.write("notes.txt", "plain text\n");
  EXPECT_EQ(replay_file_full(text.c_str(), nullptr), -1);
  EXPECT_EQ(replay_file_light(text.c_str(), nullptr), -1);
  EXPECT_EQ(g_replayed_packets.load(), 0);
  EXPECT_EQ(g_packet_count.load(), 0u);
}

// Counts this process's open descriptors through /proc. The iterator's own descriptor is counted
// in every call, so two counts still compare alike.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ReplayTest, ReplayThreadFollowsTheProjectMethodAndClosesTheFile) {
  const size_t before = open_descriptors();
  struct Row {
    int method;
    int ring;
  };
  // The full method fills the ring with 980 records and the light one leaves it empty; both must
  // replay all 1000 packets of the pcapng file.
  for (const Row& row : {Row{kMethodRealtimeSave, 1000 - lan_.runts}, Row{kMethodFastIpOnly, 0}}) {
    SCOPED_TRACE(row.method);
    reset();
    project_->analysis_method = row.method;
    // Built without a method, the thread must take it from the analysis_method set just before.
    CReplayThread thread(pcapng_.c_str());
    ASSERT_TRUE(thread.Create(true, false));
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.replayed(), 1000);
    EXPECT_EQ(g_replayed_packets.load(), 1000);
    EXPECT_EQ(g_packet_ring.fill_count, row.ring);
  }
  // No descriptor may outlive the two threads, so the capture file must have been closed each
  // time.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ReplayTest, ReplayThreadStoppedBeforeItBeginsReplaysNothing) {
  // Created without running, told to stop, then resumed: the thread must see the stop before
  // replaying any packet.
  CReplayThread thread(pcap_.c_str(), kMethodRealtimeSave);
  ASSERT_TRUE(thread.Create(false, false));
  EXPECT_TRUE(thread.Terminate(0, false));
  thread.Resume();
  thread.Join();
  EXPECT_EQ(thread.replayed(), 0);
  EXPECT_EQ(g_replayed_packets.load(), 0);
  EXPECT_EQ(g_packet_ring.fill_count, 0);
}

TEST_F(ReplayTest, ReplayThreadStoppedWhileRunningEndsEarly) {
  // A bigger file so that the stop arrives while packets remain.
  auto big = make_lan(20000);
  // 20000 frames leave enough work that the stop arrives mid-file.
  const fs::path file = dir_.path() / "big.pcap";
  ASSERT_TRUE(testsupport::write_pcap(file, big.frames));
  CReplayThread thread(file.c_str(), kMethodFastIpOnly);
  ASSERT_TRUE(thread.Create(true, false));
  while (g_replayed_packets.load() < 10 && thread.IsRunning()) std::this_thread::yield();
  thread.Terminate(0, false);
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
  // The thread's own count must match the global counter and include at least the 10 waited for.
  EXPECT_EQ(thread.replayed(), g_replayed_packets.load());
  EXPECT_GE(thread.replayed(), 10);
}

}  // namespace
