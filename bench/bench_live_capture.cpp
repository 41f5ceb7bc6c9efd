// Live capture under load: a capture is replayed with tcpreplay onto a veth pair inside a namespace this
// program makes, while the engine captures on the other end with the whole analysis as the program runs
// it (engine installed, 1024 trojan signatures, 4096 dynamic-domain patterns and 10,000 blacklisted
// addresses and domains loaded, bench/analysis_world.h): method 1 and then method 2. Reports packets per
// second received and dropped (pcap_stats) and the peak resident memory. Needs root.
//
//   bench_live_capture [frames | capture file] [packets per second]
//
// Without a file, a generated mixed LAN capture of that many frames (default 1,000,000); without a rate,
// tcpreplay's top speed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/analysis_world.h"
#include "engine/analysis/analysis.h"
#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/project/project.h"
#include "engine/capture/replay.h"
#include "engine/capture/service_thread.h"
#include "tests/support/frames.h"
#include "tests/support/netns.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"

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

struct Result {
  double seconds = 0;
  std::string tcpreplay_rate;
  uint32_t received = 0;
  uint32_t dropped = 0;
  uint32_t engine_packets = 0;
  int64_t peak_growth = 0;
  int tree_nodes = 0;
};

Result run_method(bench::AnalysisWorld& world, int method, const std::string& pcap, const std::string& pps) {
  Result result;
  ProjectInfo* project = &world.project;
  std::snprintf(project->number, sizeof project->number, "bench");
  project->analysis_method = method;
  project->save_packets = kAnalysisMethods[method].save_packets;
  project->realtime_analysis = 1;
  world.reset();
  bench::clear_peak_memory();
  const int64_t resident = bench::resident_bytes();

  CServiceThread service;
  service.Create(true, false);
  service.PostCommand(kCommandStartCapture, testsupport::NetnsVeth::kCaptureSide, "1");
  if (!testsupport::wait_until([] { return live_capture_open(); }, 10s)) {
    std::fprintf(stderr, "capture did not open\n");
    std::exit(1);
  }
  auto start = std::chrono::steady_clock::now();
  int status = -1;
  const std::string speed = pps.empty() ? std::string("--topspeed") : "--pps=" + pps;
  std::string out = testsupport::program_output(
      {"tcpreplay", speed, "--preload-pcap", "-i", testsupport::NetnsVeth::kPeerSide, pcap}, &status);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(([0-9.]+) pps)"))) result.tcpreplay_rate = m[1].str();
  if (std::regex_search(out, m, std::regex(R"(sent in ([0-9.]+) seconds)"))) result.seconds = std::stod(m[1].str());
  if (std::getenv("BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", out.c_str());
  if (status != 0) std::fprintf(stderr, "tcpreplay exited with %d:\n%s\n", status, out.c_str());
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
  const std::string pps = argc > 2 ? argv[2] : "";
  bench::AnalysisWorld world;  // its own install folder, configuration and engine
  std::string pcap;
  size_t count = 0;
  if (is_file) {
    pcap = first;
    count = static_cast<size_t>(count_capture_file_packets(pcap.c_str()));
  } else {
    count = first.empty() ? 1000000 : std::strtoul(first.c_str(), nullptr, 10);
    pcap = (world.dir.path() / "lan.pcap").string();
    if (!testsupport::write_pcap(pcap, generate_lan(count))) {
      std::fprintf(stderr, "cannot write %s\n", pcap.c_str());
      return 1;
    }
  }
  testsupport::NetnsVeth netns;
  if (!netns.ok() || !netns.enter()) {
    std::fprintf(stderr, "cannot make the namespace\n");
    return 1;
  }
  std::printf("%-8s %10s %12s %12s %12s %10s %14s %14s %12s\n", "method", "frames", "sent in s", "tcpreplay pps",
              "received", "dropped", "received pps", "dropped pps", "peak +MB");
  for (int method : {kMethodRealtimeNoSave, kMethodFastDomainIpSave}) {
    Result r = run_method(world, method, pcap, pps);
    std::printf("%-8d %10zu %12.3f %12s %12u %10u %14.0f %14.0f %12.1f   (engine counted %u, %d tree nodes)\n",
                method, count, r.seconds, r.tcpreplay_rate.c_str(), r.received, r.dropped, r.received / r.seconds,
                r.dropped / r.seconds, static_cast<double>(r.peak_growth) / (1 << 20), r.engine_packets,
                r.tree_nodes);
  }
  netns.leave();
  return 0;
}
