// Rows of the four statistics windows, built from the statistics trees without any window: the overview
// of the selected node, its protocol and endpoint breakdowns, and the flat address-traffic list.
//
// The builders read the trees; the caller holds the analysis lock while they run. Rows are copies: no row
// points back into the trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AnalysisNode;
struct AddressNode;
struct ProtocolNode;
class PtrList;

// Icon indexes of the statistics windows' icon strip.
constexpr int kIconMac = 0;
constexpr int kIconProtocol = 1;
constexpr int kIconIpv4 = 3;
constexpr int kIconBucket = 5;
constexpr int kIconSelected = 6;

struct StatRow {
  std::string name;
  uint32_t packets = 0;
  uint64_t bytes = 0;
  int packet_share = 0;  // 0..100
  int byte_share = 0;    // 0..100
  int icon = -1;         // -1: none
  bool heading = false;  // the grey heading row: name only, no counts
  std::vector<StatRow> children;
};

// The totals the shares are taken against. Node rows (TrafficStats) count wire lengths, breakdown rows
// (ProtocolNode, AddressNode) captured lengths, so each kind is set against the total of its own length.
struct StatTotals {
  uint32_t packets = 0;
  uint64_t wire_bytes = 0;
  uint64_t captured_bytes = 0;
};
// The engine's counters now.
StatTotals current_stat_totals();

// part ÷ total × 100 truncated, 0 when the total is 0, never above 100.
int share_percent(uint64_t part, uint64_t total);
StatRow make_stat_row(const char* name, uint32_t packets, uint64_t bytes, uint32_t total_packets,
                      uint64_t total_bytes, int icon);

// The names of the seven packet-size rows, smallest first.
extern const char* const kSizeBucketNames[7];

// "全部统计" → root → ... → the node (icon 6) → "网络包大小分布" → the seven size rows.
std::vector<StatRow> build_overview_rows(const AnalysisNode& node, const StatTotals& totals);
// The node's protocol breakdown, each row followed by its sub-rows (icon 1).
std::vector<StatRow> build_protocol_rows(const AnalysisNode& node, const StatTotals& totals);
// The node's MAC addresses (icon 0) with the IPv4 addresses seen behind them (icon 3) as sub-rows.
std::vector<StatRow> build_endpoint_rows(const AnalysisNode& node, const StatTotals& totals);
// Every IPv4 address node under the addresses of the given node (the protocol node "Ethernet"), flat,
// in walk order (icon 3).
std::vector<StatRow> build_traffic_rows(const AnalysisNode& ethernet, const StatTotals& totals);

// The protocol node "Ethernet" of the protocol tree, or null.
AnalysisNode* find_ethernet_node();

// The text of a percentage cell ("%d%%" of value × 100 ÷ maximum).
std::string percent_text(int value, int maximum = 100);
// Width of the bar's fill for a bar of `width` pixels: width × value ÷ maximum, clamped to 0..width.
int percent_fill(int width, int value, int maximum = 100);
