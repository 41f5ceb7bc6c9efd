/*
 * A test fixture that puts its own project and analysis engine into the globals g_project and
 * g_analysis_engine for its lifetime, and on destruction restores the earlier project and empties
 * the global name, blacklist, pattern and signature tables. record turns raw frame bytes into a
 * zeroed, classified, completed and numbered PacketRecord; feed passes such records to
 * analyze_packet. Node lookups first settle the counts kept back so tests read final figures, and
 * the group helpers build group trees into the project's lists.
 */
#include "tests/support/analysis_harness.h"

#include <cstring>

#include "engine/alerts/blacklist.h"
#include "engine/packet/classifier.h"
#include "engine/alerts/dyndomain.h"
#include "engine/capture/intake.h"
#include "engine/names/ip_location.h"
#include "engine/alerts/trojan.h"

namespace testsupport {

// The earlier g_project is kept so the destructor can put it back; the IP database is closed so
// nothing from an earlier test remains loaded.
AnalysisHarness::AnalysisHarness() : saved_project_(g_project) {
  project_.mac_groups = new PtrList;
  project_.ip_groups = new PtrList;
  project_.filters = new PtrList;
  project_.realtime_analysis = 1;
  project_.analysis_method = kMethodRealtimeNoSave;
  project_.check_blacklists = 1;
  project_.ip_node_limit = 99999999;
  g_project = &project_;
  g_analysis_engine = &engine_;
  g_performance = PerformanceSettings{};
  close_ip_database();
}

AnalysisHarness::~AnalysisHarness() {
  {
    // The engine is reset and its global pointer cleared under the analysis lock, so no analysis
    // runs against a half-reset engine.
    std::lock_guard<std::mutex> lock(analysis_lock());
    engine_.ResetAll();
    g_analysis_engine = nullptr;
  }
  g_project = saved_project_;
  g_learned_name_map.clear();
  g_ip_blacklist.clear();
  g_domain_blacklist.clear();
  clear_dyn_patterns();
  g_dyn_enabled = true;
  clear_feature_signatures();
  close_ip_database();
  g_performance = PerformanceSettings{};
}

std::unique_ptr<PacketRecord> AnalysisHarness::record(const std::vector<uint8_t>& frame, uint32_t wire_length,
                                                      uint32_t ts_sec) {
  auto r = std::make_unique<PacketRecord>();
  memset(r.get(), 0, sizeof(PacketRecord));
  const uint32_t captured = static_cast<uint32_t>(frame.size());
  r->ts_sec = ts_sec;
  r->captured_length = captured;
  // A wire length of 0 means the frame was captured whole.
  r->wire_length = wire_length ? wire_length : captured;
  // Stored bytes are capped at kMaxStoredBytes, while captured_length keeps the frame's full size.
  r->stored_length = static_cast<uint16_t>(captured < kMaxStoredBytes ? captured : kMaxStoredBytes);
  if (r->stored_length > 0) memcpy(r->data, frame.data(), r->stored_length);  // an empty frame has no data
  classify_packet(frame.data(), captured, r.get());
  complete_record(r.get());
  // Pre-increment, so the first record is numbered 1.
  r->number = ++next_number_;
  return r;
}

void AnalysisHarness::feed(const std::vector<uint8_t>& frame, uint32_t wire_length, uint32_t ts_sec) {
  feed(*record(frame, wire_length, ts_sec));
}

void AnalysisHarness::feed(const PacketRecord& r) { analyze_packet(&r); }

// The tests read what they find: the counts kept back are given to the nodes first.
AnalysisNode* AnalysisHarness::ip_node(const char* text) const {
  settle_counts();
  return engine_.FindTreeNode(g_ip_node_map, text);
}

AnalysisNode* AnalysisHarness::mac_node(const char* text) const {
  settle_counts();
  return engine_.FindTreeNode(g_mac_node_map, text);
}

AnalysisNode* AnalysisHarness::protocol_node(const char* key, const char* name) const {
  settle_counts();
  return engine_.FindTreeNode(g_protocol_node_map, key, name);
}

namespace {

GroupNode* add_group(PtrList* roots, const char* name, const std::vector<std::string>& entries, GroupNode* parent) {
  auto* group = new GroupNode(name, kGroupKindGroup);
  (parent ? &parent->children : roots)->AddTail(group);
  for (const std::string& e : entries) {
    size_t slash = e.find('/');
    auto* entry = new GroupNode(e.substr(0, slash).c_str(), kGroupKindAddress);
    // "/24" gives prefix index 23; an entry without a slash keeps the node's own prefix index.
    if (slash != std::string::npos) entry->prefix_index = static_cast<uint8_t>(std::stoi(e.substr(slash + 1)) - 1);
    group->children.AddTail(entry);
  }
  return group;
}

}  // namespace

GroupNode* AnalysisHarness::add_ip_group(const char* name, const std::vector<std::string>& entries, GroupNode* parent) {
  return add_group(project_.ip_groups, name, entries, parent);
}

GroupNode* AnalysisHarness::add_mac_group(const char* name, const std::vector<std::string>& entries, GroupNode* parent) {
  return add_group(project_.mac_groups, name, entries, parent);
}

}  // namespace testsupport
