// Refreshing the list windows' models: the packet list over a full ring of 1,000,000 records (the copy
// under the ring and analysis locks, then the cells of the first screen), while a capture thread keeps
// entering packets and records how long it waited for the locks; and the endpoint list of a node with
// 100,000 address nodes (rows built under the analysis lock, cells formatted as the grid shows them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/lan_traffic.h"
#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/base/lock_wait.h"
#include "engine/base/messages.h"
#include "engine/analysis/stats_tree.h"
#include "tests/support/analysis_harness.h"
#include "ui/views/packet_list_model.h"
#include "ui/views/stat_rows.h"

namespace {

constexpr int kRing = 1000000;
constexpr int kVisibleRows = 40;

struct RingWorld {
  testsupport::AnalysisHarness harness;
  std::vector<bench::LanFrame> pool = bench::make_lan_traffic();
  size_t next = 0;

  RingWorld() {
    allocate_packet_ring(kRing);
    reset_packet_ring_and_counters();
    for (int i = 0; i < kRing; ++i) Enter();
  }
  ~RingWorld() { free_packet_ring(); }
  void Enter() {
    const bench::LanFrame& f = pool[next++ % pool.size()];
    auto record = harness.record(f.bytes, f.wire_length);
    PacketRecord* slot = enter_ring_and_count(*record);
    if (slot) harness.feed(*slot);
  }
};

RingWorld& ring_world() {
  static RingWorld* world = new RingWorld;
  return *world;
}

// The capture thread's side: enters packets and keeps the longest wait for the ring and analysis locks.
struct CaptureLoad {
  std::atomic<bool> run{true};
  std::atomic<int64_t> max_wait_us{0};
  std::atomic<int64_t> packets{0};
  std::thread thread;

  explicit CaptureLoad(RingWorld& world) {
    thread = std::thread([this, &world] {
      PacketRecord record;
      {
        const bench::LanFrame& f = world.pool[0];
        auto r = world.harness.record(f.bytes, f.wire_length);
        record = *r;
      }
      while (run.load()) {
        auto t0 = std::chrono::steady_clock::now();
        PacketRecord* slot;
        {
          // Taken as the packet road takes it, counted while it waits.
          auto ring_guard = lock_counting_wait(g_packet_ring.lock, g_packet_ring.waiting);
          auto t1 = std::chrono::steady_clock::now();
          Note(t1 - t0);
          ring_guard.unlock();
          slot = enter_ring_and_count(record);
        }
        auto t2 = std::chrono::steady_clock::now();
        {
          auto analysis_guard = lock_counting_wait(analysis_lock(), analysis_lock_waiting());
          Note(std::chrono::steady_clock::now() - t2);
        }
        if (slot) world.harness.feed(*slot);
        packets.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  void Note(std::chrono::steady_clock::duration waited) {
    int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
    int64_t seen = max_wait_us.load();
    while (us > seen && !max_wait_us.compare_exchange_weak(seen, us)) {
    }
  }
  ~CaptureLoad() {
    run = false;
    thread.join();
  }
};

// The first refresh of a model writes memory fresh from the system (a fault per page), later ones reuse
// it: the first is reported apart, as counters, and the timed refreshes are the later ones.
void BM_PacketListRefresh(benchmark::State& state) {
  RingWorld& world = ring_world();
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  PacketListModel model;
  CaptureLoad load(world);
  auto paint = [&model] {
    for (int r = 0; r < kVisibleRows && static_cast<size_t>(r) < model.size(); ++r)
      for (int c = 0; c < kPacketColumnCount; ++c) benchmark::DoNotOptimize(model.CellText(r, c));
  };
  const auto t0 = std::chrono::steady_clock::now();
  model.Refresh(g_packet_ring, *ethernet);
  paint();
  state.counters["first_refresh_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["first_capture_max_wait_ms"] = load.max_wait_us.exchange(0) / 1000.0;
  size_t rows = 0;
  for (auto _ : state) {
    model.Refresh(g_packet_ring, *ethernet);
    paint();
    rows = model.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["capture_max_wait_ms"] = load.max_wait_us.load() / 1000.0;
  state.counters["capture_packets"] = static_cast<double>(load.packets.load());
}
BENCHMARK(BM_PacketListRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same copy with no capture thread competing for the locks, read by 1, 2 or 4 threads.
void BM_PacketListRefreshAlone(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  ring_world();
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *ethernet, parts);
  for (auto _ : state) model.Refresh(g_packet_ring, *ethernet, parts);
  uint64_t stored = 0;
  for (size_t i = 0; i < model.size(); ++i) stored += model.at(i).stored_length;
  state.counters["rows"] = static_cast<double>(model.size());
  state.counters["avg_stored"] = model.size() ? static_cast<double>(stored) / model.size() : 0;
}
BENCHMARK(BM_PacketListRefreshAlone)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The packets of one LAN host: every record is looked at, few are copied.
void BM_PacketListRefreshHost(benchmark::State& state) {
  ring_world();
  AnalysisNode* host;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    host = ring_world().harness.ip_node(bench::host_ip(7).c_str());
  }
  if (!host) {
    state.SkipWithError("no node for the host");
    return;
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *host);
  for (auto _ : state) model.Refresh(g_packet_ring, *host);
  state.counters["rows"] = static_cast<double>(model.size());
}
BENCHMARK(BM_PacketListRefreshHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PacketListSortBySource(benchmark::State& state) {
  RingWorld& world = ring_world();
  (void)world;
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  PacketListModel model;
  model.Refresh(g_packet_ring, *ethernet);
  bool ascending = true;
  for (auto _ : state) {
    model.Sort(2, ascending);
    ascending = !ascending;
  }
  state.counters["rows"] = static_cast<double>(model.size());
}
BENCHMARK(BM_PacketListSortBySource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EndpointListRefresh(benchmark::State& state) {
  // 50,000 MAC address nodes, each with one IPv4 address behind it: 100,000 address nodes.
  AnalysisNode node(kNodeIp, "group", nullptr, nullptr);
  Breakdown& breakdown = node.stats.breakdown(kBreakdownAddress);
  for (int i = 0; i < 50000; ++i) {
    const uint32_t mac = breakdown.Add(kBreakdownAddress, text_key(bench::host_mac(i).c_str()), 0, 0);
    breakdown.at(mac).packets = 10 + i;
    breakdown.at(mac).bytes = 1000ull * i;
    const std::string address = "10." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + ".1";
    const uint32_t ip = breakdown.Add(kBreakdownAddress, text_key(address.c_str()), mac + 1, 1);
    breakdown.at(ip).packets = 5 + i;
    breakdown.at(ip).bytes = 500ull * i;
  }
  StatTotals totals{4000000000u, 1ull << 40, 1ull << 40};
  size_t cells = 0;
  for (auto _ : state) {
    std::vector<StatRow> rows;
    {
      std::lock_guard<std::mutex> guard(analysis_lock());
      rows = build_endpoint_rows(node, totals);
    }
    // The texts each grid row holds.
    cells = 0;
    std::vector<std::string> texts;
    texts.reserve(400000);
    auto add = [&](const StatRow& r) {
      texts.push_back(r.name);
      texts.push_back(format_thousands(r.packets));
      texts.push_back(format_bytes(static_cast<int64_t>(r.bytes)));
      cells += 5;
    };
    for (const StatRow& r : rows) {
      add(r);
      for (const StatRow& c : r.children) add(c);
    }
    benchmark::DoNotOptimize(texts.data());
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_EndpointListRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
