// Replay of a capture file through the whole analysis, as the program replays one: the analysis engine
// installed, 1024 trojan signatures, 4096 dynamic-domain patterns and 10,000 blacklisted addresses and
// domains loaded (bench/analysis_world.h). The full replay (method 1: record, ring, analysis, checks) and
// the high-speed replay (method 2: count, classify, checks), per packet, with the resident memory the
// run added at its peak.
//
//   bench_replay [--bare] [--once] [capture file] [benchmark flags]
//
// Any capture file libwiretap reads; without one, a generated LAN capture of 100,000 frames.
//   --bare  no signatures, patterns or blacklisted names loaded (an empty configuration)
//   --once  no benchmark: the set-up, one full replay (method 1) of the file and out, so that the whole
//           process can be timed from outside as any other program; prints the packets replayed
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/analysis_world.h"
#include "engine/base/analysis_memory.h"
#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "engine/analysis/analysis.h"
#include "engine/project/project.h"
#include "engine/capture/replay.h"
#include "tests/support/frames.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"

using testsupport::DnsBuilder;
using testsupport::FrameBuilder;
using testsupport::PcapFrame;

namespace {

constexpr int kFrames = 100000;

// A LAN of 200 hosts: web traffic of mixed sizes, DNS queries, some ARP, IPv6 and VLAN-tagged frames.
std::vector<PcapFrame> make_lan() {
  std::vector<PcapFrame> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    PcapFrame f;
    f.ts_sec = 1700000000 + i / 1000;
    f.ts_usec = static_cast<uint32_t>((i % 1000) * 1000);
    const std::string host = "192.168.1." + std::to_string(1 + i % 200);
    const std::string remote = "10." + std::to_string(i % 7) + ".0." + std::to_string(1 + i % 97);
    switch (i % 20) {
      case 0:
        f.bytes = FrameBuilder().ethernet(0x0806).pad_to(60).build();
        break;
      case 1:
      case 2:
        f.bytes = FrameBuilder()
                      .ethernet(0x0800)
                      .ipv4(host, "192.168.1.254", 17)
                      .udp(static_cast<uint16_t>(20000 + i % 40000), 53)
                      .raw(DnsBuilder(false).question("www" + std::to_string(i % 500) + ".example.com").build())
                      .build();
        break;
      case 3:
        f.bytes = FrameBuilder().ethernet(0x86DD).ipv6("fe80::1", "ff02::1", 17).udp(546, 547).pad_to(90).build();
        break;
      case 4:
        f.bytes = FrameBuilder()
                      .ethernet(0x8100)
                      .vlan(0x0800, 20)
                      .ipv4(host, remote, 6)
                      .tcp(static_cast<uint16_t>(30000 + i % 30000), 443)
                      .pad_to(200)
                      .build();
        break;
      default: {
        const size_t size = (i % 3 == 0) ? 1514 : (i % 3 == 1) ? 60 : 590;
        f.bytes = FrameBuilder()
                      .ethernet(0x0800)
                      .ipv4(i % 2 ? host : remote, i % 2 ? remote : host, 6)
                      .tcp(static_cast<uint16_t>(i % 2 ? 40000 + i % 20000 : 80), i % 2 ? 80 : 40000 + i % 20000)
                      .pad_to(size)
                      .build();
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::string g_file;   // the capture file given on the command line, or ""
bool g_bare = false;  // --bare

struct Capture {
  testsupport::TempDir dir;
  std::string file;
  int64_t packets = 0;
  Capture() {
    if (!g_file.empty()) {
      file = g_file;
    } else {
      file = (dir.path() / "lan.pcap").string();
      testsupport::write_pcap(file, make_lan());
    }
    packets = count_capture_file_packets(file.c_str());
  }
};

// Both made on first use and left to the end of the process, as the program leaves its trees; their
// folders are removed before it ends (remove_folders).
Capture* g_capture = nullptr;
bench::AnalysisWorld* g_world = nullptr;

Capture& capture() {
  if (!g_capture) g_capture = new Capture;
  return *g_capture;
}

bench::AnalysisWorld& world() {
  if (!g_world) g_world = new bench::AnalysisWorld(!g_bare);
  return *g_world;
}

void remove_folders() {
  std::error_code ignored;
  if (g_capture) std::filesystem::remove_all(g_capture->dir.path(), ignored);
  if (g_world) std::filesystem::remove_all(g_world->dir.path(), ignored);
}

// The world made ready for a replay of a file by the given method.
bench::AnalysisWorld& world_for(int method) {
  bench::AnalysisWorld& w = world();
  load_port_names();
  w.project.analysis_method = method;
  w.project.save_packets = 0;  // the replay of a file writes no capture files
  return w;
}

void settle() {
  std::lock_guard<std::mutex> lock(analysis_lock());
  settle_counts();  // the counts kept back, as when a window reads the trees
}

void run_replay(benchmark::State& state, int method) {
  Capture& cap = capture();
  bench::AnalysisWorld& w = world_for(method);
  int64_t n = 0, peak_growth = 0, analysis_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    g_replayed_packets = 0;
    const int64_t analysis_before = analysis_memory_used();
    bench::clear_peak_memory();
    const int64_t resident = bench::resident_bytes();
    state.ResumeTiming();
    n = is_high_speed_method(method) ? replay_file_light(cap.file.c_str(), nullptr)
                                     : replay_file_full(cap.file.c_str(), nullptr);
    settle();
    // The first run makes the memory; later ones after a reset reuse what it made.
    peak_growth = std::max(peak_growth, bench::peak_resident_bytes() - resident);
    analysis_bytes = analysis_memory_used() - analysis_before;
  }
  state.SetItemsProcessed(state.iterations() * cap.packets);
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * cap.packets),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
  state.counters["packets"] = static_cast<double>(n);
  state.counters["tree_nodes"] = g_node_list.count();
  state.counters["ip_nodes"] = g_ip_node_count;
  state.counters["analysis_MB"] = static_cast<double>(analysis_bytes) / (1 << 20);
  state.counters["peak_growth_MB"] = static_cast<double>(peak_growth) / (1 << 20);
}

void BM_ReplayFullMethod1(benchmark::State& state) { run_replay(state, kMethodRealtimeNoSave); }
void BM_ReplayLightMethod2(benchmark::State& state) { run_replay(state, kMethodFastDomainIpSave); }
// Reading the file alone through libwiretap: the floor under both replays.
void BM_CountPackets(benchmark::State& state) {
  Capture& cap = capture();
  for (auto _ : state) benchmark::DoNotOptimize(count_capture_file_packets(cap.file.c_str()));
  state.SetItemsProcessed(state.iterations() * cap.packets);
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * cap.packets),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}

// CPU time of all the process's threads during the timed loop (the node pool's page maker included); the
// set-up before it (the world, the capture's packet count) is left out.
BENCHMARK(BM_ReplayFullMethod1)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_ReplayLightMethod2)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_CountPackets)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// --once: one full replay of the file, nothing measured inside.
int replay_once() {
  if (g_file.empty()) {
    std::fprintf(stderr, "bench_replay: --once needs a capture file\n");
    return 2;
  }
  world_for(kMethodRealtimeNoSave);
  const int64_t n = replay_file_full(g_file.c_str(), nullptr);
  if (n < 0) {
    std::fprintf(stderr, "bench_replay: cannot read %s as a capture file\n", g_file.c_str());
    return 1;
  }
  settle();
  std::printf("%lld packets replayed\n", static_cast<long long>(n));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own flags, then a first argument that is no flag names the capture file; the rest goes
  // to the benchmark library.
  bool once = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bare") == 0)
      g_bare = true;
    else if (std::strcmp(argv[i], "--once") == 0)
      once = true;
    else if (g_file.empty() && kept == 1 && std::strncmp(argv[i], "--", 2) != 0)
      g_file = argv[i];
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (once) {
    const int status = replay_once();
    remove_folders();
    return status;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_folders();
  return 0;
}
