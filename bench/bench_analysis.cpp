// The whole analysis on a generated LAN capture of 1M frames through handle_captured_packet, with 1024
// trojan signatures, 4096 dynamic-domain patterns and 10,000 blacklisted addresses and domains; on method 1
// (full road) and method 2 (high-speed road). Also the signature and pattern matchers alone against their
// one-by-one references.
//
// QUARVEX_BENCH_PCAP=<file> also writes the 1M-frame capture, for timing tshark on the same traffic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <memory>

#include "bench/lan_traffic.h"
#include "engine/analysis.h"
#include "engine/blacklist.h"
#include "engine/dyndomain.h"
#include "engine/intake.h"
#include "engine/net_filter.h"
#include "engine/project.h"
#include "engine/trojan.h"
#include "tests/support/temp_dir.h"

namespace {

// QUARVEX_BENCH_FRAMES=<n> runs fewer frames per iteration (for profiling under valgrind).
const size_t kFrames = [] {
  const char* n = getenv("QUARVEX_BENCH_FRAMES");
  return n && atol(n) > 0 ? static_cast<size_t>(atol(n)) : size_t{1000000};
}();

struct World {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedInstallDir> install;
  std::vector<bench::LanFrame> pool;
  // The pool's frames back to back, each after a record header, as a capture file or the capture buffer
  // hands them over; `offsets` gives where each frame's bytes start.
  std::vector<uint8_t> capture;
  std::vector<size_t> offsets;
  ProjectInfo project;
  CAnalysisEngine engine;

  World() {
    install = std::make_unique<testsupport::ScopedInstallDir>(dir);
    pool = bench::make_lan_traffic();
    for (const bench::LanFrame& f : pool) {
      capture.resize(capture.size() + 16);  // the record header
      offsets.push_back(capture.size());
      capture.insert(capture.end(), f.bytes.begin(), f.bytes.end());
    }
    std::mt19937 rng(5);
    std::string feature;
    for (int i = 0; i < kMaxSignatures; ++i) {
      // Mostly patterns absent from the traffic; a few that occur.
      if (i % 128 == 0)
        feature += "add=sig" + std::to_string(i) + "|text|site" + std::to_string(i) + ".example|0|53\n";
      else
        feature += "add=sig" + std::to_string(i) + "|HEX|" + std::to_string(10000000 + rng() % 89999999) + "ff|0|0\n";
    }
    for (int i = 0; i < 10000; ++i) {
      feature += "addip=" + std::to_string(10 + i % 5) + "." + std::to_string(i / 250 % 250) + "." +
                 std::to_string(i % 250) + ".9\n";
      feature += "adddomain=bad" + std::to_string(i) + ".example.org^" + std::to_string(i % 5) + "\n";
    }
    feature += "addip=" + bench::server_ip(17) + "\nadddomain=" + bench::domain_of(42) + "\n";
    dir.write("bin/conf/feature.cfg", feature);
    std::string dyn = "enable=true\n";
    for (int i = 0; i < kMaxDynPatterns; ++i) {
      if (i % 16 == 0)
        dyn += "add=*dyn" + std::to_string(i) + "?.net|general " + std::to_string(i) + "\n";
      else
        dyn += "add=*.dyn" + std::to_string(i) + ".example.net|suffix " + std::to_string(i) + "\n";
    }
    dyn += "add=*.site7.example.com|one that occurs\n";
    dir.write("bin/conf/dyndomain.cfg", dyn);
    load_feature_signatures();
    load_blacklists();
    load_dyndomain_patterns();

    project.mac_groups = new PtrList;
    project.ip_groups = new PtrList;
    project.filters = new PtrList;
    project.realtime_analysis = 1;
    project.check_blacklists = 1;
    project.ip_node_limit = 99999999;
    g_project = &project;
    g_analysis_engine = &engine;
    allocate_packet_ring(20000);
    load_netdatafilter_config();
  }

  void reset() {
    std::lock_guard<std::mutex> lock(analysis_lock());
    engine.ResetAll();
    reset_packet_ring_and_counters();
  }

  void run(size_t frames) {
    CaptureHeader header{1700000000, 0, 0, 0};
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = i % pool.size();
      const bench::LanFrame& f = pool[k];
      header.ts_sec = 1700000000 + static_cast<uint32_t>(i / 10000);
      header.ts_frac = static_cast<uint32_t>(i % 10000) * 100;
      header.captured_length = static_cast<uint32_t>(f.bytes.size());
      header.wire_length = f.wire_length;
      handle_captured_packet(nullptr, &header, capture.data() + offsets[k]);
    }
  }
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
// Method 1 with every record counted by look-up (no replay of the nodes a record of the same texts counted).
void BM_Method1WithoutReplay(benchmark::State& state) {
  world().engine.set_count_replay(false);
  BM_Method(state, kMethodRealtimeNoSave);
  world().engine.set_count_replay(true);
}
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

BENCHMARK(BM_Method1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Method1WithoutReplay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Method2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Method2WithoutChecks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SignaturesOnePass);
BENCHMARK(BM_SignaturesOneByOne);
BENCHMARK(BM_DynIndexed);
BENCHMARK(BM_DynOneByOne);

// Writes the 1M-frame capture (classic pcap, microseconds).
void write_capture(const char* path) {
  World& w = world();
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
  for (size_t i = 0; i < kFrames; ++i) {
    const bench::LanFrame& f = w.pool[i % w.pool.size()];
    put32(1700000000 + static_cast<uint32_t>(i / 10000));
    put32(static_cast<uint32_t>(i % 10000) * 100);
    put32(static_cast<uint32_t>(f.bytes.size()));
    put32(f.wire_length);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = getenv("QUARVEX_BENCH_PCAP")) write_capture(path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
