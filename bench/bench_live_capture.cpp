// Live capture under load: a capture is sent onto a veth pair inside a namespace this program makes, while
// the engine captures on the other end with the whole analysis as the program runs it (engine installed,
// 1024 trojan signatures, 4096 dynamic-domain patterns and 10,000 blacklisted addresses and domains
// loaded, bench/analysis_world.h): method 1 and then method 2. Reports packets per second received and
// dropped (pcap_stats), the time the capture thread ran per packet it handled ("capture µs": reading the
// capture helper's pipe, the record, the ring and the analysis), the processor time of the capture helper
// per packet it received ("helper µs": reading the kernel's buffer and writing the pipe) and the peak
// resident memory. Needs root.
//
//   bench_live_capture [frames | capture file] [packets per second] [sending threads]
//
// Without a file, a generated mixed LAN capture of that many frames (default 1,000,000); without a rate,
// as fast as the sender goes. The frames are held in memory and sent through packet sockets in batches
// (sendmmsg, bypassing the queueing discipline) at an even pace: tcpreplay, one sendto a frame, tops out
// at about 250,000 frames a second on a veth here. With several threads (default 2) each sends every
// n-th batch of 64 frames on the common schedule, so the frames arrive in batches in nearly their order.
#include <linux/if_packet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/analysis_world.h"
#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "tests/support/frames.h"
#include "tests/support/netns.h"
#include "tests/support/pcap_writer.h"

using namespace std::chrono_literals;
using testsupport::FrameBuilder;
using testsupport::PcapFrame;

namespace {

std::string ip_of(std::mt19937& rng, const char* prefix) {
  return std::string(prefix) + std::to_string(rng() % 250 + 1);
}

// A mixed LAN: ARP, VLAN-tagged and plain IPv4 TCP/UDP, DNS queries, HTTP, IPv6 UDP.
std::vector<PcapFrame> generate_lan(size_t count) {
  std::mt19937 rng(7);
  std::vector<PcapFrame> frames;
  frames.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    FrameBuilder b;
    std::string src = ip_of(rng, "192.168.1."), dst = ip_of(rng, "10.20.30.");
    switch (i % 8) {
      case 0:
        b.ethernet(0x0806, "00:0c:29:00:00:01", "ff:ff:ff:ff:ff:ff").raw({0, 1, 8, 0, 6, 4, 0, 1}).pad_to(60);
        break;
      case 1:
        b.ethernet(0x8100).vlan(0x0800, 20).ipv4(src, dst, 6).tcp(50000 + i % 1000, 443).pad_to(200 + rng() % 1200);
        break;
      case 2: {
        auto dns = testsupport::DnsBuilder(false, uint16_t(i)).question("host" + std::to_string(i % 500) + ".example.com").build();
        b.ethernet(0x0800).ipv4(src, "192.168.1.1", 17).udp(40000 + i % 2000, 53).raw(dns);
        break;
      }
      case 3:
        b.ethernet(0x0800).ipv4(src, dst, 6).tcp(51000 + i % 1000, 80).text("GET /index.html HTTP/1.1\r\nHost: www.example.com\r\n\r\n");
        break;
      case 4:
        b.ethernet(0x86DD).ipv6("fd00::1", "fd00::2", 17).udp(5353, 5353).pad_to(120);
        break;
      case 5:
        b.ethernet(0x0800).ipv4(dst, src, 6).tcp(443, 50000 + i % 1000).pad_to(1514);
        break;
      case 6:
        b.ethernet(0x0800).ipv4(src, dst, 17).udp(12000 + i % 100, 8000).pad_to(100 + rng() % 400);
        break;
      default:
        b.ethernet(0x0800).ipv4(src, dst, 6).tcp(52000 + i % 1000, 22).pad_to(66);
        break;
    }
    PcapFrame f;
    f.bytes = b.build();
    f.ts_sec = 1700000000 + static_cast<uint32_t>(i / 100000);
    f.ts_usec = static_cast<uint32_t>(i % 100000) * 10;
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<std::vector<uint8_t>> read_frames(const std::string& file) {
  std::vector<std::vector<uint8_t>> frames;
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(file.c_str(), error);
  if (!p) {
    std::fprintf(stderr, "cannot read %s: %s\n", file.c_str(), error);
    std::exit(1);
  }
  pcap_pkthdr* header;
  const u_char* data;
  while (pcap_next_ex(p, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
  pcap_close(p);
  return frames;
}

struct Sent {
  size_t frames = 0;
  double seconds = 0;
};

// Sends every frame once on the interface at `pps` frames a second (0: as fast as it goes).
Sent send_paced(const std::string& interface_name, const std::vector<std::vector<uint8_t>>& frames, double pps,
                int threads) {
  constexpr size_t kBatch = 64;
  const int ifindex = static_cast<int>(if_nametoindex(interface_name.c_str()));
  const size_t batches = (frames.size() + kBatch - 1) / kBatch;
  std::atomic<size_t> sent{0}, refused{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
      const int one = 1;
      sockaddr_ll address{};
      address.sll_family = AF_PACKET;
      address.sll_ifindex = ifindex;
      if (fd < 0 || ::setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("packet socket");
        failed = true;
        if (fd >= 0) ::close(fd);
        return;
      }
      mmsghdr messages[kBatch];
      iovec parts[kBatch];
      for (size_t b = static_cast<size_t>(t); b < batches && !failed; b += static_cast<size_t>(threads)) {
        if (pps > 0) {
          const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(b * kBatch) / pps));
          std::this_thread::sleep_until(due);  // no spinning: on a virtual machine it takes time from the capture
        }
        const size_t first = b * kBatch, n = std::min(kBatch, frames.size() - first);
        for (size_t i = 0; i < n; ++i) {
          const auto& frame = frames[first + i];
          parts[i] = {const_cast<uint8_t*>(frame.data()), frame.size()};
          std::memset(&messages[i], 0, sizeof messages[i]);
          messages[i].msg_hdr.msg_iov = &parts[i];
          messages[i].msg_hdr.msg_iovlen = 1;
        }
        for (size_t done = 0; done < n;) {
          const int r = ::sendmmsg(fd, messages + done, static_cast<unsigned>(n - done), 0);
          if (r > 0) {
            done += static_cast<size_t>(r);
            sent += static_cast<size_t>(r);
          } else if (errno == EMSGSIZE || errno == EINVAL) {
            ++refused;  // a frame the link does not take (longer than its MTU, or shorter than a header)
            ++done;
          } else if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
            std::perror("sendmmsg");
            failed = true;
            break;
          }
        }
      }
      ::close(fd);
    });
  }
  for (auto& sender : senders) sender.join();
  if (refused > 0) std::fprintf(stderr, "%zu frames not taken by %s\n", refused.load(), interface_name.c_str());
  return {sent.load(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The time each thread of this process has run, in nanoseconds, by thread id.
std::map<std::string, uint64_t> thread_run_times() {
  std::map<std::string, uint64_t> times;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t ns = 0;
    if (in >> ns) times[task.path().filename().string()] = ns;
  }
  return times;
}

// The processor time the capture helper has used so far (user and system), in seconds; 0 when none runs.
double helper_run_seconds() {
  const pid_t pid = capture_helper_pid();
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state (3) ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Result {
  double seconds = 0;
  size_t sent = 0;
  double sent_rate = 0;
  uint32_t received = 0;
  uint32_t dropped = 0;
  uint32_t engine_packets = 0;
  double capture_thread_seconds = 0;  // the busiest thread the capture started
  double helper_seconds = 0;          // the capture helper's processor time
  int64_t peak_growth = 0;
  int tree_nodes = 0;
};

Result run_method(bench::AnalysisWorld& world, int method, const std::vector<std::vector<uint8_t>>& frames, double pps,
                  int threads) {
  Result result;
  ProjectInfo* project = &world.project;
  std::snprintf(project->number, sizeof project->number, "bench");
  project->analysis_method = method;
  project->save_packets = kAnalysisMethods[method].save_packets;
  project->realtime_analysis = 1;
  world.reset();
  bench::clear_peak_memory();
  const int64_t resident = bench::resident_bytes();

  const auto threads_before = thread_run_times();
  CServiceThread service;
  service.Create(true, false);
  service.PostCommand(kCommandStartCapture, testsupport::NetnsVeth::kCaptureSide, "1");
  if (!testsupport::wait_until([] { return live_capture_open(); }, 10s)) {
    std::fprintf(stderr, "capture did not open\n");
    std::exit(1);
  }
  const Sent sent = send_paced(testsupport::NetnsVeth::kPeerSide, frames, pps, threads);
  result.seconds = sent.seconds;
  result.sent = sent.frames;
  result.sent_rate = static_cast<double>(sent.frames) / sent.seconds;
  // Let the engine drain the kernel buffer: wait until the counter and the published statistics (renewed
  // at least once per read time-out) stand still for longer than the time-out.
  uint64_t last = UINT64_MAX;
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(1500ms);
    uint64_t now = uint64_t{g_packet_count.load()} << 32 | live_capture_statistics().received;
    if (now == last) break;
    last = now;
  }
  LiveCaptureStatistics stats = live_capture_statistics();
  result.received = stats.received;
  result.dropped = stats.dropped + stats.interface_dropped;
  result.engine_packets = g_packet_count.load();
  for (const auto& [tid, ns] : thread_run_times())
    if (!threads_before.count(tid)) result.capture_thread_seconds = std::max(result.capture_thread_seconds, ns / 1e9);
  result.helper_seconds = helper_run_seconds();
  service.StopCaptureAndWait(5s);
  service.Shutdown();
  service.Join();
  result.peak_growth = bench::peak_resident_bytes() - resident;
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    result.tree_nodes = g_node_list.count();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::running_as_root()) {
    std::printf("bench_live_capture: needs root (capture and a network namespace); skipped\n");
    return 0;
  }
  const std::string first = argc > 1 ? argv[1] : "";
  const bool is_file = !first.empty() && first.find_first_not_of("0123456789") != std::string::npos;
  const double pps = argc > 2 ? std::strtod(argv[2], nullptr) : 0;
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  set_capture_helper_path(QUARVEX_CAPTURE_HELPER);
  bench::AnalysisWorld world;  // its own install folder, configuration and engine
  std::vector<std::vector<uint8_t>> frames;
  if (is_file) {
    frames = read_frames(first);
  } else {
    for (auto& frame : generate_lan(first.empty() ? 1000000 : std::strtoul(first.c_str(), nullptr, 10)))
      frames.push_back(std::move(frame.bytes));
  }
  testsupport::NetnsVeth netns;
  if (!netns.ok() || !netns.enter()) {
    std::fprintf(stderr, "cannot make the namespace\n");
    return 1;
  }
  // Captures taken with segmentation offload hold frames longer than an Ethernet MTU: the pair takes them.
  for (const char* side : {testsupport::NetnsVeth::kCaptureSide, testsupport::NetnsVeth::kPeerSide})
    testsupport::run_program({"ip", "link", "set", side, "mtu", "65535"});
  std::printf("%-8s %10s %12s %12s %12s %10s %14s %14s %12s %12s %12s\n", "method", "frames", "sent in s",
              "sent pps", "received", "dropped", "received pps", "dropped pps", "capture µs", "helper µs", "peak +MB");
  for (int method : {kMethodRealtimeNoSave, kMethodFastDomainIpSave}) {
    Result r = run_method(world, method, frames, pps, threads);
    std::printf(
        "%-8d %10zu %12.3f %12.0f %12u %10u %14.0f %14.0f %12.2f %12.2f %12.1f   (engine counted %u, %d tree nodes)\n",
        method, r.sent, r.seconds, r.sent_rate, r.received, r.dropped, r.received / r.seconds, r.dropped / r.seconds,
        r.engine_packets ? r.capture_thread_seconds * 1e6 / r.engine_packets : 0.0,
        r.received ? r.helper_seconds * 1e6 / r.received : 0.0, static_cast<double>(r.peak_growth) / (1 << 20),
        r.engine_packets, r.tree_nodes);
  }
  netns.leave();
  return 0;
}
