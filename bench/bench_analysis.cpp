// The whole analysis through handle_captured_packet, with 1024 trojan signatures, 4096 dynamic-domain
// patterns and 10,000 blacklisted addresses and domains loaded (bench/analysis_world.h):
// - BM_Method*: a generated LAN capture of 1M frames (200 hosts, 5000 outside servers), on method 1 (full
//   road) and method 2 (high-speed road);
// - BM_Hosts/<n>: 1M frames in 500,000 two-frame flows between n distinct addresses (half of them LAN
//   clients with their own MAC, half servers behind a gateway), for how the cost and the memory grow with
//   the number of hosts: per packet, and the analysis memory and peak resident memory per distinct address;
// - the signature and pattern matchers alone against their one-by-one references.
//
// QUARVEX_BENCH_PCAP=<file> also writes the 1M-frame LAN capture, QUARVEX_BENCH_PCAP_DIR=<folder> writes
// each host capture as hosts-<n>.pcap when it is made (for timing tshark and ndpiReader on the same
// traffic, and for bench_replay). QUARVEX_BENCH_BUDGET_MB=<n> sets the analysis memory budget (default:
// the program's own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/analysis_world.h"
#include "bench/lan_traffic.h"
#include "engine/analysis/analysis.h"
#include "engine/base/analysis_memory.h"
#include "engine/alerts/dyndomain.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "engine/alerts/trojan.h"

namespace {

// QUARVEX_BENCH_FRAMES=<n> runs fewer frames per iteration (for profiling under valgrind).
const size_t kFrames = [] {
  const char* n = getenv("QUARVEX_BENCH_FRAMES");
  return n && atol(n) > 0 ? static_cast<size_t>(atol(n)) : size_t{1000000};
}();

// Frames back to back, each after a 16-byte record header, as a capture file or the capture buffer hands
// them over.
struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> wire_lengths;
  void add(const std::vector<uint8_t>& frame, uint32_t wire_length) {
    bytes.resize(bytes.size() + 16);
    offsets.push_back(bytes.size());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    lengths.push_back(static_cast<uint32_t>(frame.size()));
    wire_lengths.push_back(wire_length);
  }
  size_t size() const { return offsets.size(); }
  // Classic pcap, microseconds; `frames` frames cycling through the capture.
  void write(const char* path, size_t frames) const {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(1);
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = i % size();
      put32(1700000000 + static_cast<uint32_t>(i / 10000));
      put32(static_cast<uint32_t>(i % 10000) * 100);
      put32(lengths[k]);
      put32(wire_lengths[k]);
      out.write(reinterpret_cast<const char*>(bytes.data() + offsets[k]), lengths[k]);
    }
  }
};

struct World {
  bench::AnalysisWorld analysis;
  std::vector<bench::LanFrame> pool;
  Capture capture;
  ProjectInfo& project = analysis.project;
  CAnalysisEngine& engine = analysis.engine;

  World() {
    if (const char* mb = getenv("QUARVEX_BENCH_BUDGET_MB")) set_analysis_memory_budget(atoll(mb) << 20);
    pool = bench::make_lan_traffic();
    for (const bench::LanFrame& f : pool) capture.add(f.bytes, f.wire_length);
  }

  void reset() { analysis.reset(); }

  void run(const Capture& c, size_t frames) {
    CaptureHeader header{1700000000, 0, 0, 0};
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = i % c.size();
      header.ts_sec = 1700000000 + static_cast<uint32_t>(i / 10000);
      header.ts_frac = static_cast<uint32_t>(i % 10000) * 100;
      header.captured_length = c.lengths[k];
      header.wire_length = c.wire_lengths[k];
      handle_captured_packet(nullptr, &header, c.bytes.data() + c.offsets[k]);
    }
  }
  void run(size_t frames) { run(capture, frames); }
};

World& world() {
  static World* w = new World;
  return *w;
}

void BM_Method(benchmark::State& state, int method) {
  World& w = world();
  w.project.analysis_method = method;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
    w.run(kFrames);
    // Counts kept back go to the nodes, as when a window reads them.
    std::lock_guard<std::mutex> lock(analysis_lock());
    settle_counts();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
  state.counters["nodes"] = g_node_list.count();
}

void BM_Method1(benchmark::State& state) { BM_Method(state, kMethodRealtimeNoSave); }
void BM_Method2(benchmark::State& state) { BM_Method(state, kMethodFastDomainIpNoSave); }
// The intake's own share of method 2: the same road with the DNS-name and IP blacklist checks left out.
void BM_Method2WithoutChecks(benchmark::State& state) {
  IntakeCalls saved = g_intake_calls;
  g_intake_calls.check_dns_query_name = [](const PacketRecord*, const char*, uint32_t) {};
  g_intake_calls.check_ip_blacklist_light = [](const PacketRecord*, uint32_t) {};
  BM_Method(state, kMethodFastDomainIpNoSave);
  g_intake_calls = saved;
}

std::vector<std::unique_ptr<PacketRecord>>& records() {
  static auto* r = [] {
    auto* out = new std::vector<std::unique_ptr<PacketRecord>>;
    World& w = world();
    for (size_t i = 0; i < 4096; ++i) {
      const auto& f = w.pool[i];
      auto rec = std::make_unique<PacketRecord>();
      memset(rec.get(), 0, sizeof(PacketRecord));
      rec->stored_length = static_cast<uint16_t>(std::min<size_t>(f.bytes.size(), kMaxStoredBytes));
      memcpy(rec->data, f.bytes.data(), rec->stored_length);
      rec->src_port = 40000;
      rec->dst_port = 53;
      out->push_back(std::move(rec));
    }
    return out;
  }();
  return *r;
}

void BM_Signatures(benchmark::State& state, bool one_pass) {
  auto& recs = records();
  int found[kMaxSignatures];
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const PacketRecord* r = recs[i++ % recs.size()].get();
    hits += one_pass ? match_signatures(r, found) : match_signatures_one_by_one(r, found);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
void BM_SignaturesOnePass(benchmark::State& state) { BM_Signatures(state, true); }
void BM_SignaturesOneByOne(benchmark::State& state) { BM_Signatures(state, false); }

void BM_DynPatterns(benchmark::State& state, bool indexed) {
  world();
  std::vector<std::string> names;
  for (int i = 0; i < 1024; ++i) names.push_back(bench::domain_of(i));
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const char* n = names[i++ % names.size()].c_str();
    hits += (indexed ? match_dyn_pattern(n) : match_dyn_pattern_one_by_one(n)) != nullptr;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
void BM_DynIndexed(benchmark::State& state) { BM_DynPatterns(state, true); }
void BM_DynOneByOne(benchmark::State& state) { BM_DynPatterns(state, false); }

// 1M frames in 500,000 two-frame flows (a request and its answer) among `hosts` distinct IPv4 addresses:
// the first half are LAN clients, each with its own MAC, the second half servers behind one gateway MAC.
// Flows are spread so that every address occurs within the first pass: with 1M hosts every flow meets two
// addresses never seen before.
Capture make_host_traffic(int hosts) {
  using testsupport::FrameBuilder;
  Capture c;
  const int clients = std::max(1, hosts / 2), servers = std::max(1, hosts - hosts / 2);
  auto ip = [](int i) {
    return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255);
  };
  const std::string gateway = "00:0c:29:00:00:01";
  std::mt19937 rng(9);
  const size_t flows = kFrames / 2;
  c.bytes.reserve(flows * 2 * 120);
  for (size_t j = 0; j < flows; ++j) {
    const int client = static_cast<int>(j % static_cast<size_t>(clients));
    const int server = clients + static_cast<int>((j * 7919) % static_cast<size_t>(servers));
    const std::string cmac = bench::host_mac(client), cip = ip(client), sip = ip(server);
    const uint16_t eport = static_cast<uint16_t>(32768 + rng() % 28000);
    FrameBuilder request, answer;
    if (j % 4 == 3) {
      request.ethernet(0x0800, cmac, gateway).ipv4(cip, sip, 17).udp(eport, 5000).text("ping").pad_to(60);
      answer.ethernet(0x0800, gateway, cmac).ipv4(sip, cip, 17).udp(5000, eport).text("pong").pad_to(60);
    } else {
      request.ethernet(0x0800, cmac, gateway).ipv4(cip, sip, 6).tcp(eport, j % 2 ? 80 : 443).pad_to(60);
      answer.ethernet(0x0800, gateway, cmac).ipv4(sip, cip, 6).tcp(j % 2 ? 80 : 443, eport).pad_to(590);
    }
    const auto a = request.build(), b = answer.build();
    c.add(a, static_cast<uint32_t>(a.size() + 4));
    c.add(b, static_cast<uint32_t>(b.size() + 4));
  }
  return c;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Hosts(benchmark::State& state) {
  World& w = world();
  const int hosts = static_cast<int>(state.range(0));
  const Capture traffic = make_host_traffic(hosts);
  if (const char* dir = getenv("QUARVEX_BENCH_PCAP_DIR"))
    traffic.write((std::string(dir) + "/hosts-" + std::to_string(hosts) + ".pcap").c_str(), traffic.size());
  w.project.analysis_method = kMethodRealtimeNoSave;
  int64_t analysis_bytes = 0, peak_growth = 0;
  double road_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    const int64_t before = analysis_memory_used();
    bench::clear_peak_memory();
    const int64_t resident = bench::resident_bytes();
    state.ResumeTiming();
    const double road_start = thread_cpu_seconds();
    w.run(traffic, traffic.size());
    std::lock_guard<std::mutex> lock(analysis_lock());
    settle_counts();
    road_seconds += thread_cpu_seconds() - road_start;
    analysis_bytes = analysis_memory_used() - before;
    peak_growth = bench::peak_resident_bytes() - resident;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * traffic.size()));
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * traffic.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
  // The packet road's own thread alone (the node pool's page maker runs beside it).
  state.counters["road_ns_per_packet"] = road_seconds * 1e9 / static_cast<double>(state.iterations() * traffic.size());
  state.counters["ip_nodes"] = g_ip_node_count;
  state.counters["budget_reached"] = analysis_memory_reached();
  state.counters["analysis_MB"] = static_cast<double>(analysis_bytes) / (1 << 20);
  state.counters["peak_growth_MB"] = static_cast<double>(peak_growth) / (1 << 20);
  // Per address that got its node (all of them unless the budget was reached first).
  const double per = g_ip_node_count > 0 ? g_ip_node_count : 1;
  state.counters["analysis_B_per_ip"] = static_cast<double>(analysis_bytes) / per;
  state.counters["peak_B_per_ip"] = static_cast<double>(peak_growth) / per;
}

// CPU time of the whole process: the node pool's page maker included.
BENCHMARK(BM_Method1)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_Method2)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_Method2WithoutChecks)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_SignaturesOnePass);
BENCHMARK(BM_SignaturesOneByOne);
BENCHMARK(BM_DynIndexed);
BENCHMARK(BM_DynOneByOne);
BENCHMARK(BM_Hosts)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = getenv("QUARVEX_BENCH_PCAP")) world().capture.write(path, kFrames);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
