// The statistics trees against tshark's endpoint statistics over the shared fixture captures.
//
// Every Ethernet capture of the fixture folder is fed, in name order, through handle_captured_packet on
// method 1 with no groups configured. tshark reads the same captures concatenated (mergecap -a) and gives
// its IPv4 and Ethernet endpoint tables (packets and wire bytes) and, per frame, the addresses it saw.
// The packets and bytes of every IPv4 address node of the IP tree and of every MAC node of the MAC tree
// must equal tshark's, except for the addresses that the trees' own rules count differently:
//  - frames in which tshark sees more than one IPv4 or Ethernet header (tunnels, ICMP errors quoting a
//    header): tshark counts every header, the trees count the outer addresses only;
//  - frames whose source and destination are the same address: tshark counts the endpoint twice, a node
//    counts a packet once;
//  - frames whose outer addresses the classifier reads differently from tshark (it walks Ethernet, 802.1Q
//    and PPPoE only; tshark reads the inner Ethernet header of Cisco ISL frames);
//  - an IPv4 header longer than the captured bytes: tshark stops dissecting before it counts the
//    endpoints, the classifier takes the addresses from the header's first 20 bytes;
//  - MAC nodes only: a frame whose record addresses are neither IPv4 nor MAC texts (IPv6, IPX) counts in no
//    MAC node, and an IPv4 address seen behind several MACs counts below the MAC it was first seen with.
// The addresses those frames touch are left out of the comparison; everything else must match exactly.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/packet/classifier.h"
#include "engine/config/text_helpers.h"
#include "engine/capture/intake.h"
#include "tests/support/analysis_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program with an argument vector; its standard output goes to `out_file`. Returns the exit status.
int run_program(const std::vector<std::string>& args, const fs::path& out_file) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

struct Counts {
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

struct TsharkFrame {
  std::vector<std::string> eth_src, eth_dst, ip_src, ip_dst;
  uint64_t cap_len = 0, ip_hdr_len = 0;
};

struct OurFrame {
  std::string src_mac, dst_mac, src_addr, dst_addr;
};

void collect(AnalysisNode* node, int kind, std::map<std::string, Counts>* out, bool ipv4_only) {
  if (node->kind == kind && (!ipv4_only || is_ipv4_text(node->name)))
    (*out)[node->name] = {node->stats.packets, node->stats.bytes};
  for (AnalysisNode* child : node->children.items<AnalysisNode>()) collect(child, kind, out, ipv4_only);
}

TEST(AnalysisOracle, EndpointsEqualTshark) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(QUARVEX_FIXTURE_PCAPS)) {
    std::string ext = e.path().extension();
    // QUARVEX_ORACLE_ONLY=<part of a file name> narrows the run when a difference is investigated.
    const char* only = getenv("QUARVEX_ORACLE_ONLY");
    if (only && e.path().filename().string().find(only) == std::string::npos) continue;
    if (ext == ".pcap" || ext == ".pcapng") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  testsupport::AnalysisHarness h;
  ASSERT_TRUE(allocate_packet_ring(1000));
  reset_packet_ring_and_counters();

  // Our side, and the classifier's reading of every frame for the rules above.
  std::vector<std::string> used;
  std::vector<OurFrame> ours;
  char errbuf[PCAP_ERRBUF_SIZE];
  for (const fs::path& f : files) {
    pcap_t* p = pcap_open_offline(f.c_str(), errbuf);
    if (!p) continue;
    if (pcap_datalink(p) != DLT_EN10MB) {
      pcap_close(p);
      continue;
    }
    used.push_back(f.string());
    struct pcap_pkthdr* ph;
    const u_char* data;
    while (pcap_next_ex(p, &ph, &data) == 1) {
      CaptureHeader header{static_cast<uint32_t>(ph->ts.tv_sec), static_cast<uint32_t>(ph->ts.tv_usec), ph->caplen,
                           ph->len};
      handle_captured_packet(nullptr, &header, data);
      PacketRecord r;
      memset(&r, 0, sizeof r);
      OurFrame of;
      if (classify_packet(data, ph->caplen, &r)) {
        complete_record(&r);
        of = {r.src_mac, r.dst_mac, r.src_addr, r.dst_addr};
      }
      ours.push_back(of);
    }
    pcap_close(p);
  }
  if (!getenv("QUARVEX_ORACLE_ONLY")) {
    ASSERT_GT(used.size(), 100u);
  }

  testsupport::TempDir work;
  fs::path merged = work.path() / "all.pcapng";
  std::vector<std::string> merge = {"mergecap", "-a", "-w", merged.string()};
  merge.insert(merge.end(), used.begin(), used.end());
  ASSERT_EQ(run_program(merge, work.path() / "merge.out"), 0);
  fs::path out = work.path() / "tshark.out";
  ASSERT_EQ(run_program({"tshark", "-n", "-r", merged.string(), "-T", "fields", "-E", "occurrence=a", "-E",
                         "separator=/t", "-e", "eth.src", "-e", "eth.dst", "-e", "ip.src", "-e", "ip.dst", "-e", "frame.cap_len", "-e", "ip.hdr_len", "-z",
                         "endpoints,eth", "-z", "endpoints,ip"},
                        out),
            0);

  // Per-frame lines, then the two tables.
  std::ifstream in(out);
  std::string line;
  std::vector<TsharkFrame> frames;
  std::map<std::string, Counts> eth_endpoints, ip_endpoints;
  std::map<std::string, Counts>* table = nullptr;
  bool in_tables = false;
  while (std::getline(in, line)) {
    if (line.rfind("=====", 0) == 0) {
      in_tables = true;
      continue;
    }
    if (!in_tables) {
      auto f = split(line, '\t');
      f.resize(6);
      auto list = [](const std::string& v) { return v.empty() ? std::vector<std::string>{} : split(v, ','); };
      TsharkFrame t{list(f[0]), list(f[1]), list(f[2]), list(f[3])};
      t.cap_len = strtoull(f[4].c_str(), nullptr, 10);
      t.ip_hdr_len = strtoull(f[5].c_str(), nullptr, 10);  // the first header's
      frames.push_back(t);
      continue;
    }
    if (line.rfind("Ethernet Endpoints", 0) == 0) table = &eth_endpoints;
    else if (line.rfind("IPv4 Endpoints", 0) == 0) table = &ip_endpoints;
    else if (table && !line.empty() && line[0] != ' ' && line.rfind("Filter:", 0) != 0) {
      std::istringstream row(line);
      std::string address;
      Counts c;
      if (row >> address >> c.packets >> c.bytes) (*table)[address] = c;
    }
  }
  ASSERT_EQ(frames.size(), ours.size()) << "tshark and libpcap read a different number of frames";
  ASSERT_FALSE(ip_endpoints.empty());
  ASSERT_FALSE(eth_endpoints.empty());

  // The rules' exclusions.
  std::set<std::string> skip_ip, skip_mac;
  std::map<std::string, std::set<std::string>> macs_of_ip;
  auto skip_all = [](std::set<std::string>& s, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    s.insert(a.begin(), a.end());
    s.insert(b.begin(), b.end());
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    const TsharkFrame& t = frames[i];
    const OurFrame& o = ours[i];
    bool many_ip = t.ip_src.size() > 1 || t.ip_dst.size() > 1;
    bool many_eth = t.eth_src.size() > 1 || t.eth_dst.size() > 1;
    std::string t_src = t.ip_src.empty() ? "" : t.ip_src[0], t_dst = t.ip_dst.empty() ? "" : t.ip_dst[0];
    bool ours_ipv4 = is_ipv4_text(o.src_addr.c_str()) && is_ipv4_text(o.dst_addr.c_str());
    bool differs = ours_ipv4 ? (o.src_addr != t_src || o.dst_addr != t_dst) : !t_src.empty();
    bool same_ip = !t_src.empty() && t_src == t_dst;
    bool ip_overruns = !t_src.empty() && 14 + t.ip_hdr_len > t.cap_len;
    bool mac_differs = !t.eth_src.empty() && !t.eth_dst.empty() && (o.src_mac != t.eth_src[0] || o.dst_mac != t.eth_dst[0]);
    bool same_mac = !t.eth_src.empty() && !t.eth_dst.empty() && t.eth_src[0] == t.eth_dst[0];
    if (many_ip || differs || same_ip || ip_overruns) {
      skip_all(skip_ip, t.ip_src, t.ip_dst);
      if (ours_ipv4) skip_ip.insert({o.src_addr, o.dst_addr});
    }
    bool mac_text = o.src_addr == o.src_mac && o.dst_addr == o.dst_mac;
    if (many_ip || many_eth || differs || same_mac || mac_differs || ip_overruns || (!ours_ipv4 && !mac_text)) {
      skip_all(skip_mac, t.eth_src, t.eth_dst);
      skip_mac.insert({o.src_mac, o.dst_mac});
    }
    if (ours_ipv4) {
      macs_of_ip[o.src_addr].insert(o.src_mac);
      macs_of_ip[o.dst_addr].insert(o.dst_mac);
    }
  }
  for (const auto& [ip, macs] : macs_of_ip)
    if (macs.size() > 1) skip_mac.insert(macs.begin(), macs.end());

  std::map<std::string, Counts> ip_nodes, mac_nodes;
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    settle_counts();
    for (AnalysisNode* root : h.engine().roots(TreeKind::kIp).items<AnalysisNode>())
      collect(root, kNodeIp, &ip_nodes, true);
    for (AnalysisNode* root : h.engine().roots(TreeKind::kMac).items<AnalysisNode>())
      mac_nodes[root->name] = {root->stats.packets, root->stats.bytes};
  }

  int compared_ip = 0, compared_mac = 0;
  for (const auto& [address, expected] : ip_endpoints) {
    if (skip_ip.count(address)) continue;
    ++compared_ip;
    auto it = ip_nodes.find(address);
    ASSERT_NE(it, ip_nodes.end()) << "no IP node for " << address;
    EXPECT_EQ(it->second.packets, expected.packets) << address;
    EXPECT_EQ(it->second.bytes, expected.bytes) << address;
  }
  for (const auto& [address, counts] : ip_nodes)
    if (!skip_ip.count(address)) {
      EXPECT_TRUE(ip_endpoints.count(address)) << "IP node unknown to tshark: " << address;
    }
  for (const auto& [address, expected] : eth_endpoints) {
    if (skip_mac.count(address)) continue;
    ++compared_mac;
    auto it = mac_nodes.find(address);
    ASSERT_NE(it, mac_nodes.end()) << "no MAC node for " << address;
    EXPECT_EQ(it->second.packets, expected.packets) << address;
    EXPECT_EQ(it->second.bytes, expected.bytes) << address;
  }
  RecordProperty("compared_ip", compared_ip);
  RecordProperty("compared_mac", compared_mac);
  std::printf("compared %d of %zu IPv4 endpoints and %d of %zu Ethernet endpoints over %zu captures\n", compared_ip,
              ip_endpoints.size(), compared_mac, eth_endpoints.size(), used.size());
  if (!getenv("QUARVEX_ORACLE_ONLY")) {
    EXPECT_GT(compared_ip, static_cast<int>(ip_endpoints.size() / 2));
    EXPECT_GT(compared_mac, static_cast<int>(eth_endpoints.size() / 3));
  }
  free_packet_ring();
}

}  // namespace
