// The protocol classifier: level paths, address and port texts, port-name tables, record completion and
// the file record builder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"

using testsupport::Bytes;
using testsupport::FrameBuilder;

namespace {

// Joins the first depth entries of levels with a slash, so a walk of Ethernet, IP and TCP reads
// "Ethernet/IP/TCP" and a record of depth 0 gives an empty string. Unlike path_key, which
// completion joins with no separator, this text exists only for the checks here.
std::string path_of(const PacketRecord& r) {
  std::string path;
  for (int i = 0; i < r.depth; ++i) path += (i ? "/" : "") + std::string(r.levels[i]);
  return path;
}

// A zeroed record on the heap (records are large).
std::unique_ptr<PacketRecord> blank() {
  // The byte-wise clear gives every blank record the same bytes, padding included. The rejection
  // test relies on that when it compares a record with a second blank one using memcmp.
  auto r = std::make_unique<PacketRecord>();
  std::memset(r.get(), 0, sizeof(PacketRecord));
  return r;
}

std::unique_ptr<PacketRecord> classify(const Bytes& frame) {
  auto r = blank();
  // EXPECT rather than ASSERT, so a frame that is not accepted still hands back its record and the
  // caller's other checks still report.
  EXPECT_EQ(classify_packet(frame.data(), uint32_t(frame.size()), r.get()), 1);
  return r;
}

// Port tables with a few names, loaded from files written in a temporary install folder.
class ClassifierTest : public ::testing::Test {
 protected:
  // The port files are written before load_port_names reads them into the two global tables. Port
  // 53 is named DNS for TCP and DOMAIN for UDP, so a case shows which table it used. HTTP-ALT on
  // 3000 gives a named port above an unnamed one.
  void SetUp() override {
    install_ = std::make_unique<testsupport::ScopedInstallDir>(dir_);
    dir_.write("bin/conf/tcp.cfg", "FTP|21\nDNS|53\nHTTP|80\nHTTP-ALT|3000\n");
    dir_.write("bin/conf/udp.cfg", "DOMAIN|53\nNTP|123\nSYSLOG|514\n");
    load_port_names();
  }
  // The tables are globals that outlive the fixture, so they are cleared here and index_port_names
  // is run again over the empty tables. Later tests then start with no names. The install folder
  // is reset first.
  void TearDown() override {
    install_.reset();
    std::memset(g_tcp_port_names, 0, sizeof g_tcp_port_names);
    std::memset(g_udp_port_names, 0, sizeof g_udp_port_names);
    index_port_names();
  }
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedInstallDir> install_;
};

// In the cases, transport is 1 for TCP and 2 for UDP. It is 0 for everything else, including UDP
// over IPv6. Ports stay 0 whenever the walker did not reach a full TCP or UDP header.
struct PathCase {
  const char* name;
  Bytes frame;
  const char* path;
  const char* src_addr;  // as the walker writes it (before completion)
  const char* dst_addr;
  uint16_t src_port, dst_port;
  uint8_t transport;
};

// Port naming follows the cases. When both ports are named, the lower port's name wins: 80 and 53
// give DNS. When one is named, that one is used: 2000 and 3000 give HTTP-ALT. When neither is
// named, the protocol's fallback leaf is used. The fourth ipv4 argument is a fragment offset, and
// a nonzero one stops the walk at IP. The fifth argument adds option bytes.
TEST_F(ClassifierTest, PathsAddressesAndPortsOfBuiltFrames) {
  const std::string a = "10.0.0.1", b = "192.168.100.254";
  const std::vector<PathCase> cases = {
      {"14-byte IPv4 frame", FrameBuilder().ethernet(0x0800).build(), "Ethernet/IP", "", "", 0, 0, 0},
      {"TCP to FTP", FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(1025, 21).build(),
       "Ethernet/IP/TCP/FTP", "10.0.0.1", "192.168.100.254", 1025, 21, 1},
      {"lower named port wins", FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(80, 53).build(),
       "Ethernet/IP/TCP/DNS", "10.0.0.1", "192.168.100.254", 80, 53, 1},
      {"only the higher port named", FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(2000, 3000).build(),
       "Ethernet/IP/TCP/HTTP-ALT", "10.0.0.1", "192.168.100.254", 2000, 3000, 1},
      {"no TCP port named", FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(40000, 40001).build(),
       "Ethernet/IP/TCP/TCP其他", "10.0.0.1", "192.168.100.254", 40000, 40001, 1},
      {"no UDP port named", FrameBuilder().ethernet(0x0800).ipv4(a, b, 17).udp(40000, 40001).build(),
       "Ethernet/IP/UDP/UDP其他", "10.0.0.1", "192.168.100.254", 40000, 40001, 2},
      {"equal ports", FrameBuilder().ethernet(0x0800).ipv4(a, b, 17).udp(123, 123).build(),
       "Ethernet/IP/UDP/NTP", "10.0.0.1", "192.168.100.254", 123, 123, 2},
      {"TCP header of 19 bytes", [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(1025, 21).build();
         // Dropping the last byte leaves a 19-byte TCP header. The TCP level and transport are
         // still set, but no ports are read and no port-name level is added.
         f.pop_back(); return f; }(),
       "Ethernet/IP/TCP", "10.0.0.1", "192.168.100.254", 0, 0, 1},
      {"UDP header of 7 bytes", [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4(a, b, 17).udp(1, 53).build();
         // Likewise for UDP: 7 header bytes give the UDP level with ports 0.
         f.pop_back(); return f; }(),
       "Ethernet/IP/UDP", "10.0.0.1", "192.168.100.254", 0, 0, 2},
      {"later fragment", FrameBuilder().ethernet(0x0800).ipv4(a, b, 6, 185).tcp(1025, 21).build(), "Ethernet/IP",
       "10.0.0.1", "192.168.100.254", 0, 0, 0},
      {"IP options", FrameBuilder().ethernet(0x0800).ipv4(a, b, 17, 0, 8).udp(5000, 514).build(),
       "Ethernet/IP/UDP/SYSLOG", "10.0.0.1", "192.168.100.254", 5000, 514, 2},
      {"IPv4 header of 19 bytes", [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).build();
         // With 19 IPv4 header bytes, nothing past the Ethernet level is read. Even the addresses
         // stay empty.
         f.pop_back(); return f; }(), "Ethernet/IP", "", "", 0, 0, 0},
      {"header length beyond the bytes", [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(1025, 21).build();
         // 0x4F sets an IHL of 15, a 60-byte header. From offset 14 that ends at 74, past the 54
         // bytes built. The addresses and the TCP level are kept, but the ports are not read.
         f[14] = 0x4F; return f; }(),
       "Ethernet/IP/TCP", "10.0.0.1", "192.168.100.254", 0, 0, 1},
      {"header length below 20 bytes", [&] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4(a, b, 6).tcp(1025, 21).build();
         // 0x42 sets an IHL of 2, an 8-byte header, below the 20-byte minimum. The walk again
         // names TCP but reads no ports.
         f[14] = 0x42; return f; }(),
       "Ethernet/IP/TCP", "10.0.0.1", "192.168.100.254", 0, 0, 1},
      {"unknown IP protocol", FrameBuilder().ethernet(0x0800).ipv4(a, b, 200).pad_to(60).build(), "Ethernet/IP",
       "10.0.0.1", "192.168.100.254", 0, 0, 0},
      {"ICMP", FrameBuilder().ethernet(0x0800).ipv4(a, b, 1).pad_to(60).build(), "Ethernet/IP/ICMP", "10.0.0.1",
       "192.168.100.254", 0, 0, 0},
      {"IP in IP", FrameBuilder().ethernet(0x0800).ipv4(a, b, 41).pad_to(60).build(), "Ethernet/IP/IPV6",
       "10.0.0.1", "192.168.100.254", 0, 0, 0},
      {"two 802.1Q tags", FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x0800).ipv4(a, b, 6).tcp(1025, 80).build(),
       "Ethernet/8021Q/IP/TCP/HTTP", "10.0.0.1", "192.168.100.254", 1025, 80, 1},
      {"one 802.1Q tag", FrameBuilder().ethernet(0x8100).vlan(0x0800).ipv4(a, b, 17).udp(53, 9999).build(),
       "Ethernet/8021Q/IP/UDP/DOMAIN", "10.0.0.1", "192.168.100.254", 53, 9999, 2},
      {"three 802.1Q tags", FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x8100).vlan(0x0800).ipv4(a, b, 6).tcp(1, 2).build(),
       "Ethernet/8021Q", "", "", 0, 0, 0},
      {"802.1Q tag cut short", FrameBuilder().ethernet(0x8100).raw({0, 10, 8}).build(), "Ethernet/8021Q", "", "", 0,
       0, 0},
      {"IPv6 UDP", FrameBuilder().ethernet(0x86DD).ipv6("2001:db8::1", "fe80::2", 17).udp(53, 1000).build(),
       "Ethernet/IPv6/UDPv6", "2001:0db8:0000:0000:0000:0000:0000:0001", "fe80:0000:0000:0000:0000:0000:0000:0002", 0, 0,
       0},
      {"IPv6 next header 135", FrameBuilder().ethernet(0x86DD).ipv6("::1", "::2", 135).build(),
       "Ethernet/IPv6/MOBILITYv6", "0000:0000:0000:0000:0000:0000:0000:0001",
       "0000:0000:0000:0000:0000:0000:0000:0002", 0, 0, 0},
      {"IPv6 header of 39 bytes", [&] { Bytes f = FrameBuilder().ethernet(0x86DD).ipv6("::1", "::2", 6).build();
         f.pop_back(); return f; }(), "Ethernet/IPv6", "", "", 0, 0, 0},
      {"PPPoE session with IPv4/UDP", FrameBuilder().ethernet(0x8864).pppoe(0x0021).ipv4(a, b, 17).udp(7000, 123).build(),
       "Ethernet/PPPOE/IP/UDP/NTP", "10.0.0.1", "192.168.100.254", 7000, 123, 2},
      {"PPPoE discovery walked as PPP", FrameBuilder().ethernet(0x8863).pppoe(0x0057).ipv6("::1", "::2", 58).build(),
       "Ethernet/PPPOE/IPv6/ICMPv6", "0000:0000:0000:0000:0000:0000:0000:0001",
       "0000:0000:0000:0000:0000:0000:0000:0002", 0, 0, 0},
      {"PPP with address/control and compressed protocol",
       FrameBuilder().ethernet(0x8864).raw({0x11, 0, 0, 1, 0, 0, 0xFF, 0x03, 0x21}).ipv4(a, b, 6).tcp(21, 5000).build(),
       "Ethernet/PPPOE/IP/TCP/FTP", "10.0.0.1", "192.168.100.254", 21, 5000, 1},
      {"PPP protocol 0x0800", FrameBuilder().ethernet(0x8864).pppoe(0x0800).ipv4(a, b, 2).pad_to(80).build(),
       "Ethernet/PPPOE/IP/IGMP", "10.0.0.1", "192.168.100.254", 0, 0, 0},
      {"PPPoE header cut short", FrameBuilder().ethernet(0x8864).raw({0x11, 0, 0, 1, 0}).build(), "Ethernet/PPPOE",
       "", "", 0, 0, 0},
      {"PPPoE with unknown PPP protocol", FrameBuilder().ethernet(0x8864).pppoe(0xC021).pad_to(60).build(),
       "Ethernet/PPPOE", "", "", 0, 0, 0},
      {"two tags then PPPoE", FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x8864).pppoe(0x0021).ipv4(a, b, 6).tcp(1025, 80).build(),
       "Ethernet/8021Q/PPPOE/IP/TCP/HTTP", "10.0.0.1", "192.168.100.254", 1025, 80, 1},
      {"PPP ethertype not walked", FrameBuilder().ethernet(0x880B).raw({0xFF, 0x03, 0x00, 0x21}).ipv4(a, b, 6).tcp(1, 21).build(),
       "Ethernet/PPP", "", "", 0, 0, 0},
      {"ARP", FrameBuilder().ethernet(0x0806).pad_to(60).build(), "Ethernet/ARP/RARP", "", "", 0, 0, 0},
      {"RARP", FrameBuilder().ethernet(0x8035).pad_to(60).build(), "Ethernet/ARP/RARP", "", "", 0, 0, 0},
      {"EAPOL", FrameBuilder().ethernet(0x888E).pad_to(60).build(), "Ethernet/EAPOL", "", "", 0, 0, 0},
      {"MPLS multicast", FrameBuilder().ethernet(0x8848).pad_to(60).build(), "Ethernet/MULTI", "", "", 0, 0, 0},
      {"unknown ethertype", FrameBuilder().ethernet(0x1234).pad_to(60).build(), "Ethernet", "", "", 0, 0, 0},
      {"IPX to NCP", FrameBuilder().ethernet(0x8137).raw({0xE0, 0xE0, 0x03, 0xFF, 0xFF, 0, 40, 0, 17,
                                                         0x00, 0x00, 0xAB, 0xCD, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x04, 0x51,
                                                         0x12, 0x34, 0x56, 0x78, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x40, 0x00}).build(),
       "Ethernet/IPX/NCP", "12345678.66:77:88:99:aa:bb.4000", "0000abcd.00:11:22:33:44:55.0451", 0, 0, 0},
      {"IPX socket 0x0454 unnamed", FrameBuilder().ethernet(0x0054).raw({0xE0, 0xE0, 0x03, 0xFF, 0xFF, 0, 40, 0, 17,
                                                         0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x04, 0x54,
                                                         0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0x04, 0x54}).build(),
       "Ethernet/IPX", "00000002.00:00:00:00:00:02.0454", "00000001.00:00:00:00:00:01.0454", 0, 0, 0},
      {"IPX of 32 bytes", FrameBuilder().ethernet(0x8137).pad_to(14 + 32).build(), "Ethernet/IPX", "", "", 0, 0, 0},
  };
  // Each case is classified into a fresh record, so no field can carry over from the previous
  // frame.
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = classify(c.frame);
    EXPECT_EQ(path_of(*r), c.path);
    EXPECT_STREQ(r->src_addr, c.src_addr);
    EXPECT_STREQ(r->dst_addr, c.dst_addr);
    EXPECT_EQ(r->src_port, c.src_port);
    EXPECT_EQ(r->dst_port, c.dst_port);
    EXPECT_EQ(r->transport, c.transport);
    // Every built frame uses the builder's default MACs, so these two texts are the same for all
    // cases.
    EXPECT_STREQ(r->src_mac, "02:00:00:00:00:01");
    EXPECT_STREQ(r->dst_mac, "02:00:00:00:00:02");
    // The walker writes nothing but its own fields.
    EXPECT_EQ(r->protocol[0], '\0');
    EXPECT_EQ(r->path_key[0], '\0');
    EXPECT_EQ(r->stored_length, 0);
  }
}

// A 13-byte frame is one byte short of an Ethernet header. It is refused with 0 and the record
// stays byte-for-byte blank. A null data pointer is refused too, even with a length of 100.
TEST_F(ClassifierTest, FrameUnder14BytesIsRejectedAndLeavesTheRecordEmpty) {
  Bytes frame = FrameBuilder().ethernet(0x0800).build();
  frame.pop_back();
  auto r = blank();
  auto empty = blank();
  EXPECT_EQ(classify_packet(frame.data(), 13, r.get()), 0);
  EXPECT_EQ(std::memcmp(r.get(), empty.get(), sizeof(PacketRecord)), 0);
  EXPECT_EQ(classify_packet(nullptr, 100, r.get()), 0);
}

// Mixed-case input comes out lowercase, and leading zeros such as "0b" are kept.
TEST_F(ClassifierTest, MacTextsAreLowerCaseInFrameOrder) {
  auto r = classify(FrameBuilder().ethernet(0x0806, "AA:0B:cc:10:EE:ff", "01:23:45:67:89:AB").pad_to(60).build());
  EXPECT_STREQ(r->src_mac, "aa:0b:cc:10:ee:ff");
  EXPECT_STREQ(r->dst_mac, "01:23:45:67:89:ab");
}

// Octets of one, two and three digits, 0 and 255 are all written without leading zeros.
TEST_F(ClassifierTest, IPv4TextsCoverEveryDigitCount) {
  auto r = classify(FrameBuilder().ethernet(0x0800).ipv4("0.9.10.99", "100.199.200.255", 1).pad_to(60).build());
  EXPECT_STREQ(r->src_addr, "0.9.10.99");
  EXPECT_STREQ(r->dst_addr, "100.199.200.255");
}

// complete_record copies the deepest level into protocol and leaf_name and joins the levels with
// no separator into path_key. When the walk left the addresses empty, the MAC texts are used in
// their place, as for the bare IP frame and the unknown ethertype.
TEST_F(ClassifierTest, CompletionFallsBackToMacsAndJoinsTheLevels) {
  struct Case {
    Bytes frame;
    const char *protocol, *path_key, *src_addr, *dst_addr;
  };
  const std::vector<Case> cases = {
      {FrameBuilder().ethernet(0x0800).build(), "IP", "EthernetIP", "02:00:00:00:00:01", "02:00:00:00:00:02"},
      {FrameBuilder().ethernet(0x0800).ipv4("1.2.3.4", "5.6.7.8", 6).tcp(1025, 21).build(), "FTP",
       "EthernetIPTCPFTP", "1.2.3.4", "5.6.7.8"},
      {FrameBuilder().ethernet(0x4321).pad_to(60).build(), "Ethernet", "Ethernet", "02:00:00:00:00:01",
       "02:00:00:00:00:02"},
      {FrameBuilder().ethernet(0x8100).vlan(0x0800).ipv4("1.2.3.4", "5.6.7.8", 17).udp(9, 9).build(), "UDP其他",
       "Ethernet8021QIPUDPUDP其他", "1.2.3.4", "5.6.7.8"},
  };
  for (const Case& c : cases) {
    auto r = classify(c.frame);
    // Completion runs on the walker's output, after classification.
    complete_record(r.get());
    SCOPED_TRACE(c.path_key);
    EXPECT_STREQ(r->protocol, c.protocol);
    EXPECT_STREQ(r->leaf_name, c.protocol);
    EXPECT_STREQ(r->path_key, c.path_key);
    EXPECT_STREQ(r->src_addr, c.src_addr);
    EXPECT_STREQ(r->dst_addr, c.dst_addr);
  }
}

// "A" plus ten 3-byte characters is 31 bytes. The key is Ethernet(8), 8021Q(5), PPPOE(5), IP(2)
// and TCP(3), 23 bytes, plus 31, which makes 54.
TEST_F(ClassifierTest, DeepestWalkWithLongestPortNameFitsTheRecord) {
  // Six levels, the last a 31-byte name of multi-byte characters: every field keeps it whole.
  dir_.write("bin/conf/tcp.cfg", "A其其其其其其其其其其|4000\n");
  // Loading again replaces the fixture's TCP names with this single entry.
  load_port_names();
  // Destination port 50000 is unnamed, so the leaf comes from source port 4000.
  auto r = classify(FrameBuilder().ethernet(0x8100).vlan(0x8864).pppoe(0x21).ipv4("1.1.1.1", "2.2.2.2", 6).tcp(4000, 50000).build());
  EXPECT_EQ(r->depth, 6);
  EXPECT_STREQ(r->levels[5], "A其其其其其其其其其其");
  complete_record(r.get());
  EXPECT_STREQ(r->protocol, "A其其其其其其其其其其");
  std::string key = r->path_key;
  EXPECT_EQ(key, "Ethernet8021QPPPOEIPTCPA其其其其其其其其其其");
  EXPECT_LE(key.size(), 63u);
}

// One port file's text, the TCP port to look up afterwards, and the name expected there. An empty
// string means the port is unnamed.
struct PortFileCase {
  const char* name;
  std::string file;
  int port;
  const char* expected;
};

// Names are cut to at most 31 bytes, and never inside a UTF-8 character. Thirty 'a' plus a 3-byte
// character would need 33 bytes, and 31 would split the character, so 30 bytes remain. The number
// is read as digits up to the first other character and taken modulo 65536: 65537 gives 1 and -1
// gives 65535. A hash does not start a comment. Only blanks before the number are skipped; a blank
// before the bar is kept.
TEST_F(ClassifierTest, PortFilesAreReadAsNameBarPortLines) {
  const std::vector<PortFileCase> cases = {
      {"simple", "FTP|21\n", 21, "FTP"},
      {"later line wins", "HTTP|80\nWWW|80\n", 80, "WWW"},
      {"cut to 31 characters", std::string(40, 'x') + "|81\n", 81, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"UTF-8 name cut on a character boundary", std::string(30, 'a') + "名字|82\n", 82,
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"hash is part of the name", "#x|1\n", 1, "#x"},
      {"blank before the bar stays", "FTP |21\n", 21, "FTP "},
      {"line trimmed, blanks before the number skipped", "  \tSSH|  22 \r\n", 22, "SSH"},
      {"CRLF lines", "TELNET|23\r\nSMTP|25\r\n", 25, "SMTP"},
      {"modulo 65536", "WRAP|65537\n", 1, "WRAP"},
      {"negative number wraps", "NEG|-1\n", 65535, "NEG"},
      {"digits up to the first other character", "X|443abc\n", 443, "X"},
      {"line without a bar skipped", "NOBAR 21\nFTP|21\n", 21, "FTP"},
      {"second bar part of the number text", "A|7|8\n", 7, "A"},
      {"no newline at the end", "LAST|99", 99, "LAST"},
      {"overlong line keeps its start and is not read twice", "LONG|1000" + std::string(2000, ' ') + "|1001\n",
       1001, ""},
  };
  for (const PortFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the file and reloads it. Loading clears both tables, so a name from an
    // earlier case, such as FTP on 21, cannot satisfy a later one.
    dir_.write("bin/conf/tcp.cfg", c.file);
    load_port_names();
    EXPECT_STREQ(g_tcp_port_names[c.port], c.expected);
  }
}

// Removing udp.cfg and reloading empties the UDP table. TCP port 21, named in SetUp, is gone as
// well, because each load starts from cleared tables.
TEST_F(ClassifierTest, LoadingClearsBothTablesAndAMissingFileLeavesItsTableEmpty) {
  EXPECT_STREQ(g_udp_port_names[53], "DOMAIN");
  std::filesystem::remove(dir_.path() / "bin/conf/udp.cfg");
  dir_.write("bin/conf/tcp.cfg", "SSH|22\n");
  load_port_names();
  EXPECT_STREQ(g_udp_port_names[53], "");
  EXPECT_STREQ(g_tcp_port_names[21], "");
  EXPECT_STREQ(g_tcp_port_names[22], "SSH");
}

// Trimming is done in place, which is why each input is copied into a writable buffer first. Inner
// blanks and multi-byte characters are left alone.
TEST(TrimLine, RemovesBlanksTabsCrLfAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{" \t a b \r\n", "a b"}, Case{"", ""}, Case{" \r\n\t", ""}, Case{"x", "x"},
                 Case{"\n名字 ", "名字"}}) {
    char buf[64];
    std::strcpy(buf, c.in);
    trim_line(buf);
    EXPECT_STREQ(buf, c.out);
  }
}

// Offset and length are checked only when found is true.
struct UdpPayloadCase {
  const char* name;
  Bytes frame;
  bool found;
  uint32_t offset, length;
};

// Offsets add up as 14 Ethernet bytes, 20 IP bytes and 8 UDP bytes, which makes 42. Twelve option
// bytes give 54, and each 802.1Q tag adds 4, giving 46 and 50. The PPPoE header plus the PPP
// protocol adds 8, giving 50. IPv6, a later fragment, TCP and a third tag are not searched.
TEST(FindUdpPayload, FindsThePayloadBehindTagsPppoeAndOptions) {
  const Bytes payload = {1, 2, 3, 4, 5};
  const std::vector<UdpPayloadCase> cases = {
      {"untagged", FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).raw(payload).build(), true, 42, 5},
      {"IP options", FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17, 0, 12).udp(1, 53).raw(payload).build(), true, 54, 5},
      {"one tag", FrameBuilder().ethernet(0x8100).vlan(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).raw(payload).build(), true, 46, 5},
      {"two tags", FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).raw(payload).build(), true, 50, 5},
      {"PPPoE", FrameBuilder().ethernet(0x8864).pppoe(0x0021).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).raw(payload).build(), true, 50, 5},
      {"Ethernet padding beyond the UDP length",
       FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).raw({9}).build(), true, 42, 1},
      {"empty payload", FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).build(), true, 42, 0},
      {"UDP header cut short", [] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).build();
         // Cutting the frame to 41 bytes leaves the UDP header one byte short of ending at 42.
         f.resize(41); return f; }(), false, 0, 0},
      {"header length beyond the frame", [] { Bytes f = FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).build();
         f[14] = 0x4F; return f; }(), false, 0, 0},
      {"TCP", FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 6).tcp(1, 53).build(), false, 0, 0},
      {"later fragment", FrameBuilder().ethernet(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17, 10).udp(1, 53).build(), false, 0, 0},
      {"IPv6", FrameBuilder().ethernet(0x86DD).ipv6("::1", "::2", 17).udp(1, 53).build(), false, 0, 0},
      {"three tags", FrameBuilder().ethernet(0x8100).vlan(0x8100).vlan(0x8100).vlan(0x0800).ipv4("1.1.1.1", "2.2.2.2", 17).udp(1, 53).build(), false, 0, 0},
      {"short frame", Bytes(13, 0), false, 0, 0},
  };
  for (const UdpPayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t offset = 77, length = 77;
    Bytes frame = c.frame;
    // This case is padded to 60 bytes only after building. The UDP length field still says 9, so
    // the payload length comes out as 1, not the bytes up to the frame's end.
    if (std::string(c.name) == "Ethernet padding beyond the UDP length") frame.resize(60, 0);
    // ASSERT, so a wrong found result stops the case before its offsets are read.
    ASSERT_EQ(find_udp_payload(frame.data(), uint32_t(frame.size()), &offset, &length), c.found);
    if (!c.found) continue;
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
    // Checked in 64 bits so that the sum cannot wrap while testing that the payload lies inside
    // the frame.
    EXPECT_LE(uint64_t(offset) + length, frame.size());
  }
}

}  // namespace

namespace {

// Reads the port files shipped in the source tree's conf folder. It requires at least 100 named
// ports per table and spot-checks well-known services.
TEST(ShippedPortFiles, NameTheCommonServicesOfALan) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  for (const char* name : {"tcp.cfg", "udp.cfg"})
    std::filesystem::copy_file(std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf" / name, install.conf() / name);
  load_port_names();
  int tcp = 0, udp = 0;
  // Scans all 65536 entries of both tables and counts the names that are not empty.
  for (int port = 0; port < 65536; ++port) {
    tcp += g_tcp_port_names[port][0] != '\0';
    udp += g_udp_port_names[port][0] != '\0';
  }
  EXPECT_GE(tcp, 100);
  EXPECT_GE(udp, 100);
  struct Case {
    // A pointer to rows of kPortNameSize characters, so either global table fits this one field.
    const char (*table)[kPortNameSize];
    int port;
    const char* name;
  };
  for (Case c : {Case{g_tcp_port_names, 21, "FTP"}, Case{g_tcp_port_names, 22, "SSH"}, Case{g_tcp_port_names, 80, "HTTP"},
                 Case{g_tcp_port_names, 443, "HTTPS"}, Case{g_tcp_port_names, 445, "MICROSOFT-DS"},
                 Case{g_tcp_port_names, 3389, "MS-WBT-SERVER"}, Case{g_udp_port_names, 53, "DOMAIN"},
                 Case{g_udp_port_names, 67, "BOOTPS"}, Case{g_udp_port_names, 123, "NTP"},
                 Case{g_udp_port_names, 137, "NETBIOS-NS"}, Case{g_udp_port_names, 1900, "SSDP"},
                 Case{g_udp_port_names, 5353, "MDNS"}}) {
    EXPECT_STREQ(c.table[c.port], c.name) << c.port;
  }
  // This is a plain TEST with no fixture TearDown, so the loaded names are cleared here for the
  // tests that follow.
  std::memset(g_tcp_port_names, 0, sizeof g_tcp_port_names);
  std::memset(g_udp_port_names, 0, sizeof g_udp_port_names);
  index_port_names();
}

}  // namespace
