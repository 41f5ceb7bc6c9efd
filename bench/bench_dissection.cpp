// Time per single-packet dissection as the packet list asks for one: the whole round from the caller's
// side (request, the dissecting process, the items back), for packets of four captures of tests/data/pcaps
// in turn. The library's start is left out (it happens before the first iteration).
//
// Arguments: the resident memory (MiB) of the calling process while it dissects, held in a buffer that
// another thread keeps writing, as the capture thread writes its ring (a process that forks itself per
// dissection copies its page tables and then every page written while the child lives); and the pause
// between two dissections in milliseconds (0: back to back; 40: an operator holding an arrow key down in
// the packet list), which is not timed. Run with --benchmark_repetitions=N for medians and spread.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wiretap/wtap.h>

#include "engine/capture/dissection.h"
#include "engine/capture/dissection_server.h"
#include "tests/support/temp_dir.h"

namespace {

struct Frame {
  CaptureHeader header;
  std::vector<uint8_t> bytes;
};

std::vector<Frame> read_pcap(const std::filesystem::path& path) {
  std::vector<Frame> frames;
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path.c_str(), error);
  if (!p) return frames;
  pcap_pkthdr* h = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(p, &h, &data) == 1) {
    const CaptureHeader header{static_cast<uint32_t>(h->ts.tv_sec), static_cast<uint32_t>(h->ts.tv_usec) * 1000,
                               h->caplen, h->len};
    frames.push_back({header, std::vector<uint8_t>(data, data + h->caplen)});
  }
  pcap_close(p);
  return frames;
}

const std::vector<Frame>& frames() {
  static const std::vector<Frame> all = [] {
    std::vector<Frame> out;
    for (const char* name : {"dns_udp.pcap", "print-flags.pcap", "dns_tcp_8053.pcap", "802.1ad_QinQ.pcap"}) {
      auto more = read_pcap(std::filesystem::path(QUARVEX_FIXTURE_PCAPS) / name);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }();
  return all;
}

void start_library() {
  static bool started = [] {
    static testsupport::TempDir config;  // the library's (empty) configuration
    std::filesystem::create_directories(config.path() / "wireshark");
    setenv("WIRESHARK_CONFIG_DIR", (config.path() / "wireshark").c_str(), 1);
    set_dissection_server_program(QUARVEX_DISSECT_SERVER);
    start_spool_thread();
    return wait_for_dissection_engine();
  }();
  (void)started;
}

void BM_Dissection(benchmark::State& state) {
  start_library();
  const auto& all = frames();
  if (all.empty()) {
    state.SkipWithError("no fixture frames");
    return;
  }
  const size_t resident = static_cast<size_t>(state.range(0)) << 20;
  std::unique_ptr<uint8_t[]> ring(resident ? new uint8_t[resident] : nullptr);
  if (resident) std::memset(ring.get(), 1, resident);
  std::atomic<bool> writing{resident != 0};
  std::thread writer([&] {
    // One byte per page, round and round, as a capture ring is written.
    for (size_t at = 0; writing.load(std::memory_order_relaxed); at = (at + 4096) % resident) ring[at]++;
  });
  int count = 0;
  dissect_single_packet(all[0].bytes.data(), static_cast<uint32_t>(all[0].bytes.size()), nullptr, all[0].header,
                        WTAP_ENCAP_ETHERNET, &count);  // the server's start is not timed
  const auto pause = std::chrono::milliseconds(state.range(1));
  size_t i = 0;
  int64_t items = 0;
  int64_t empty = 0;
  for (auto _ : state) {
    if (pause.count()) std::this_thread::sleep_for(pause);
    const Frame& f = all[i++ % all.size()];
    const auto start = std::chrono::steady_clock::now();
    dissect_single_packet(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), nullptr, f.header,
                          WTAP_ENCAP_ETHERNET, &count);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    items += count;
    if (count == 0) ++empty;
  }
  writing.store(false);
  writer.join();
  state.counters["items"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kAvgIterations);
  state.counters["empty"] = static_cast<double>(empty);
}
BENCHMARK(BM_Dissection)
    ->ArgsProduct({{0, 1024}, {0, 40}})
    ->ArgNames({"resident_mib", "pause_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
