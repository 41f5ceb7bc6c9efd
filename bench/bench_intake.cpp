// Per-packet cost of the classifier and of both intake roads over a generated mixed LAN capture of one
// million frames held in memory. One iteration handles one packet, so the time per iteration is the
// time per packet. Run on one core; the figures to keep are the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/classifier.h"
#include "engine/engine_paths.h"
#include "engine/intake.h"
#include "engine/project.h"
#include "tests/support/lan_traffic.h"

namespace {

// A capture loop receives each frame just written by the kernel, mostly still in cache; a loop over a
// 300 MB buffer would otherwise measure memory latency. The prefetched runs model the former, the cold
// runs (suffix Cold) the latter.
constexpr size_t kAhead = 8;

inline void prefetch_frame(const testsupport::LanCapture& c, size_t i, bool warm) {
  if (!warm) return;
  size_t k = i + kAhead < c.size() ? i + kAhead : i + kAhead - c.size();
  __builtin_prefetch(c.frame(k));
  __builtin_prefetch(c.frame(k) + 64);
  __builtin_prefetch(&c.headers[k]);
}

const size_t kFrames = std::getenv("BENCH_FRAMES") ? std::strtoul(std::getenv("BENCH_FRAMES"), nullptr, 10) : 1000000;

const testsupport::LanCapture& capture() {
  static const testsupport::LanCapture c = testsupport::generate_lan_capture(kFrames);
  return c;
}

// Port names from the default conf/ copied beside the built program (build/bin/conf).
void load_default_port_names() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) g_install_dir = exe.parent_path().parent_path() / "bin";
  load_port_names();
}

void use_project(int method) {
  if (!g_project) g_project = create_project();
  g_project->analysis_method = method;
  g_project->realtime_analysis = 1;
  g_project->save_packets = 1;
  g_filter_in_force = false;
  g_performance = PerformanceSettings{};
  if (!g_packet_ring.slots) allocate_packet_ring(20000);
  reset_packet_ring_and_counters();
}

void classify_loop(benchmark::State& state, bool warm) {
  load_default_port_names();
  const auto& c = capture();
  auto record = std::make_unique<PacketRecord>();
  std::memset(record.get(), 0, sizeof(PacketRecord));
  size_t i = 0;
  for (auto _ : state) {
    prefetch_frame(c, i, warm);
    // What classify_packet needs of a fresh record (the texts it writes it terminates itself); zeroing
    // the whole record is the roads' cost, measured with them.
    record->depth = 0;
    record->transport = 0;
    record->src_port = record->dst_port = 0;
    record->src_addr[0] = record->dst_addr[0] = '\0';
    benchmark::DoNotOptimize(classify_packet(c.frame(i), c.headers[i].captured_length, record.get()));
    benchmark::ClobberMemory();
    if (++i == c.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void run_intake(benchmark::State& state, int method, bool warm) {
  load_default_port_names();
  const auto& c = capture();
  use_project(method);
  size_t i = 0;
  for (auto _ : state) {
    prefetch_frame(c, i, warm);
    handle_captured_packet(nullptr, &c.headers[i], c.frame(i));
    if (++i == c.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["ring"] = double(g_packet_ring.fill_count);
}

void BM_ClassifyPacket(benchmark::State& state) { classify_loop(state, true); }
void BM_ClassifyPacketCold(benchmark::State& state) { classify_loop(state, false); }
// Method 1: full road, realtime analysis on, no capture filter, neutral net data filter and analysis.
void BM_IntakeFullRoad(benchmark::State& state) { run_intake(state, kMethodRealtimeNoSave, true); }
void BM_IntakeFullRoadCold(benchmark::State& state) { run_intake(state, kMethodRealtimeNoSave, false); }
// Method 2: high-speed road with the DNS query and IP blacklist checks.
void BM_IntakeHighSpeed(benchmark::State& state) { run_intake(state, kMethodFastDomainIpSave, true); }
void BM_IntakeHighSpeedCold(benchmark::State& state) { run_intake(state, kMethodFastDomainIpSave, false); }

#define QUARVEX_BENCH(fn) BENCHMARK(fn)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true)
QUARVEX_BENCH(BM_ClassifyPacket);
QUARVEX_BENCH(BM_IntakeFullRoad);
QUARVEX_BENCH(BM_IntakeHighSpeed);
QUARVEX_BENCH(BM_ClassifyPacketCold);
QUARVEX_BENCH(BM_IntakeFullRoadCold);
QUARVEX_BENCH(BM_IntakeHighSpeedCold);

}  // namespace

BENCHMARK_MAIN();
