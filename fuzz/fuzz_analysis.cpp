// libFuzzer target: the full packet road (intake, classification, ring, per-packet analysis) on method 1
// with frames from the fuzzer. Signatures, dynamic-domain patterns, blacklists, aliases, groups and a small
// location database are set up once; the trees, learned names and the ring are emptied after every input so
// that nothing grows from one input to the next.
//
// Input: one frame, or several frames separated by the four bytes FE ED FA CE (at most 8 frames).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/private_folder.h"
#include "engine/analysis/analysis.h"
#include "engine/alerts/blacklist.h"
#include "engine/alerts/dyndomain.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/intake.h"
#include "engine/names/ip_location.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "engine/analysis/stats_tree.h"
#include "engine/alerts/trojan.h"

namespace {

// Separates frames within one input; feed also passes these bytes as the data pointer of an empty
// frame, so the handler gets a valid address with a captured length of 0.
constexpr uint8_t kSeparator[4] = {0xFE, 0xED, 0xFA, 0xCE};
// After the eighth frame the loop stops, and any bytes left in the input are not fed.
constexpr int kMaxFrames = 8;

// Both objects are created once in set_up and kept for the whole run; g_project and
// g_analysis_engine point at them.
ProjectInfo* g_fuzz_project = nullptr;
CAnalysisEngine* g_fuzz_engine = nullptr;

GroupNode* add_group(PtrList* roots, const char* name, const std::vector<std::string>& entries) {
  auto* group = new GroupNode(name, kGroupKindGroup);
  roots->AddTail(group);
  for (const std::string& e : entries) {
    size_t slash = e.find('/');
    auto* entry = new GroupNode(e.substr(0, slash).c_str(), kGroupKindAddress);
    if (slash != std::string::npos) entry->prefix_index = static_cast<uint8_t>(std::stoi(e.substr(slash + 1)) - 1);
    group->children.AddTail(entry);
  }
  return group;
}

IpLocationEntry location(const char* start, const char* end, const char* country, const char* area, uint8_t cm,
                         uint8_t am) {
  IpLocationEntry e;
  e.start = ip_text_to_number(start);
  e.end = ip_text_to_number(end);
  e.country = country;
  e.area = area;
  e.country_mode = cm;
  e.area_mode = am;
  return e;
}

// Runs once, from the static in LLVMFuzzerTestOneInput; any failed step aborts, so no input is run
// on a half-built setup.
bool set_up() {
  const std::filesystem::path folder = make_private_folder("quarvex-fuzz-analysis");
  g_install_dir = folder / "install";
  std::filesystem::create_directories(g_install_dir / "conf");

  std::vector<uint8_t> db;
  if (!build_ip_database({location("1.0.0.0", "9.255.255.255", "北京市", "联通", 2, 1),
                          location("10.0.0.0", "10.255.255.255", "局域网", "", 0, 3),
                          location("192.168.0.0", "192.168.255.255", "局域网", "对方和您在同一内部网", 1, 0),
                          location("200.0.0.0", "223.255.255.255", "美国", "", 3, 2)},
                         &db))
    std::abort();
  const std::filesystem::path db_path = folder / "iptable.dat";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // open_ip_database reads it.
  std::ofstream(db_path, std::ios::binary).write(reinterpret_cast<const char*>(db.data()), std::streamsize(db.size()));
  if (open_ip_database(db_path.c_str()) != 0) std::abort();

  for (const char* s : {"dns-tunnel|text|AAAA|0|53", "shell|HEX|2f62696e2f7368|0|0", "ping|HEX|08 00|0|0",
                        "http-get|text|GET /|0|80", "any|text|\x01\x02|1234|0"})
    add_feature_signature(s);
  add_dyn_pattern("*.dyndns.org", "动态域名");
  add_dyn_pattern("*.no-ip.?om", "no-ip");
  add_dyn_pattern("exact.example", "exact");
  add_dyn_pattern("a*b?c*", "general");
  g_dyn_enabled = true;
  insert_name_record(g_ip_blacklist, "10.0.0.1", "10.0.0.1", 0);
  insert_name_record(g_ip_blacklist, "192.168.1.1", "192.168.1.1", 0);
  insert_name_record(g_domain_blacklist, "evil.com", "evil.com", 3);
  insert_name_record(g_domain_blacklist, "a", "a", 1);
  insert_alias(g_ip_alias_map, "10.0.0.2", "gateway");
  insert_alias(g_mac_alias_map, "02:00:00:00:00:0a", "host-a");
  insert_alias(g_port_alias_map, "80", "web");

  g_fuzz_project = new ProjectInfo;
  ProjectInfo& p = *g_fuzz_project;
  p.mac_groups = new PtrList;
  p.ip_groups = new PtrList;
  p.filters = new PtrList;
  p.realtime_analysis = 1;
  p.analysis_method = kMethodRealtimeNoSave;
  p.check_blacklists = 1;
  p.use_aliases = 1;
  p.ip_node_limit = 64;
  add_group(p.ip_groups, "内网", {"10.0.0.0/8", "192.168.1.0/24", "172.16.0.1"});
  GroupNode* outer = add_group(p.ip_groups, "外网", {"1.2.3.4"});
  // The sub-group under "外网" makes the IP tree two levels deep.
  add_group(&outer->children, "子网", {"8.8.0.0/16"});
  add_group(p.mac_groups, "设备", {"02:00:00:00:00:0a", "10.0.0.5"});
  g_project = g_fuzz_project;
  g_fuzz_engine = new CAnalysisEngine;
  g_analysis_engine = g_fuzz_engine;
  g_performance = PerformanceSettings{};
  // The ring has 1000 records; reset_packet_ring_and_counters empties it after every input.
  if (!allocate_packet_ring(1000)) std::abort();
  return true;
}

// Every node of the trees: a terminated name, its children pointing back at it, and no more packets
// counted than were fed.
void check_trees(uint32_t fed) {
  settle_counts();
  for (AnalysisNode* node : g_node_list.items<AnalysisNode>()) {
    if (std::strlen(node->name) >= kNodeNameSize) std::abort();
    if (node->stats.packets > fed) std::abort();
    for (AnalysisNode* child : node->children.items<AnalysisNode>())
      if (child->parent != node) std::abort();
  }
}

void feed(const uint8_t* data, size_t size, uint32_t index) {
  // A frame over 65535 bytes is not handed on, but the caller still counts it in fed, which only
  // raises the bound check_trees uses.
  if (size > 65535) return;
  // An exact-size copy: a read past the frame's end is caught by ASan.
  std::vector<uint8_t> frame(data, data + size);
  CaptureHeader header{};
  // Each frame of one input gets its own second, counting from the same base for every input.
  header.ts_sec = 1700000000 + index;
  header.captured_length = uint32_t(size);
  header.wire_length = uint32_t(size);
  handle_captured_packet(nullptr, &header, frame.empty() ? kSeparator : frame.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  uint32_t fed = 0;
  // With at <= end, an input that ends in a separator feeds one last empty frame: "X" then FE ED
  // FA CE feeds "X", then a frame of 0 bytes.
  for (uint32_t i = 0; i < kMaxFrames && at <= end; ++i, ++fed) {
    const uint8_t* next = static_cast<const uint8_t*>(memmem(at, size_t(end - at), kSeparator, sizeof kSeparator));
    const uint8_t* frame_end = next ? next : end;
    feed(at, size_t(frame_end - at), i);
    // The break skips the loop's ++fed, so it is done here; fed is then the number of feed calls,
    // at most 8.
    if (!next) {
      ++fed;
      break;
    }
    at = next + sizeof kSeparator;
  }
  {
    // The trees are checked and reset under the analysis lock, the same lock that guards the
    // analysis state.
    std::lock_guard<std::mutex> lock(analysis_lock());
    check_trees(fed);
    g_fuzz_engine->ResetAll();
  }
  // Learned names and the ring are emptied too, so no state carries from one input into the next.
  g_learned_name_map.clear();
  reset_packet_ring_and_counters();
  return 0;
}
