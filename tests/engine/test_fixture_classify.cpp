// Every Ethernet capture of the test captures is classified frame by frame; tshark (one run over all
// frames) serves as the oracle for MAC, address and port texts where it reads the same layers the classifier reads
// (Ethernet, at most two 802.1Q tags, IPv4 or IPv6, then TCP or UDP over an unfragmented IPv4).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/packet/classifier.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARVEX_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARVEX_UNDER_SANITIZER 1
#endif

struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t wire_length;
};

// The frames of a capture, or nothing when libpcap cannot open it or it is not Ethernet.
bool read_ethernet_capture(const fs::path& file, std::vector<Frame>* frames) {
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(file.c_str(), err);
  if (!p) return false;
  bool ethernet = pcap_datalink(p) == DLT_EN10MB;
  if (ethernet) {
    pcap_pkthdr* h;
    const u_char* data;
    while (pcap_next_ex(p, &h, &data) == 1) frames->push_back({std::vector<uint8_t>(data, data + h->caplen), h->len});
  }
  pcap_close(p);
  return ethernet;
}

const char* const kFields[] = {"frame.number", "frame.protocols", "eth.src",     "eth.dst",     "ip.src",
                               "ip.dst",       "ipv6.src",        "ipv6.dst",    "tcp.srcport", "tcp.dstport",
                               "udp.srcport",  "udp.dstport"};
enum Field { kNumber, kProtocols, kEthSrc, kEthDst, kIpSrc, kIpDst, kIp6Src, kIp6Dst, kTcpSrc, kTcpDst, kUdpSrc, kUdpDst };

// Runs tshark (argument vector, no shell) and returns its standard output.
std::string run_tshark(const fs::path& file, const fs::path& config_dir) {
  std::vector<std::string> args = {"tshark", "-n", "-r", file.string(), "-o", "ip.defragment:FALSE", "-T", "fields",
                                   "-E", "separator=/t", "-E", "occurrence=f"};
  for (const char* f : kFields) {
    args.push_back("-e");
    args.push_back(f);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"WIRESHARK_CONFIG_DIR=" + config_dir.string()};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "WIRESHARK_CONFIG_DIR=", 21) != 0) envp.push_back(*e);
  envp.push_back(env_text[0].data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "tshark", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return text;
}

bool tshark_available() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / "tshark").c_str(), X_OK) == 0) return true;
  return false;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::stringstream s(line);
  while (std::getline(s, part, sep)) parts.push_back(part);
  if (!line.empty() && line.back() == sep) parts.emplace_back();
  return parts;
}

bool same_ipv6(const std::string& a, const std::string& b) {
  in6_addr x{}, y{};
  return inet_pton(AF_INET6, a.c_str(), &x) == 1 && inet_pton(AF_INET6, b.c_str(), &y) == 1 &&
         std::memcmp(&x, &y, sizeof x) == 0;
}

// Ethernet, at most two 802.1Q tags (ethertype 0x8100 in the frame itself), then IPv4 or IPv6.
bool plain_ip_path(const std::vector<uint8_t>& f, const std::string& protocols, bool* v6) {
  static const std::regex kPath("^eth:ethertype:(vlan:ethertype:){0,2}(ip|ipv6)(:.*)?$");
  std::smatch m;
  if (!std::regex_match(protocols, m, kPath)) return false;
  size_t at = 12;
  for (int i = 0; i < 3 && f.size() >= at + 2 && (f[at] << 8 | f[at + 1]) == 0x8100; ++i) at += 4;
  if (f.size() < at + 2) return false;
  uint16_t type = uint16_t(f[at] << 8 | f[at + 1]);
  if (at > 20) return false;  // three tags
  *v6 = m[2] == "ipv6";
  // The walker reads addresses only from a header captured whole (IPv6 40 bytes, IPv4 20).
  if (f.size() < at + 2 + (*v6 ? 40 : 20)) return false;
  return type == (*v6 ? 0x86DD : 0x0800);
}

struct Totals {
  size_t files = 0, frames = 0, macs = 0, addresses = 0, ports = 0;
};

TEST(FixtureCaptures, EveryFrameClassifiesAndAgreesWithTshark) {
  fs::path dir = QUARVEX_FIXTURE_PCAPS;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no fixture captures at " << dir;
  testsupport::TempDir temp;
  temp.write("bin/conf/tcp.cfg", "");
  testsupport::ScopedInstallDir install(temp);
  fs::copy_file(fs::path(QUARVEX_SOURCE_DIR) / "conf/tcp.cfg", install.conf() / "tcp.cfg",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(QUARVEX_SOURCE_DIR) / "conf/udp.cfg", install.conf() / "udp.cfg",
                fs::copy_options::overwrite_existing);
  load_port_names();

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::vector<Frame>> captures(files.size());
  std::vector<bool> ethernet(files.size());
  for (size_t i = 0; i < files.size(); ++i) ethernet[i] = read_ethernet_capture(files[i], &captures[i]);

  // Classification without fault: every frame, from an exact-size copy.
  Totals totals;
  auto record = std::make_unique<PacketRecord>();
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ethernet[i]) continue;
    ++totals.files;
    for (const Frame& f : captures[i]) {
      std::vector<uint8_t> exact(f.bytes);
      std::memset(record.get(), 0, sizeof(PacketRecord));
      ASSERT_EQ(classify_packet(exact.data(), uint32_t(exact.size()), record.get()), exact.size() >= 14 ? 1 : 0);
      ASSERT_LE(record->depth, 6);
      ++totals.frames;
    }
  }
  ASSERT_GT(totals.files, 100u);

#ifdef QUARVEX_UNDER_SANITIZER
  return;  // the sanitizer builds check the walk itself; the oracle comparison runs in the plain build
#endif
  if (!tshark_available()) GTEST_SKIP() << "tshark missing";

  // One tshark run over all frames gathered into one capture (a run per file costs a second each).
  std::vector<testsupport::PcapFrame> all;
  std::vector<std::pair<size_t, size_t>> origin;  // frame number - 1 -> (file, frame)
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ethernet[i]) continue;
    for (size_t k = 0; k < captures[i].size(); ++k) {
      all.push_back({captures[i][k].bytes, captures[i][k].wire_length, 1700000000, uint32_t(all.size() % 1000000)});
      origin.emplace_back(i, k);
    }
  }
  fs::path combined = temp.path() / "all.pcap";
  ASSERT_TRUE(testsupport::write_pcap(combined, all, testsupport::kLinkEthernet, 262144));
  std::string output = run_tshark(combined, temp.path());
  ASSERT_FALSE(output.empty()) << "tshark gave no output";

  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> v = split(line, '\t');
    ASSERT_EQ(v.size(), std::size(kFields)) << line;
    size_t number = std::stoul(v[kNumber]);
    ASSERT_TRUE(number >= 1 && number <= origin.size());
    const auto [file, index] = origin[number - 1];
    const std::vector<uint8_t>& f = captures[file][index].bytes;
    if (f.size() < 14) continue;
    SCOPED_TRACE(files[file].filename().string() + " frame " + std::to_string(index + 1) + " " + v[kProtocols]);
    std::memset(record.get(), 0, sizeof(PacketRecord));
    classify_packet(f.data(), uint32_t(f.size()), record.get());

    // Cisco ISL frames (eth:eth) carry their first Ethernet fields inside the ISL header.
    const bool isl = v[kProtocols] == "eth:eth" || v[kProtocols].rfind("eth:eth:", 0) == 0;
    if (!v[kEthSrc].empty() && !isl) {
      EXPECT_EQ(record->src_mac, v[kEthSrc]);
      EXPECT_EQ(record->dst_mac, v[kEthDst]);
      ++totals.macs;
    }
    bool v6 = false;
    if (!plain_ip_path(f, v[kProtocols], &v6)) continue;
    if (!v6 && !v[kIpSrc].empty()) {
      EXPECT_EQ(record->src_addr, v[kIpSrc]);
      EXPECT_EQ(record->dst_addr, v[kIpDst]);
      ++totals.addresses;
    } else if (v6 && !v[kIp6Src].empty()) {
      EXPECT_TRUE(same_ipv6(record->src_addr, v[kIp6Src])) << record->src_addr << " vs " << v[kIp6Src];
      EXPECT_TRUE(same_ipv6(record->dst_addr, v[kIp6Dst])) << record->dst_addr << " vs " << v[kIp6Dst];
      ++totals.addresses;
    }
    // Ports: an unfragmented IPv4 carrying TCP or UDP whose header the walker read whole.
    if (v6 || record->transport == kTransportNone || record->depth < 4) continue;
    size_t ip = 14;
    while ((f[ip - 2] << 8 | f[ip - 1]) == 0x8100) ip += 4;
    bool fragment = ((f[ip + 6] << 8 | f[ip + 7]) & 0x3FFF) != 0;
    if (fragment) continue;
    const std::string& sport = record->transport == kTransportTcp ? v[kTcpSrc] : v[kUdpSrc];
    const std::string& dport = record->transport == kTransportTcp ? v[kTcpDst] : v[kUdpDst];
    if (sport.empty()) continue;
    EXPECT_EQ(std::to_string(record->src_port), sport);
    EXPECT_EQ(std::to_string(record->dst_port), dport);
    ++totals.ports;
  }
  std::printf("files %zu, frames %zu, MAC pairs %zu, address pairs %zu, port pairs %zu compared\n", totals.files,
              totals.frames, totals.macs, totals.addresses, totals.ports);
  EXPECT_GT(totals.macs, totals.frames * 9 / 10);
  EXPECT_GT(totals.addresses, 1000u);
  EXPECT_GT(totals.ports, 500u);
}

}  // namespace
