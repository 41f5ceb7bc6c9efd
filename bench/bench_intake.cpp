// Per-packet cost of the classifier and of both intake roads over a generated mixed LAN capture of one
// million frames held in memory. One iteration handles one packet, so the time per iteration is the
// time per packet. Run on one core (taskset -c N); the figures to keep are the medians. BENCH_FRAMES
// sets another number of frames (a capture that fits the caches shows the cost without memory stalls).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/base/cache_hint.h"
#include "engine/packet/classifier.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "tests/support/lan_traffic.h"

namespace {

const size_t kFrames = std::getenv("BENCH_FRAMES") ? std::strtoul(std::getenv("BENCH_FRAMES"), nullptr, 10) : 1000000;

// A capture loop gets each frame just written by the kernel (or just read from a file), mostly still in
// the cache; a loop over 400 MB of frames would instead wait on memory for every frame. The runs without
// suffix model the former by prefetching the frames a few packets ahead; the Cold runs measure the latter.
constexpr size_t kAhead = 16;

template <bool warm>
inline void prefetch_ahead(const testsupport::LanCapture& c, size_t i) {
  if (!warm) return;
  size_t k = i + kAhead < c.size() ? i + kAhead : (i + kAhead) % c.size();
  hint_read(c.frame(k));
  hint_read(c.frame(k) + 63);
}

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

template <bool warm>
void classify_loop(benchmark::State& state) {
  load_default_port_names();
  const auto& c = capture();
  auto record = std::make_unique<PacketRecord>();
  std::memset(record.get(), 0, sizeof(PacketRecord));
  size_t i = 0;
  for (auto _ : state) {
    prefetch_ahead<warm>(c, i);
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

template <bool warm>
void run_intake(benchmark::State& state, int method) {
  load_default_port_names();
  const auto& c = capture();
  use_project(method);
  size_t i = 0;
  for (auto _ : state) {
    prefetch_ahead<warm>(c, i);
    handle_captured_packet(nullptr, &c.headers[i], c.frame(i));
    if (++i == c.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["ring"] = double(g_packet_ring.fill_count);
}

void BM_ClassifyPacket(benchmark::State& state) { classify_loop<true>(state); }
void BM_ClassifyPacketCold(benchmark::State& state) { classify_loop<false>(state); }
// Method 1: full road, realtime analysis on, no capture filter, neutral net data filter and analysis.
void BM_IntakeFullRoad(benchmark::State& state) { run_intake<true>(state, kMethodRealtimeNoSave); }
void BM_IntakeFullRoadCold(benchmark::State& state) { run_intake<false>(state, kMethodRealtimeNoSave); }
// Method 2: high-speed road with the DNS query and IP blacklist checks.
void BM_IntakeHighSpeed(benchmark::State& state) { run_intake<true>(state, kMethodFastDomainIpSave); }
void BM_IntakeHighSpeedCold(benchmark::State& state) { run_intake<false>(state, kMethodFastDomainIpSave); }

#define QUARVEX_BENCH(fn) BENCHMARK(fn)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true)
QUARVEX_BENCH(BM_ClassifyPacket);
QUARVEX_BENCH(BM_IntakeFullRoad);
QUARVEX_BENCH(BM_IntakeHighSpeed);
QUARVEX_BENCH(BM_ClassifyPacketCold);
QUARVEX_BENCH(BM_IntakeFullRoadCold);
QUARVEX_BENCH(BM_IntakeHighSpeedCold);

}  // namespace

BENCHMARK_MAIN();
