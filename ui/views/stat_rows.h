// Rows of the four statistics windows, built from the statistics trees without any window: the overview
// of the selected node, its protocol and endpoint breakdowns, and the flat address-traffic list.
//
// The builders read the trees; the caller holds the analysis lock while they run. Rows are copies: no row
// points back into the trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// ---- The rows as a grid shows them ----

// One row of a statistics list: its numbers, its place in the tree (the depth below the top rows) and
// its name in the list's text store.
struct StatLine {
  uint64_t bytes = 0;
  uint32_t packets = 0;
  uint32_t name_at = 0;
  uint16_t name_size = 0;
  uint8_t packet_share = 0;
  uint8_t byte_share = 0;
  int8_t icon = -1;
  uint8_t depth = 0;
  bool heading = false;
};

// The rows of a statistics list flattened in tree order (each row followed by its sub-rows), their names
// in one text store. Copies only: nothing points into the trees.
class StatList {
 public:
  static constexpr int kMaxDepth = 255;
  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const StatLine& at(size_t i) const { return lines_[i]; }
  std::string_view name(size_t i) const { return {names_.data() + lines_[i].name_at, lines_[i].name_size}; }
  // Whether the row has sub-rows (the next row is deeper).
  bool has_children(size_t i) const { return i + 1 < lines_.size() && lines_[i + 1].depth > lines_[i].depth; }
  // The depth of each row, for the grid's tree.
  std::vector<uint8_t> depths() const;
  // A row at the end (depth clamped to kMaxDepth; a name that would not fit the store is left empty).
  void Add(std::string_view name, const StatRow& numbers, int depth);
  void Add(std::string_view name, uint32_t packets, uint64_t bytes, int packet_share, int byte_share, int icon,
           int depth);
  void Reserve(size_t rows, size_t name_bytes);
  // The bytes the list holds.
  size_t memory() const { return lines_.capacity() * sizeof(StatLine) + names_.capacity(); }

 private:
  std::vector<StatLine> lines_;
  std::string names_;
};
// The tree of rows flattened (children of a row after it, one deeper).
StatList flatten_stat_rows(const std::vector<StatRow>& rows);

enum class StatListKind { kOverview, kProtocols, kEndpoints, kTraffic };

// One refresh's rows, built in steps so that the analysis lock is held only briefly at a time: the
// breakdown entries are copied in slices, each under the lock, and the rows are made from the copy with no
// lock held. The capture thread only appends entries to a breakdown (its block may move as it grows, so a
// slice finds its entries by their numbers, never by a pointer kept from the slice before) and they go
// only with their node, at a reset. So entries made after the first slice are left out, and a reset of the
// analysis between two slices (the generation moves on; the node may be gone) drops the build before the
// node is read again.
class StatListBuild {
 public:
  // Entries copied in one hold of the lock, at most.
  static constexpr size_t kSliceEntries = 16384;

  // `node`: the selected node (overview, protocols, endpoints) or the protocol node "Ethernet" (traffic).
  StatListBuild(StatListKind kind, const AnalysisNode* node);
  ~StatListBuild();
  StatListBuild(const StatListBuild&) = delete;
  StatListBuild& operator=(const StatListBuild&) = delete;

  // One slice; the caller holds the analysis lock. The first slice settles the counts and reads the
  // totals and the generation. Copies at most `entries` entries. False once the build is dropped.
  bool CopySlice(size_t entries);
  bool copied() const { return copied_; }
  // With no lock held, after the copy: makes at most `rows` rows (entries walked). True when done.
  bool MakeRows(size_t rows);
  // Takes the lock for each slice (letting a waiting capture thread in between two slices) and makes
  // rows, about `work` entries and rows in all; true when the build is done or dropped.
  bool Run(size_t work);
  bool done() const { return done_; }
  bool dropped() const { return dropped_; }
  const AnalysisNode* node() const { return node_; }
  StatListKind kind() const { return kind_; }
  // The rows built (empty when dropped); the build is spent.
  StatList TakeList();

 private:
  struct Copied;
  StatListKind kind_;
  const AnalysisNode* node_;
  uint64_t generation_ = 0;
  StatTotals totals_;
  bool started_ = false, copied_ = false, done_ = false, dropped_ = false;
  uint32_t count_ = 0;  // entries of the breakdown when the build began
  uint32_t next_ = 0;   // the next entry to copy
  std::vector<Copied> copied_entries_;
  std::vector<std::string> texts_;  // the texts read from the key table, for entries that need them
  // The walk of the copy: children lists, and the entries still to visit.
  std::vector<uint32_t> first_child_, next_sibling_;
  struct Step {
    uint32_t at;
    uint32_t depth;
  };
  std::vector<Step> stack_;
  bool walk_ready_ = false;
  StatList list_;
};

// The text of a percentage cell ("%d%%" of value × 100 ÷ maximum).
std::string percent_text(int value, int maximum = 100);
// Width of the bar's fill for a bar of `width` pixels: width × value ÷ maximum, clamped to 0..width.
int percent_fill(int width, int value, int maximum = 100);
