#include "ui/views/stat_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/base/messages.h"
#include "engine/names/name_map.h"
#include "engine/analysis/stats_tree.h"

const char* const kSizeBucketNames[7] = {"小于64字节",   "65-127字节",    "128-255字节", "256-511字节",
                                         "512-1023字节", "1024-1517字节", "大于1518字节"};

StatTotals current_stat_totals() {
  StatTotals t;
  t.packets = g_packet_count.load();
  t.wire_bytes = g_wire_bytes.load();
  t.captured_bytes = g_captured_bytes.load();
  return t;
}

int share_percent(uint64_t part, uint64_t total) {
  if (total == 0) return 0;
  double share = static_cast<double>(part) / static_cast<double>(total) * 100.0;
  if (!(share > 0)) return 0;
  if (share >= 100) return 100;
  return static_cast<int>(share);
}

StatRow make_stat_row(const char* name, uint32_t packets, uint64_t bytes, uint32_t total_packets,
                      uint64_t total_bytes, int icon) {
  StatRow row;
  row.name = name;
  row.packets = packets;
  row.bytes = bytes;
  row.packet_share = share_percent(packets, total_packets);
  row.byte_share = share_percent(bytes, total_bytes);
  row.icon = icon;
  return row;
}

namespace {

StatRow node_row(const AnalysisNode& node, const StatTotals& totals, int icon) {
  return make_stat_row(node.name, node.stats.packets, node.stats.bytes, totals.packets, totals.wire_bytes, icon);
}

// Builds root → ... → node as nested rows; returns the row of `node` (the deepest).
StatRow* add_chain(const AnalysisNode& node, StatRow* under, const StatTotals& totals, int icon) {
  StatRow* parent_row = node.parent ? add_chain(*node.parent, under, totals, -1) : under;
  parent_row->children.push_back(node_row(node, totals, icon));
  return &parent_row->children.back();
}

// The breakdown entries of a kind as nested rows, in the order the entries were made.
void add_breakdown(const TrafficStats& stats, uint8_t kind, std::vector<StatRow>* out, const StatTotals& totals) {
  std::vector<std::vector<StatRow>*> level = {out};  // the list each depth adds to
  stats.breakdown(kind).Visit(kind, [&](const BreakdownEntry& e, int depth) {
    level.resize(static_cast<size_t>(depth) + 1);
    const int icon = kind == kBreakdownProtocol ? kIconProtocol : (e.ipv4 ? kIconIpv4 : kIconMac);
    level[depth]->push_back(make_stat_row(e.text().c_str(), e.packets, e.bytes, totals.packets, totals.captured_bytes, icon));
    level.push_back(&level[depth]->back().children);
  });
}

// The IPv4 address entries alone, in one flat list.
void add_ipv4_flat(const TrafficStats& stats, std::vector<StatRow>* out, const StatTotals& totals) {
  stats.breakdown(kBreakdownAddress).Visit(kBreakdownAddress, [&](const BreakdownEntry& e, int) {
    if (e.ipv4) out->push_back(make_stat_row(e.text().c_str(), e.packets, e.bytes, totals.packets, totals.captured_bytes, kIconIpv4));
  });
}

const char* node_text(AnalysisNode* node) { return node->name; }

}  // namespace

std::vector<StatRow> build_overview_rows(const AnalysisNode& node, const StatTotals& totals) {
  std::vector<StatRow> rows;
  settle_counts();
  rows.push_back(make_stat_row("全部统计", totals.packets, totals.wire_bytes, totals.packets, totals.wire_bytes, -1));
  // `rows` does not grow after this, so the pointer into it stays valid.
  StatRow* node_row_ptr = add_chain(node, &rows.front(), totals, kIconSelected);
  StatRow heading;
  heading.name = "网络包大小分布";
  heading.heading = true;
  for (int i = 0; i < kSizeBuckets; ++i) {
    const SizeBucket b = node.stats.bucket(i);
    heading.children.push_back(
        make_stat_row(kSizeBucketNames[i], b.packets, b.bytes, node.stats.packets, node.stats.bytes, kIconBucket));
  }
  node_row_ptr->children.push_back(std::move(heading));
  return rows;
}

std::vector<StatRow> build_protocol_rows(const AnalysisNode& node, const StatTotals& totals) {
  std::vector<StatRow> rows;
  settle_counts();
  add_breakdown(node.stats, kBreakdownProtocol, &rows, totals);
  return rows;
}

std::vector<StatRow> build_endpoint_rows(const AnalysisNode& node, const StatTotals& totals) {
  std::vector<StatRow> rows;
  settle_counts();
  add_breakdown(node.stats, kBreakdownAddress, &rows, totals);
  return rows;
}

std::vector<StatRow> build_traffic_rows(const AnalysisNode& ethernet, const StatTotals& totals) {
  std::vector<StatRow> rows;
  settle_counts();
  add_ipv4_flat(ethernet.stats, &rows, totals);
  return rows;
}

AnalysisNode* find_ethernet_node() {
  static const char kName[] = "Ethernet";
  return g_protocol_node_map.find<AnalysisNode>(g_protocol_node_map.hash_of(kName), kName, sizeof kName - 1,
                                                node_text);
}

std::string percent_text(int value, int maximum) {
  char text[32];
  std::snprintf(text, sizeof text, "%d%%", maximum == 0 ? 0 : value * 100 / maximum);
  return text;
}

int percent_fill(int width, int value, int maximum) {
  if (width <= 0 || maximum <= 0) return 0;
  long long fill = static_cast<long long>(width) * value / maximum;
  return static_cast<int>(std::clamp<long long>(fill, 0, width));
}
