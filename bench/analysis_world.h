// The whole analysis as a running program has it, for the benchmarks: an install folder whose feature.cfg
// holds 1024 trojan signatures, 10,000 blacklisted addresses and 10,000 blacklisted domains, and whose
// dyndomain.cfg holds 4096 dynamic-domain patterns, all loaded; an analysis engine installed; the packet
// ring allocated. Also the process's memory figures. A bare world's feature.cfg and dyndomain.cfg are empty:
// no signature, pattern or blacklisted name is loaded.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/lan_traffic.h"
#include "engine/analysis/analysis.h"
#include "engine/alerts/blacklist.h"
#include "engine/alerts/dyndomain.h"
#include "engine/capture/intake.h"
#include "engine/alerts/net_filter.h"
#include "engine/project/project.h"
#include "engine/alerts/trojan.h"
#include "tests/support/temp_dir.h"

namespace bench {

// The configuration files of the world, written into an install folder's conf/ (`bin/conf` of the dir).
inline void write_analysis_config(const testsupport::TempDir& dir) {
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
  feature += "addip=" + server_ip(17) + "\nadddomain=" + domain_of(42) + "\n";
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
}

// Loads what the program loads at start-up and when a project's settings are accepted.
inline void load_analysis_config() {
  load_feature_signatures();
  load_blacklists();
  load_dyndomain_patterns();
  load_netdatafilter_config();
  load_performance_settings();
}

// A project as a new one is made (IP-node limit 99999999), on method 1 with real-time analysis and the
// blacklists on, and an engine installed for it.
struct AnalysisWorld {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedInstallDir> install;
  ProjectInfo project;
  CAnalysisEngine engine;

  explicit AnalysisWorld(bool with_lists = true) {
    install = std::make_unique<testsupport::ScopedInstallDir>(dir);
    if (with_lists) {
      write_analysis_config(dir);
    } else {
      dir.write("bin/conf/feature.cfg", "");
      dir.write("bin/conf/dyndomain.cfg", "");
    }
    load_analysis_config();
    project.mac_groups = new PtrList;
    project.ip_groups = new PtrList;
    project.filters = new PtrList;
    project.realtime_analysis = 1;
    project.analysis_method = kMethodRealtimeNoSave;
    project.check_blacklists = 1;
    project.ip_node_limit = 99999999;
    g_project = &project;
    g_analysis_engine = &engine;
    allocate_packet_ring(20000);
  }

  ~AnalysisWorld() {
    if (g_project == &project) g_project = nullptr;
  }
  AnalysisWorld(const AnalysisWorld&) = delete;
  AnalysisWorld& operator=(const AnalysisWorld&) = delete;

  // The trees and the ring emptied, as a new run after a reset.
  void reset() {
    std::lock_guard<std::mutex> lock(analysis_lock());
    engine.ResetAll();
    reset_packet_ring_and_counters();
  }
};

// The process's resident memory now and at its peak since the last clear_peak_memory (bytes).
inline int64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stoll(line.substr(n + 1)) * 1024;  // "NNN kB"
  return 0;
}
inline int64_t resident_bytes() { return status_bytes("VmRSS"); }
inline int64_t peak_resident_bytes() { return status_bytes("VmHWM"); }
// Starts a new peak (the kernel resets VmHWM to the present RSS).
inline void clear_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

}  // namespace bench
