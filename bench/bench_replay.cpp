// Replay throughput of a generated LAN capture: the full replay (method 1: record, ring, analysis) and
// the high-speed replay (method 2: count, classify, checks).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/classifier.h"
#include "engine/intake.h"
#include "engine/project.h"
#include "engine/replay.h"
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

struct LanCapture {
  testsupport::TempDir dir;
  std::string file;
  uint64_t bytes = 0;
  LanCapture() {
    auto frames = make_lan();
    for (const auto& f : frames) bytes += f.bytes.size();
    file = (dir.path() / "lan.pcap").string();
    testsupport::write_pcap(file, frames);
  }
};

LanCapture& capture() {
  static LanCapture* c = new LanCapture;
  return *c;
}

void run_replay(benchmark::State& state, int method) {
  LanCapture& lan = capture();
  testsupport::TempDir install;
  testsupport::ScopedInstallDir scoped(install);
  load_port_names();
  load_performance_settings();
  ProjectInfo* saved = g_project;
  std::unique_ptr<ProjectInfo> project(create_project());
  project->analysis_method = method;
  project->save_packets = kAnalysisMethods[method].save_packets;
  project->realtime_analysis = 1;
  g_project = project.get();
  allocate_packet_ring(20000);
  for (auto _ : state) {
    reset_packet_ring_and_counters();
    g_replayed_packets = 0;
    const int64_t n = is_high_speed_method(method) ? replay_file_light(lan.file.c_str(), nullptr)
                                                   : replay_file_full(lan.file.c_str(), nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lan.bytes));
  free_packet_ring();
  g_project = saved;
}

void BM_ReplayFullMethod1(benchmark::State& state) { run_replay(state, kMethodRealtimeNoSave); }
void BM_ReplayLightMethod2(benchmark::State& state) { run_replay(state, kMethodFastDomainIpSave); }
void BM_CountPackets(benchmark::State& state) {
  LanCapture& lan = capture();
  for (auto _ : state) benchmark::DoNotOptimize(count_capture_file_packets(lan.file.c_str()));
  state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_ReplayFullMethod1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayLightMethod2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPackets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
