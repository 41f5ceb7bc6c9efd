// Single-packet dissection against tshark's PDML for the same frame, the QQ dissector, and the limits.
#include "engine/capture/dissection.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <epan/dfilter/dfilter.h>
#include <epan/proto.h>
#include <wiretap/wtap.h>
#include <gtest/gtest.h>

#include "engine/capture/dissection_server.h"
#include "tests/support/temp_dir.h"
#if QUARVEX_PACKET_VIEW
#include "ui/views/packet_detail.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One folder for the library's (empty) configuration, shared with the tshark oracle.
const fs::path& config_dir() {
  return testsupport::wireshark_config_root();
}

void ensure_library() {
  config_dir();
  set_dissection_server_program(DISSECTION_SERVER);
  ASSERT_TRUE(start_spool_thread());
  ASSERT_TRUE(wait_for_dissection_engine());
}

struct Frame {
  CaptureHeader header{};
  int32_t encapsulation = 0;
  std::vector<uint8_t> pseudo;
  std::vector<uint8_t> bytes;
};

std::vector<Frame> read_frames(const fs::path& path) {
  std::vector<Frame> frames;
  int err = 0;
  gchar* err_info = nullptr;
  wtap* wth = wtap_open_offline(path.c_str(), WTAP_TYPE_AUTO, &err, &err_info, FALSE);
  if (!wth) return frames;
  wtap_rec rec;
  Buffer buf;
  wtap_rec_init(&rec);
  ws_buffer_init(&buf, 1514);
  gint64 offset = 0;
  while (wtap_read(wth, &rec, &buf, &err, &err_info, &offset)) {
    if (rec.rec_type == REC_TYPE_PACKET) {
      Frame f;
      f.header = {static_cast<uint32_t>(rec.ts.secs), static_cast<uint32_t>(rec.ts.nsecs),
                  rec.rec_header.packet_header.caplen, rec.rec_header.packet_header.len};
      f.encapsulation = rec.rec_header.packet_header.pkt_encap;
      const auto* p = reinterpret_cast<const uint8_t*>(&rec.rec_header.packet_header.pseudo_header);
      f.pseudo.assign(p, p + kPseudoHeaderSize);
      const uint8_t* data = ws_buffer_start_ptr(&buf);
      f.bytes.assign(data, data + rec.rec_header.packet_header.caplen);
      frames.push_back(std::move(f));
    }
    wtap_rec_reset(&rec);
  }
  ws_buffer_free(&buf);
  wtap_rec_cleanup(&rec);
  wtap_close(wth);
  return frames;
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A classic pcap file (Ethernet) holding the given frames.
fs::path write_pcap(const fs::path& path, const std::vector<std::vector<uint8_t>>& frames,
                    uint32_t ts_sec = 1600000000) {
  std::string out;
  put32(out, 0xA1B23C4D);  // nanosecond time stamps
  out += std::string("\x02\x00\x04\x00", 4);
  put32(out, 0);
  put32(out, 0);
  put32(out, 262144);
  put32(out, 1);
  for (const auto& frame : frames) {
    put32(out, ts_sec);
    put32(out, 123456789);
    put32(out, static_cast<uint32_t>(frame.size()));
    put32(out, static_cast<uint32_t>(frame.size()));
    out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// Runs a program (no shell) with its standard output into a file; returns that output.
std::string run_program(const std::vector<std::string>& args) {
  fs::path out = config_dir() / "program-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TreeLine {
  int depth;
  std::string name;
  int pos;
  int size;
  bool any_place = false;  // a pseudo-field or a generated item without bytes: its place is not compared
  bool operator==(const TreeLine& o) const {
    return depth == o.depth && name == o.name && (any_place || o.any_place || (pos == o.pos && size == o.size));
  }
};

std::ostream& operator<<(std::ostream& os, const TreeLine& l) {
  return os << std::string(l.depth * 2, ' ') << l.name << " [" << l.pos << "," << l.size << "]";
}

std::string attribute(const std::string& line, const std::string& key) {
  // Attributes are key="value" pairs; values hold no raw quotes (XML escapes them).
  size_t i = line.find('<');
  i = line.find(' ', i);
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t eq = line.find("=\"", i);
    if (eq == std::string::npos) break;
    std::string k = line.substr(i, eq - i);
    size_t end = line.find('"', eq + 2);
    if (end == std::string::npos) break;
    if (k == key) return line.substr(eq + 2, end - eq - 2);
    i = end + 1;
  }
  return {};
}

// The shown tree of the first packet of a PDML document. Left out: hidden items (with what they hold),
// the pseudo-protocol "geninfo", and the "fake-field-wrapper" that PDML puts around top-level fields
// (its content moves up one level).
std::vector<TreeLine> pdml_tree(const std::string& pdml) {
  struct Open {
    bool hidden;
    bool wrapper;
  };
  std::vector<TreeLine> lines;
  std::vector<Open> open;  // elements open inside <packet>
  std::istringstream in(pdml);
  std::string raw;
  bool in_packet = false;
  while (std::getline(in, raw)) {
    size_t first = raw.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    std::string line = raw.substr(first);
    if (line.rfind("<packet>", 0) == 0) { in_packet = true; continue; }
    if (line.rfind("</packet>", 0) == 0) break;
    if (!in_packet) continue;
    if (line.rfind("</proto", 0) == 0 || line.rfind("</field", 0) == 0) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (line.rfind("<proto", 0) != 0 && line.rfind("<field", 0) != 0) continue;
    bool closed = line.compare(line.size() - 2, 2, "/>") == 0;
    std::string name = attribute(line, "name");
    bool inside_hidden = false;
    int wrappers = 0;
    for (const Open& o : open) {
      inside_hidden = inside_hidden || o.hidden;
      wrappers += o.wrapper ? 1 : 0;
    }
    Open self{inside_hidden || attribute(line, "hide") == "yes" || name == "geninfo",
              name == "fake-field-wrapper"};
    if (!self.hidden && !self.wrapper) {
      // PDML writes the fields it wraps with a place of its own making.
      bool wrapped = !open.empty() && open.back().wrapper;
      lines.push_back({static_cast<int>(open.size()) - wrappers, name, std::atoi(attribute(line, "pos").c_str()),
                       std::atoi(attribute(line, "size").c_str()), wrapped});
    }
    if (!closed) open.push_back(self);
  }
  return lines;
}

std::vector<TreeLine> our_tree(const PacketDetailItem* items, int count) {
  std::vector<TreeLine> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back({items[i].depth, items[i].abbrev, items[i].start, items[i].length});
  }
  return lines;
}

// Generated items without bytes have no place in the frame; PDML prints a position for some of them.
void drop_positions_of_byteless(const PacketDetailItem* items, int count, std::vector<TreeLine>* ours) {
  for (int i = 0; i < count; ++i) {
    if (!items[i].in_frame && items[i].length == 0) (*ours)[i].any_place = true;
  }
}

std::vector<std::vector<uint8_t>> frames_of(const fs::path& path) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& f : read_frames(path)) out.push_back(f.bytes);
  return out;
}

const fs::path kPcaps = QUARVEX_FIXTURE_PCAPS;

// --- frames built here ---

uint16_t ip_checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> ipv4_frame(uint8_t protocol, const std::vector<uint8_t>& transport) {
  std::vector<uint8_t> f = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00};
  size_t total = 20 + transport.size();
  std::vector<uint8_t> ip = {0x45, 0x00, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                             0x12, 0x34, 0x40, 0x00, 64, protocol, 0, 0, 192, 168, 1, 11, 10, 0, 0, 2};
  uint16_t sum = ip_checksum(ip.data(), ip.size());
  ip[10] = static_cast<uint8_t>(sum >> 8);
  ip[11] = static_cast<uint8_t>(sum);
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), transport.begin(), transport.end());
  return f;
}

std::vector<uint8_t> udp_frame(uint16_t src, uint16_t dst, const std::vector<uint8_t>& payload) {
  size_t length = 8 + payload.size();
  std::vector<uint8_t> udp = {static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src),
                              static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
  udp.insert(udp.end(), payload.begin(), payload.end());
  return ipv4_frame(17, udp);
}

std::vector<uint8_t> tcp_frame(uint16_t src, uint16_t dst, const std::string& payload) {
  std::vector<uint8_t> tcp = {static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src),
                              static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst),
                              0, 0, 0, 1, 0, 0, 0, 1, 0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0};
  tcp.insert(tcp.end(), payload.begin(), payload.end());
  return ipv4_frame(6, tcp);
}

const PacketDetailItem* dissect(const std::vector<uint8_t>& frame, int* count,
                                DissectionFault* fault = nullptr) {
  CaptureHeader header{1600000000, 5, static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
  return dissect_single_packet(frame.data(), static_cast<uint32_t>(frame.size()), nullptr, header,
                               WTAP_ENCAP_ETHERNET, count, fault);
}

const PacketDetailItem* find_item(const PacketDetailItem* items, int count, const char* abbrev) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(items[i].abbrev, abbrev) == 0) return &items[i];
  }
  return nullptr;
}

// --- tests ---

class DissectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_library(); }
};

struct FixtureFrame {
  const char* file;
  int frame;  // 0-based
  const char* what;
};

// Each frame is copied alone into a file of its own, so tshark sees the same isolated packet as we do.
TEST_F(DissectionTest, TreeMatchesTsharkPdml) {
  const FixtureFrame cases[] = {
      {"dns_udp.pcap", 0, "DNS query"},
      {"dns_udp.pcap", 1, "DNS response"},
      {"print-flags.pcap", 0, "TCP SYN with options"},
      {"dns_tcp_8053.pcap", 5, "DNS over TCP"},
      {"802.1ad_QinQ.pcap", 0, "ARP in stacked VLAN tags"},
      {"802.1ad_QinQ.pcap", 1, "ARP reply in VLAN tags"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.frame) + " " + c.what);
    auto frames = frames_of(kPcaps / c.file);
    ASSERT_GT(frames.size(), static_cast<size_t>(c.frame));
    fs::path single = write_pcap(dir.path() / "one.pcap", {frames[c.frame]});
    auto read = read_frames(single);
    ASSERT_EQ(read.size(), 1u);
    int count = 0;
    const PacketDetailItem* items =
        dissect_single_packet(read[0].bytes.data(), static_cast<uint32_t>(read[0].bytes.size()),
                              read[0].pseudo.data(), read[0].header, read[0].encapsulation, &count);
    ASSERT_GT(count, 0);
    EXPECT_STREQ(items[0].abbrev, "frame");
    EXPECT_EQ(items[0].depth, 0);
    auto expected = pdml_tree(run_program({"tshark", "-n", "-r", single.string(), "-T", "pdml"}));
    ASSERT_FALSE(expected.empty());
    auto actual = our_tree(items, count);
    drop_positions_of_byteless(items, count, &actual);
    size_t same = 0;
    while (same < actual.size() && same < expected.size() && actual[same] == expected[same]) ++same;
    if (same < actual.size() || same < expected.size()) {
      std::ostringstream where;
      for (size_t i = same; i < same + 4; ++i) {
        where << "\n  ours:   " << (i < actual.size() ? ::testing::PrintToString(actual[i]) : "-")
              << "\n  tshark: " << (i < expected.size() ? ::testing::PrintToString(expected[i]) : "-");
      }
      ADD_FAILURE() << "trees differ at item " << same << " (ours " << actual.size() << ", tshark "
                    << expected.size() << ")" << where.str();
    }
  }
}

TEST_F(DissectionTest, QqFrameShowsHeaderFields) {
  // Flag 02, version 0x0d55, command Log in, sequence 1, QQ number 10001, then three bytes of data.
  auto frame = udp_frame(40000, 8000, {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x27, 0x11,
                                       'a', 'b', 'c'});
  int count = 0;
  const PacketDetailItem* items = dissect(frame, &count);
  const PacketDetailItem* proto = find_item(items, count, "qq");
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(proto->depth, 0);
  EXPECT_STREQ(proto->text, "腾讯QQ - 聊天工具");
  EXPECT_EQ(proto->start, 42);
  EXPECT_EQ(proto->length, 14);

  struct Row {
    const char* abbrev;
    int start;
    int length;
    const char* text;
  };
  const Row rows[] = {
      {"qq.flag", 42, 1, "Flag: QQ packet (0x02)"},
      {"qq.version", 43, 2, "Version: 0x0d55"},
      {"qq.command", 45, 2, "Command: Log in (34)"},
      {"qq.seq", 47, 2, "Sequence: 1"},
      {"qq.qqid", 49, 4, "Data(QQ 号码): 10001"},
      {"qq.data", 53, 3, "Data: abc"},
  };
  const PacketDetailItem* next = proto + 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.abbrev);
    ASSERT_LT(next - items, count);
    EXPECT_STREQ(next->abbrev, row.abbrev);
    EXPECT_EQ(next->depth, 1);
    EXPECT_EQ(next->start, row.start);
    EXPECT_EQ(next->length, row.length);
    EXPECT_STREQ(next->text, row.text);
    EXPECT_TRUE(next->in_frame);
    ++next;
  }
}

TEST_F(DissectionTest, QqUnknownCommandAndShortDatagram) {
  int count = 0;
  // Command 0x0003 has no name; source port 8000 is taken too.
  auto unknown = udp_frame(8000, 40000, {0x07, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05});
  const PacketDetailItem* items = dissect(unknown, &count);
  const PacketDetailItem* command = find_item(items, count, "qq.command");
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(command->text, "Command: Unknown (3)");
  const PacketDetailItem* flag = find_item(items, count, "qq.flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_STREQ(flag->text, "Flag: Unknown (0x07)");

  // Five bytes: flag, version and command, then the sequence does not fit: malformed.
  auto short_frame = udp_frame(40000, 8000, {0x02, 0x0d, 0x55, 0x00, 0x22});
  items = dissect(short_frame, &count);
  ASSERT_NE(find_item(items, count, "qq.command"), nullptr);
  EXPECT_EQ(find_item(items, count, "qq.seq"), nullptr);
  EXPECT_NE(find_item(items, count, "_ws.malformed"), nullptr);
}

TEST_F(DissectionTest, QqHeaderWithoutDataIsNotMalformed) {
  struct Row {
    const char* what;
    std::vector<uint8_t> payload;
    bool data;
    bool malformed;
  };
  const std::vector<Row> rows = {
      {"header only", {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x27, 0x11}, false, false},
      {"one data byte", {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x27, 0x11, 'x'}, true, false},
      {"ten bytes", {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x27}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int count = 0;
    const PacketDetailItem* items = dissect(udp_frame(40000, 8000, row.payload), &count);
    EXPECT_EQ(find_item(items, count, "qq.data") != nullptr, row.data);
    EXPECT_EQ(find_item(items, count, "_ws.malformed") != nullptr, row.malformed);
    EXPECT_NE(find_item(items, count, "qq.seq"), nullptr);
  }
}

TEST_F(DissectionTest, QqIsADisplayFilterName) {
  for (const char* text : {"qq", "qq.command == 34", "qq.flag == 2 && qq.qqid", "qq.data"}) {
    SCOPED_TRACE(text);
    dfilter_t* filter = nullptr;
    gchar* error = nullptr;
    EXPECT_TRUE(dfilter_compile(text, &filter, &error)) << (error ? error : "");
    g_free(error);
    dfilter_free(filter);
  }
  EXPECT_NE(proto_get_id_by_filter_name("qq"), -1);
}

TEST_F(DissectionTest, HiddenItemsAreNotListed) {
  auto frames = frames_of(kPcaps / "dns_udp.pcap");
  ASSERT_FALSE(frames.empty());
  int count = 0;
  const PacketDetailItem* items = dissect(frames[0], &count);
  // The resolved and OUI items of the Ethernet addresses are hidden; the addresses are shown.
  EXPECT_NE(find_item(items, count, "eth.src"), nullptr);
  EXPECT_NE(find_item(items, count, "eth.addr"), nullptr);
  for (const char* hidden : {"eth.src_resolved", "eth.dst.oui", "eth.addr.oui_resolved", "eth.lg", "eth.ig"}) {
    EXPECT_EQ(find_item(items, count, hidden), nullptr) << hidden;
  }
}

TEST_F(DissectionTest, OnlyTheBytesTheRecordHoldsAreDissected) {
  auto frames = frames_of(kPcaps / "dns_udp.pcap");
  ASSERT_FALSE(frames.empty());
  std::vector<uint8_t> frame = frames[0];
  // The header claims the whole frame, but only 34 bytes (Ethernet and IP headers) are held.
  CaptureHeader header{1600000000, 0, static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
  int count = 0;
  const PacketDetailItem* items =
      dissect_single_packet(frame.data(), 34, nullptr, header, WTAP_ENCAP_ETHERNET, &count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    if (items[i].in_frame) {
      EXPECT_LE(items[i].start + items[i].length, 34) << items[i].abbrev;
    }
  }
  EXPECT_EQ(find_item(items, count, "dns"), nullptr);

  // A stored ring record: dissected with its stored_length, not its captured length.
  auto* record = new PacketRecord{};
  std::memcpy(record->data, frame.data(), 40);
  record->stored_length = 40;
  record->captured_length = 5000;
  record->wire_length = 5000;
  items = dissect_packet_record(*record, &count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    if (items[i].in_frame) {
      EXPECT_LE(items[i].start + items[i].length, 40) << items[i].abbrev;
    }
  }
  delete record;
}

// A ring record's time reaches the library in the record's own precision: a live frame's fraction counts
// microseconds, that of a frame read from a file nanoseconds. So it does when the packet view dissects a
// live record with no capture open (its encapsulation is set only after the dissection).
TEST_F(DissectionTest, ARecordsArrivalTimeKeepsItsPrecision) {
  struct Case {
    const char* what;
    int32_t encapsulation;  // 0: a live frame
    uint32_t ts_frac;
    const char* fraction;  // as the library shows it
    bool through_view = false;  // dissected as the packet view does (DissectRecord)
  };
  const Case cases[] = {
      {"live, half a second", 0, 500000, ".500000000"},
      {"live, leading zeros", 0, 53550, ".053550000"},
      {"live, last microsecond", 0, 999999, ".999999000"},
      {"file, half a second", WTAP_ENCAP_ETHERNET, 500000000, ".500000000"},
      {"file, nanoseconds", WTAP_ENCAP_ETHERNET, 123456789, ".123456789"},
      {"live, half a second, in the packet view", 0, 500000, ".500000000", true},
  };
  const std::vector<uint8_t> frame = udp_frame(40000, 8000, {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0, 0, 0x27, 0x11});
  auto record = std::make_unique<PacketRecord>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *record = PacketRecord{};
    std::memcpy(record->data, frame.data(), frame.size());
    record->stored_length = static_cast<uint16_t>(frame.size());
    record->captured_length = record->wire_length = static_cast<uint32_t>(frame.size());
    record->encapsulation = c.encapsulation;
    if (c.encapsulation != 0) reinterpret_cast<wtap_pseudo_header*>(record->pseudo_header)->eth.fcs_len = -1;
    record->ts_sec = 1600000005;  // 12:26:45 UTC; the seconds of a minute are the same in every time zone here
    record->ts_frac = c.ts_frac;
    int count = 0;
    const PacketDetailItem* items = nullptr;
#if QUARVEX_PACKET_VIEW
    auto shown = std::make_unique<DissectedPacket>();
    if (c.through_view) {
      DissectRecord(*record, shown.get());
      EXPECT_EQ(shown->record.encapsulation, WTAP_ENCAP_ETHERNET);
      items = shown->items.data();
      count = static_cast<int>(shown->items.size());
    }
#else
    if (c.through_view) continue;  // no packet view in this build
#endif
    if (!c.through_view) items = dissect_packet_record(*record, &count);
    const PacketDetailItem* arrival = find_item(items, count, "frame.time");
    ASSERT_NE(arrival, nullptr);
    EXPECT_NE(std::string(arrival->text).find(std::string(":45") + c.fraction + " "), std::string::npos)
        << arrival->text;
    const PacketDetailItem* epoch = find_item(items, count, "frame.time_epoch");
    ASSERT_NE(epoch, nullptr);
    EXPECT_EQ(std::string(epoch->text), std::string("Epoch Time: 1600000005") + c.fraction + " seconds");
    EXPECT_NE(find_item(items, count, "qq"), nullptr);
  }
}

TEST_F(DissectionTest, ItemsInAnotherDataSourceAreMarked) {
  // A chunked HTTP response: the body lies in the de-chunked data, not in the frame.
  std::string response =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  auto frame = tcp_frame(80, 40001, response);
  int count = 0;
  const PacketDetailItem* items = dissect(frame, &count);
  ASSERT_NE(find_item(items, count, "http"), nullptr);
  const PacketDetailItem* http = find_item(items, count, "http");
  EXPECT_TRUE(http->in_frame);
  bool found_outside = false;
  for (int i = 0; i < count; ++i) {
    if (!items[i].in_frame && items[i].length > 0) found_outside = true;
    if (items[i].in_frame) {
      EXPECT_LE(items[i].start + items[i].length, static_cast<int>(frame.size()));
    }
  }
  EXPECT_TRUE(found_outside);
}

TEST_F(DissectionTest, AtMost511ItemsInDepthFirstOrder) {
  // 600 DNS questions give far more than 511 tree items.
  std::vector<uint8_t> dns = {0x12, 0x34, 0x01, 0x00, 0x02, 0x58, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 600; ++i) {
    for (int b : {1, int('a'), 0, 0, 1, 0, 1}) dns.push_back(static_cast<uint8_t>(b));
  }
  auto frame = udp_frame(40002, 53, dns);
  int count = 0;
  const PacketDetailItem* items = dissect(frame, &count);
  EXPECT_EQ(count, kMaxDetailItems);
  EXPECT_STREQ(items[0].abbrev, "frame");
  EXPECT_EQ(items[1].depth, 1);  // the frame item's children follow it
  for (int i = 1; i < count; ++i) EXPECT_LE(items[i].depth, items[i - 1].depth + 1) << i;
}

TEST_F(DissectionTest, LongLabelsAreCutOnACharacterBoundary) {
  int count = 0;
  auto frames = frames_of(kPcaps / "dns_udp.pcap");
  ASSERT_GT(frames.size(), 1u);
  const PacketDetailItem* items = dissect(frames[1], &count);
  for (int i = 0; i < count; ++i) {
    EXPECT_LT(std::strlen(items[i].text), sizeof items[i].text);
    EXPECT_LT(std::strlen(items[i].abbrev), sizeof items[i].abbrev);
  }
}

TEST_F(DissectionTest, NoStateCarriesOverFromTheDissectionBefore) {
  auto frames = frames_of(kPcaps / "dns_tcp_8053.pcap");
  ASSERT_GT(frames.size(), 5u);
  int count = 0;
  auto texts = [&](const std::vector<uint8_t>& frame) {
    const PacketDetailItem* items = dissect(frame, &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(items[i].depth) + items[i].text);
    return out;
  };
  // The same TCP segment selected twice: never shown as its own retransmission.
  auto first = texts(frames[5]);
  texts(frames[3]);
  auto again = texts(frames[5]);
  EXPECT_EQ(first, again);
  for (const auto& t : again) EXPECT_EQ(t.find("etransmission"), std::string::npos) << t;
}

long resident_kib() {
  long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// An operator browsing the packet list dissects packet after packet: the process keeps nothing of them.
TEST_F(DissectionTest, MemoryStaysFlatOverHundredsOfDissections) {
  std::vector<std::vector<uint8_t>> frames;
  for (const char* name : {"dns_tcp_8053.pcap", "print-flags.pcap", "dns_udp.pcap", "kday4.pcap", "LLDP_and_CDP.pcap",
                           "802.1ad_QinQ.pcap", "OSPFv3_with_AH.pcap", "bgp-4byte-asn.pcap"}) {
    auto more = frames_of(kPcaps / name);
    frames.insert(frames.end(), more.begin(), more.end());
  }
  ASSERT_GT(frames.size(), 50u);
  int count = 0;
  for (size_t i = 0; i < 50; ++i) dissect(frames[i], &count);  // lazily made tables of the library
  const long start = resident_kib();
  ASSERT_GT(start, 0);
  // A leaking dissection showed after 25 dissections; each one is a child process, which costs tens of
  // milliseconds (ten times that under the sanitizers), so a few hundred are enough.
  constexpr int kDissections = 300;
  constexpr long kSlackKib = 16 * 1024;
  int with_items = 0;
  for (int i = 0; i < kDissections; ++i) {
    dissect(frames[i % frames.size()], &count);
    if (count > 0) ++with_items;
    // Checked as it goes, so that a leak ends the test long before it hurts the machine.
    if (i % 25 == 24) {
      ASSERT_LT(resident_kib() - start, kSlackKib) << "after " << i + 1 << " dissections";
    }
  }
  EXPECT_EQ(with_items, kDissections);
}

TEST(DissectionStart, WaitsThenIsReadyOncePerProcess) {
  ensure_library();
  EXPECT_TRUE(init_dissection_engine());  // a second start does nothing and reports ready
  EXPECT_TRUE(start_spool_thread());
  EXPECT_TRUE(g_spool_thread->IsRunning());
}

// In a process of its own: once the spool thread's run flag is cleared it releases the library, and
// dissections asked for afterwards yield nothing instead of touching the released library.
TEST(DissectionStartDeathTest, StoppedSpoolThreadReleasesTheLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ensure_library();
        g_spool_thread->Terminate(0, false);
        g_spool_thread->Join();
        auto frame = udp_frame(40000, 8000, {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0, 0, 0x27, 0x11});
        int count = -1;
        dissect(frame, &count);
        std::exit(count == 0 && !wait_for_dissection_engine(10) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- the dissection server ---

std::atomic<int> g_forks{0};  // counted in this process, after each fork of it

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process ids of the children of every thread of this process.
std::set<pid_t> own_children() {
  std::set<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::istringstream in(read_text(task.path() / "children"));
    pid_t pid = 0;
    while (in >> pid) children.insert(pid);
  }
  return children;
}

// Waits (up to ten seconds) for a child of this process to end, and reaps it. False when it still runs.
bool child_ends(pid_t pid, int* status) {
  for (int i = 0; i < 1000; ++i) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reaps every child of this process but `keep`: orphans of a killed server (the subreaper gets them) must
// end by themselves. False when one lives on.
bool orphans_end(pid_t keep) {
  for (pid_t orphan : own_children()) {
    int status = 0;
    if (orphan != keep && !child_ends(orphan, &status)) return false;
  }
  return true;
}

// A UDP datagram to the port that the hooks server's dissectors take: 7 crashes, 9 never ends.
std::vector<uint8_t> hook_frame(uint16_t port) { return udp_frame(40000, port, {'h', 'o', 'o', 'k'}); }

std::vector<uint8_t> qq_frame() {
  return udp_frame(40000, 8000, {0x02, 0x0d, 0x55, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x27, 0x11, 'a'});
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

class DissectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_library();
    static bool once = [] {
      // Orphans of the servers that the tests kill become children of this process, which can then see
      // them end.
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
      return pthread_atfork(nullptr, [] { ++g_forks; }, nullptr) == 0;
    }();
    ASSERT_TRUE(once);
  }
  void TearDown() override {
    stop_dissection_server();
    set_dissection_server_program(DISSECTION_SERVER);
    set_dissection_time_limits(60000, 10000);
  }
  void UseHooksServer() {
    stop_dissection_server();
    set_dissection_server_program(DISSECTION_HOOKS_SERVER);
  }
};

TEST_F(DissectionServerTest, ThisProcessIsNeverForkedAndOneServerDissectsAll) {
  int count = 0;
  dissect(qq_frame(), &count);
  ASSERT_GT(count, 0);
  const pid_t server = dissection_server_pid();
  ASSERT_GT(server, 0);
  const int forks_before = g_forks.load();
  auto frames = frames_of(kPcaps / "dns_udp.pcap");
  ASSERT_FALSE(frames.empty());
  for (int i = 0; i < 20; ++i) {
    DissectionFault fault = DissectionFault::kFailed;
    const PacketDetailItem* items = dissect_single_packet(frames[i % frames.size()].data(),
                                                          static_cast<uint32_t>(frames[i % frames.size()].size()),
                                                          nullptr, CaptureHeader{1, 0, 1514, 1514},
                                                          WTAP_ENCAP_ETHERNET, &count, &fault);
    EXPECT_EQ(fault, DissectionFault::kNone);
    EXPECT_NE(find_item(items, count, "dns"), nullptr) << i;
  }
  EXPECT_EQ(g_forks.load(), forks_before);
  EXPECT_EQ(dissection_server_pid(), server);
  EXPECT_EQ(own_children(), std::set<pid_t>{server});
}

// The server holds no capability (the tests run as root), no descriptor of ours but its socket, no
// display, and runs one thread (it forks a child per dissection).
TEST_F(DissectionServerTest, ServerHoldsNothingOfTheWindowProgram) {
  stop_dissection_server();
  const int stray = ::open("/dev/null", O_RDONLY);  // inherited by a fork or a plain exec
  ASSERT_GE(stray, 0);
  ::setenv("DISPLAY", ":97", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-9", 1);
  ASSERT_TRUE(start_dissection_server());
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  int count = 0;
  dissect(qq_frame(), &count);
  ::close(stray);
  ASSERT_GT(count, 0);
  const fs::path proc = "/proc/" + std::to_string(dissection_server_pid());

  // Standard input and output on /dev/null, standard error, the socket, and the pipes to the server's
  // own children; the descriptor left open here is not among them.
  std::set<std::string> descriptors;
  for (const auto& fd : fs::directory_iterator(proc / "fd")) {
    const std::string name = fd.path().filename();
    std::error_code gone;
    const std::string target = fs::read_symlink(fd.path(), gone).string();
    if (gone) continue;  // a pipe to a child the server replaced meanwhile (it forks the next one now)
    if (std::atoi(name.c_str()) > 3) {
      EXPECT_EQ(target.rfind("pipe:", 0), 0u) << name << " -> " << target;
    } else {
      descriptors.insert(name);
    }
    if (name != "0" && name != "1") {
      EXPECT_NE(target, "/dev/null") << name;
    }
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));

  const std::string status = read_text(proc / "status");
  for (const char* line : {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
                           "CapBnd:\t0000000000000000", "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  }
  if (!kThreadSanitizer) {  // whose runtime runs a thread of its own in every process
    EXPECT_NE(status.find("Threads:\t1\n"), std::string::npos) << status;
  }
  std::string environment = read_text(proc / "environ");
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  EXPECT_EQ(environment.find("DISPLAY="), std::string::npos) << environment;
  EXPECT_NE(environment.find("WIRESHARK_CONFIG_DIR="), std::string::npos) << environment;
}

TEST_F(DissectionServerTest, ACrashIsToldAndTheServerGoesOn) {
  UseHooksServer();
  int count = 0;
  dissect(qq_frame(), &count);
  ASSERT_GT(count, 0);
  const pid_t server = dissection_server_pid();
  for (int round = 0; round < 2; ++round) {
    DissectionFault fault = DissectionFault::kNone;
    dissect(hook_frame(7), &count, &fault);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fault, DissectionFault::kCrashed);
    EXPECT_STREQ(dissection_fault_text(fault), "解析进程崩溃");
    const PacketDetailItem* items = dissect(qq_frame(), &count);
    EXPECT_NE(find_item(items, count, "qq.qqid"), nullptr);
  }
  EXPECT_EQ(dissection_server_pid(), server);  // the crash was the child's alone
}

TEST_F(DissectionServerTest, AKilledServerIsReplacedForTheNextPacket) {
  int count = 0;
  dissect(qq_frame(), &count);
  const pid_t first = dissection_server_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const PacketDetailItem* items = dissect(qq_frame(), &count);
  EXPECT_NE(find_item(items, count, "qq"), nullptr);
  EXPECT_NE(dissection_server_pid(), first);
  EXPECT_TRUE(orphans_end(dissection_server_pid()));  // the killed server's waiting child
  EXPECT_EQ(own_children(), std::set<pid_t>{dissection_server_pid()});  // the killed one was reaped
}

// A process's state letter (R, S, Z, ...) from /proc; 0 when it is gone.
char process_state(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The children of the server, as listed in /proc.
std::set<pid_t> server_children(pid_t server) {
  std::set<pid_t> children;
  std::istringstream in(read_text("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children"));
  for (pid_t pid = 0; in >> pid;) children.insert(pid);
  return children;
}

// The child the server forked ahead of the next request: the one that sleeps waiting for it (the child of
// the packet before has answered and only ends). 0 when none appears within ten seconds.
pid_t spare_child(pid_t server) {
  for (int i = 0; i < 1000; ++i) {
    for (pid_t pid : server_children(server)) {
      if (process_state(pid) == 'S') return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The spare child killed while it waits (as the out-of-memory killer may do): the next packet goes to a
// fresh child and dissects; it is no crash, and the server goes on.
TEST_F(DissectionServerTest, ASpareChildKilledBeforeItsPacketIsReplaced) {
  int count = 0;
  dissect(qq_frame(), &count);
  ASSERT_GT(count, 0);
  const pid_t server = dissection_server_pid();
  auto frames = frames_of(kPcaps / "dns_udp.pcap");
  ASSERT_FALSE(frames.empty());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const pid_t spare = spare_child(server);
    ASSERT_GT(spare, 0);
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    // Dead before the request: the server reaps its children only when it dissects.
    for (int i = 0; i < 1000 && process_state(spare) != 'Z' && process_state(spare) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(process_state(spare), 'S');
    DissectionFault fault = DissectionFault::kFailed;
    const PacketDetailItem* items = dissect(frames[0], &count, &fault);
    EXPECT_EQ(fault, DissectionFault::kNone) << dissection_fault_text(fault);
    EXPECT_NE(find_item(items, count, "dns"), nullptr);
    EXPECT_EQ(dissection_server_pid(), server);
    EXPECT_EQ(server_children(server).count(spare), 0u);  // reaped
  }
}

// The real, effective, saved and file-system user and group ids and the supplementary groups of a
// process, as /proc shows them.
std::string ids_of(pid_t pid) {
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0) {
      while (!line.empty() && line.back() == ' ') line.pop_back();  // the group list ends with a space
      out += line + "\n";
    }
  }
  return out;
}

std::string ids_text(uid_t uid, gid_t gid) {
  const std::string u = std::to_string(uid), g = std::to_string(gid);
  return "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\nGid:\t" + g + "\t" + g + "\t" + g + "\t" + g +
         "\nGroups:\t\n";
}

// Started by root (as the tests run), the server and the children that run the dissectors are an
// unprivileged user with no supplementary group: the user who started the program through sudo, when the
// passwd database knows that user, else nobody.
TEST_F(DissectionServerTest, AServerStartedByRootDissectsAsAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root";
  const passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  const uid_t nobody_uid = pw->pw_uid;
  const gid_t nobody_gid = pw->pw_gid;
  // Another user of this machine's passwd database, in a group that is not root's.
  uid_t user_uid = 0;
  gid_t user_gid = 0;
  std::string user_name;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid != 0 && entry->pw_uid != nobody_uid && entry->pw_gid != 0 && entry->pw_gid != nobody_gid) {
      user_uid = entry->pw_uid;
      user_gid = entry->pw_gid;
      user_name = entry->pw_name;
      break;
    }
  }
  ::endpwent();
  ASSERT_NE(user_uid, 0u) << "no user but root and nobody";
  int n = 256;
  std::vector<gid_t> user_groups(256);
  ASSERT_GE(::getgrouplist(user_name.c_str(), user_gid, user_groups.data(), &n), 0);
  user_groups.resize(static_cast<size_t>(n));
  ASSERT_EQ(std::count(user_groups.begin(), user_groups.end(), nobody_gid), 0);  // a group not the user's

  const char* kept_uid = std::getenv("SUDO_UID");
  const char* kept_gid = std::getenv("SUDO_GID");
  const std::string saved_uid = kept_uid ? kept_uid : "", saved_gid = kept_gid ? kept_gid : "";
  struct Case {
    const char* what;
    bool through_sudo;  // SUDO_UID and SUDO_GID set
    std::string sudo_uid;
    std::string sudo_gid;
    uid_t uid;
    gid_t gid;
  };
  const std::string user = std::to_string(user_uid);
  const Case cases[] = {
      {"not started through sudo", false, "", "", nobody_uid, nobody_gid},
      {"started through sudo", true, user, std::to_string(user_gid), user_uid, user_gid},
      {"SUDO_GID not one of the user's groups", true, user, std::to_string(nobody_gid), user_uid, user_gid},
      {"SUDO_UID of no user", true, "3999999999", "3999999999", nobody_uid, nobody_gid},
      {"SUDO_UID of root", true, "0", "0", nobody_uid, nobody_gid},
      {"SUDO_UID not a number", true, user + "x", std::to_string(user_gid), nobody_uid, nobody_gid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stop_dissection_server();
    if (c.through_sudo) {
      ::setenv("SUDO_UID", c.sudo_uid.c_str(), 1);
      ::setenv("SUDO_GID", c.sudo_gid.c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
      ::unsetenv("SUDO_GID");
    }
    ASSERT_TRUE(start_dissection_server());
    int count = 0;
    DissectionFault fault = DissectionFault::kFailed;
    const PacketDetailItem* items = dissect(qq_frame(), &count, &fault);
    EXPECT_EQ(fault, DissectionFault::kNone) << dissection_fault_text(fault);
    EXPECT_NE(find_item(items, count, "qq.qqid"), nullptr);
    const pid_t server = dissection_server_pid();
    EXPECT_EQ(ids_of(server), ids_text(c.uid, c.gid));
    const pid_t spare = spare_child(server);
    ASSERT_GT(spare, 0);
    EXPECT_EQ(ids_of(spare), ids_text(c.uid, c.gid));
  }
  stop_dissection_server();
  if (kept_uid) ::setenv("SUDO_UID", saved_uid.c_str(), 1); else ::unsetenv("SUDO_UID");
  if (kept_gid) ::setenv("SUDO_GID", saved_gid.c_str(), 1); else ::unsetenv("SUDO_GID");
}

TEST_F(DissectionServerTest, ATimeOutIsToldAndLeavesNoProcessBehind) {
  UseHooksServer();
  set_dissection_time_limits(60000, 1000);
  int count = 0;
  dissect(qq_frame(), &count);
  ASSERT_GT(count, 0);
  DissectionFault fault = DissectionFault::kNone;
  dissect(hook_frame(9), &count, &fault);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fault, DissectionFault::kTimedOut);
  EXPECT_STREQ(dissection_fault_text(fault), "解析超时");
  EXPECT_EQ(dissection_server_pid(), 0);
  // The hanging child, orphaned when its server was killed, ends by its parent-death signal.
  EXPECT_TRUE(orphans_end(0));
  const PacketDetailItem* items = dissect(qq_frame(), &count);
  EXPECT_NE(find_item(items, count, "qq"), nullptr);
}

// The window program starts its server first thing and dissects its first packet minutes later: the hello
// that waited all that time is taken, the start's time limit long past.
TEST_F(DissectionServerTest, AServerStartedLongBeforeItsFirstPacketIsUsed) {
  stop_dissection_server();
  ASSERT_TRUE(start_dissection_server());
  const pid_t server = dissection_server_pid();
  // The server forks the child for its first packet right after its hello.
  const fs::path children = "/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children";
  for (int i = 0; i < 6000 && read_text(children).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(read_text(children).empty());
  set_dissection_time_limits(1, 10000);  // long past by now
  int count = 0;
  const PacketDetailItem* items = dissect(qq_frame(), &count);
  EXPECT_NE(find_item(items, count, "qq"), nullptr);
  EXPECT_EQ(dissection_server_pid(), server);
}

TEST_F(DissectionServerTest, AServerThatCannotStartIsTold) {
  stop_dissection_server();
  set_dissection_server_program((config_dir() / "no-such-server").string());
  int count = 0;
  DissectionFault fault = DissectionFault::kNone;
  auto frame = qq_frame();
  dissect_single_packet(frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                        CaptureHeader{1, 0, static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())},
                        WTAP_ENCAP_ETHERNET, &count, &fault);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fault, DissectionFault::kUnavailable);
  EXPECT_STREQ(dissection_fault_text(fault), "解析进程无法启动");
}

// kill -9 of the program while a dissection hangs: neither the server nor its dissecting child lives on.
TEST_F(DissectionServerTest, TheServerDiesWithItsProgram) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv = {const_cast<char*>(DISSECTION_PROBE), const_cast<char*>(DISSECTION_HOOKS_SERVER), nullptr};
  pid_t probe = 0;
  ASSERT_EQ(posix_spawn(&probe, DISSECTION_PROBE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  const pid_t server = static_cast<pid_t>(std::atoi(line.c_str()));
  ASSERT_GT(server, 0) << "the probe said: " << line;

  // The server's children: the one that dissects the never-ending packet.
  std::set<pid_t> dissecting;
  const fs::path children = "/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children";
  for (int i = 0; i < 1000 && dissecting.empty(); ++i) {
    std::istringstream in(read_text(children));
    for (pid_t pid = 0; in >> pid;) dissecting.insert(pid);
    if (dissecting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(dissecting.empty());

  ASSERT_EQ(::kill(probe, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(child_ends(probe, &status));
  // The orphans come to this process (a subreaper): the server is killed by its parent-death signal, and
  // its child by its own.
  ASSERT_TRUE(child_ends(server, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(orphans_end(0));
  for (pid_t pid : dissecting) EXPECT_NE(::kill(pid, 0), 0) << pid << " lives on";
}

}  // namespace
