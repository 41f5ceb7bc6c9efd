/*
 * Turns the analysis nodes' statistics into rows for the statistics windows, either as nested
 * StatRow trees or as a flat StatList. The build_*_rows functions read a node under the caller's
 * lock and nest copies of its counts, and flatten_stat_rows walks those trees in preorder into a
 * StatList. StatListBuild does the breakdown lists in steps. CopySlice copies entries in slices,
 * each under the analysis lock. MakeRows then links the copy into children lists and walks it with
 * an explicit stack into the StatList, and TakeList hands the list over. Run drives both and
 * yields between slices to threads waiting for the lock.
 */
#include "ui/views/stat_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/base/messages.h"
#include "engine/names/name_map.h"
#include "engine/analysis/stats_tree.h"
#include "engine/analysis/text_key.h"
#include "engine/base/ui_hooks.h"

// Indexed by bucket number 0..6, in the same order build_overview_rows reads node.stats.bucket(i).
const char* const kSizeBucketNames[7] = {"小于64字节",   "65-127字节",    "128-255字节", "256-511字节",
                                         "512-1023字节", "1024-1517字节", "大于1518字节"};

// Each counter is loaded on its own, so the three values can come from slightly different moments
// while capture is counting.
StatTotals current_stat_totals() {
  StatTotals t;
  t.packets = g_packet_count.load();
  t.wire_bytes = g_wire_bytes.load();
  t.captured_bytes = g_captured_bytes.load();
  return t;
}

// Example: 1 of 3 gives 33.33, truncated to 33. A part larger than the total is held at 100, and a
// zero part returns 0 through the !(share > 0) test.
int share_percent(uint64_t part, uint64_t total) {
  if (total == 0) return 0;
  double share = static_cast<double>(part) / static_cast<double>(total) * 100.0;
  if (!(share > 0)) return 0;
  if (share >= 100) return 100;
  return static_cast<int>(share);
}

// The shares are taken against whatever totals the caller passes, so node rows can pass wire bytes
// and breakdown rows captured bytes.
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
  // Recursing before pushing puts the root first. Ancestors get no icon (-1), and only the node
  // itself gets the caller's icon. Example: for root → A → B with B selected, three nested rows
  // are added under `under` and B's row is returned.
  StatRow* parent_row = node.parent ? add_chain(*node.parent, under, totals, -1) : under;
  parent_row->children.push_back(node_row(node, totals, icon));
  return &parent_row->children.back();
}

// The breakdown entries of a kind as nested rows, in the order the entries were made.
void add_breakdown(const TrafficStats& stats, uint8_t kind, std::vector<StatRow>* out, const StatTotals& totals) {
  std::vector<std::vector<StatRow>*> level = {out};  // the list each depth adds to
  stats.breakdown(kind).Visit(kind, [&](const BreakdownEntry& e, int depth) {
    // resize(depth + 1) drops the pointers left by deeper entries, so level[depth] is the children
    // list of the nearest shallower entry before this one. Example: A at depth 0, B at 1 and C at
    // 0 put A in out, B in A.children and C back in out.
    level.resize(static_cast<size_t>(depth) + 1);
    // Protocol breakdowns always use the protocol icon. Address breakdowns pick IPv4 or MAC per
    // entry.
    const int icon = kind == kBreakdownProtocol ? kIconProtocol : (e.ipv4 ? kIconIpv4 : kIconMac);
    level[depth]->push_back(make_stat_row(e.text().c_str(), e.packets, e.bytes, totals.packets, totals.captured_bytes, icon));
    level.push_back(&level[depth]->back().children);
  });
}

// The IPv4 address entries alone, in one flat list.
void add_ipv4_flat(const TrafficStats& stats, std::vector<StatRow>* out, const StatTotals& totals) {
  // Depth is ignored. The MAC entries are skipped, and the IPv4 entries under them all land in out
  // at one level.
  stats.breakdown(kBreakdownAddress).Visit(kBreakdownAddress, [&](const BreakdownEntry& e, int) {
    if (e.ipv4) out->push_back(make_stat_row(e.text().c_str(), e.packets, e.bytes, totals.packets, totals.captured_bytes, kIconIpv4));
  });
}

// Gives a candidate node's name to the node map lookup in find_ethernet_node.
const char* node_text(AnalysisNode* node) { return node->name; }

}  // namespace

std::vector<StatRow> build_overview_rows(const AnalysisNode& node, const StatTotals& totals) {
  std::vector<StatRow> rows;
  settle_counts();
  // The top row is set against the totals themselves, so it shows 100% unless the totals are zero.
  rows.push_back(make_stat_row("全部统计", totals.packets, totals.wire_bytes, totals.packets, totals.wire_bytes, -1));
  // `rows` does not grow after this, so the pointer into it stays valid.
  StatRow* node_row_ptr = add_chain(node, &rows.front(), totals, kIconSelected);
  StatRow heading;
  heading.name = "网络包大小分布";
  heading.heading = true;
  // The size rows take shares against the selected node's own packets and bytes, not the capture
  // totals, so the seven rows split that node's traffic by size.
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
  // sizeof kName - 1 leaves out the terminating null, so the length passed is 8.
  return g_protocol_node_map.find<AnalysisNode>(g_protocol_node_map.hash_of(kName), kName, sizeof kName - 1,
                                                node_text);
}

std::string percent_text(int value, int maximum) {
  char text[32];
  // Example: value 3 with maximum 4 gives 3 * 100 / 4 = 75, written "75%". Integer division
  // truncates, and a zero maximum gives "0%".
  std::snprintf(text, sizeof text, "%d%%", maximum == 0 ? 0 : value * 100 / maximum);
  return text;
}

int percent_fill(int width, int value, int maximum) {
  if (width <= 0 || maximum <= 0) return 0;
  // The product is formed in long long so a wide bar times a large value cannot overflow int.
  // Example: width 120, value 50 and maximum 100 give 60. A value above the maximum fills the
  // whole width, and a negative one gives none.
  long long fill = static_cast<long long>(width) * value / maximum;
  return static_cast<int>(std::clamp<long long>(fill, 0, width));
}

// ---- StatList ----

std::vector<uint8_t> StatList::depths() const {
  std::vector<uint8_t> out(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) out[i] = lines_[i].depth;
  return out;
}

void StatList::Reserve(size_t rows, size_t name_bytes) {
  lines_.reserve(rows);
  names_.reserve(name_bytes);
}

void StatList::Add(std::string_view name, uint32_t packets, uint64_t bytes, int packet_share, int byte_share,
                   int icon, int depth) {
  StatLine line;
  line.bytes = bytes;
  line.packets = packets;
  // The shares and icon are clamped into StatLine's narrow fields. A depth of 300 would be stored
  // as 255.
  line.packet_share = static_cast<uint8_t>(std::clamp(packet_share, 0, 100));
  line.byte_share = static_cast<uint8_t>(std::clamp(byte_share, 0, 100));
  line.icon = static_cast<int8_t>(std::clamp(icon, -1, 127));
  line.depth = static_cast<uint8_t>(std::clamp(depth, 0, kMaxDepth));
  // Names over 65535 bytes are cut to fit name_size. If appending would pass the 32-bit offset
  // range, name_at and name_size keep 0 and the row shows an empty name.
  name = name.substr(0, std::numeric_limits<uint16_t>::max());
  if (names_.size() + name.size() <= std::numeric_limits<uint32_t>::max()) {
    line.name_at = static_cast<uint32_t>(names_.size());
    line.name_size = static_cast<uint16_t>(name.size());
    names_.append(name);
  }
  lines_.push_back(line);
}

void StatList::Add(std::string_view name, const StatRow& r, int depth) {
  Add(name, r.packets, r.bytes, r.packet_share, r.byte_share, r.icon, depth);
  // Beyond the numbers, only the heading flag is carried over. Children are not visited here.
  if (r.heading) lines_.back().heading = true;
}

namespace {

void flatten_into(const std::vector<StatRow>& rows, int depth, StatList* out) {
  for (const StatRow& r : rows) {
    // Preorder: each row is added before its children, which go one level deeper. This matches
    // has_children's test that the next row is deeper.
    out->Add(r.name, r, depth);
    flatten_into(r.children, depth + 1, out);
  }
}

// Between two slices: a thread of the packet road that waited for the analysis lock during the slice gets
// it before the next (within reason: one not given the processor soon is waited for no longer than the
// goal of a capture thread's wait).
void let_waiting_threads_in() {
  // Yields while any thread is counted as waiting for the lock, giving up after 10 ms so the build
  // does not stall when a waiter is not scheduled.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  while (analysis_lock_waiting().load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

// The text of a key that needs no table, written into `out` (24 bytes); returns its length.
size_t plain_key_text(uint64_t key, char* out) {
  uint32_t a;
  // Example: a = 0x0A000001 prints its bytes from the top down with no leading zeros, as 10.0.0.1.
  // The text is at most 15 characters.
  if (key_ipv4(key, &a)) {
    char* p = out;
    for (int part = 3; part >= 0; --part) {
      unsigned v = (a >> (part * 8)) & 0xFF;
      if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
      if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
      *p++ = static_cast<char>('0' + v % 10);
      if (part) *p++ = '.';
    }
    return static_cast<size_t>(p - out);
  }
  // Other keys use key_text, cut to 23 bytes to fit the 24-byte buffer. Nothing is
  // null-terminated, so callers use the returned length.
  const std::string text = key_text(key);
  const size_t n = std::min<size_t>(text.size(), 23);
  std::memcpy(out, text.data(), n);
  return n;
}

// Marks a breakdown index with no copied entry, or an empty child or sibling link.
constexpr uint32_t kNoEntry = ~uint32_t{0};

}  // namespace

StatList flatten_stat_rows(const std::vector<StatRow>& rows) {
  StatList list;
  flatten_into(rows, 0, &list);
  return list;
}

// ---- StatListBuild ----

struct StatListBuild::Copied {
  uint64_t key;
  uint64_t bytes;
  uint32_t packets;
  uint32_t index;   // in the breakdown
  uint32_t parent;  // index + 1 of the entry above in the breakdown, 0 at the top
  int32_t text;     // in texts_, or -1 when the key gives the text
  bool ipv4;
};

StatListBuild::StatListBuild(StatListKind kind, const AnalysisNode* node) : kind_(kind), node_(node) {
  // A null node drops the build at once: CopySlice returns false, Run returns true and TakeList
  // gives an empty list.
  if (!node_) dropped_ = true;
}

StatListBuild::~StatListBuild() = default;

bool StatListBuild::CopySlice(size_t entries) {
  // Once the build is dropped or fully copied, further slices do nothing and only report whether
  // the build is still alive.
  if (dropped_ || copied_) return !dropped_;
  if (!started_) {
    started_ = true;
    generation_ = analysis_generation();
    totals_ = current_stat_totals();
    if (kind_ == StatListKind::kOverview) {
      // The overview is built whole under this first hold of the lock. Setting copied_ and done_
      // together means Run makes no rows and TakeList can take the list at once.
      list_ = flatten_stat_rows(build_overview_rows(*node_, totals_));
      copied_ = done_ = true;
      return true;
    }
    settle_counts();
    const uint8_t which = kind_ == StatListKind::kProtocols ? kBreakdownProtocol : kBreakdownAddress;
    // count_ fixes how many entries are walked, so entries appended after this slice are left out.
    count_ = node_->stats.breakdown(which).size();
    // Room for the whole copy now: growing it later would copy it while the lock is held.
    copied_entries_.reserve(count_);
  } else if (analysis_generation() != generation_) {
    dropped_ = true;  // a reset: the node may be gone
    return false;
  }
  const uint8_t which = kind_ == StatListKind::kProtocols ? kBreakdownProtocol : kBreakdownAddress;
  const Breakdown& breakdown = node_->stats.breakdown(which);
  if (breakdown.size() < count_) {  // entries go only with a reset
    dropped_ = true;
    return false;
  }
  // The sum is taken in 64 bits so a huge slice size cannot wrap. Example: count_ 40000 with
  // slices of 16384 copies 0..16383, then 16384..32767, then 32768..39999, and sets copied_ on the
  // third.
  const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(count_, uint64_t{next_} + entries));
  for (uint32_t i = next_; i < stop; ++i) {
    // Entries are looked up by number in every slice, because the breakdown's storage may have
    // moved since the last one.
    const BreakdownEntry& e = breakdown.at(i);
    // Entries of another kind are not copied and get no position, so MakeRows also leaves out
    // everything under them.
    if (e.kind != which) continue;
    int32_t text = -1;
    // Texts that need the key table are read now, under the lock. Other keys are formatted later,
    // lock-free, by plain_key_text.
    if (is_table_key(e.key)) {
      text = static_cast<int32_t>(texts_.size());
      texts_.push_back(key_text(e.key));
    }
    copied_entries_.push_back({e.key, e.bytes, e.packets, i, e.parent, text, e.ipv4 != 0});
  }
  next_ = stop;
  if (next_ >= count_) copied_ = true;
  return true;
}

bool StatListBuild::MakeRows(size_t rows) {
  if (dropped_ || done_ || !copied_) return done_;
  const uint32_t m = static_cast<uint32_t>(copied_entries_.size());
  if (!walk_ready_) {
    walk_ready_ = true;
    // Children lists in one pass over the copy (an entry comes after the entry above it): slot 0 the top,
    // slot j + 1 the children of copied entry j.
    std::vector<uint32_t> position(count_, kNoEntry);
    // position maps a breakdown index to its place in the copy. Parents are stored as index + 1,
    // with 0 meaning the top.
    for (uint32_t j = 0; j < m; ++j) position[copied_entries_[j].index] = j;
    first_child_.assign(m + 1, kNoEntry);
    next_sibling_.assign(m, kNoEntry);
    std::vector<uint32_t> last(m + 1, kNoEntry);
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t parent = copied_entries_[j].parent;
      uint32_t slot = 0;
      if (parent != 0) {
        if (parent - 1 >= count_ || position[parent - 1] == kNoEntry) continue;  // under an entry not listed
        slot = position[parent - 1] + 1;
      }
      // Appending through last[slot] keeps each children list in copy order, which is breakdown
      // order.
      if (last[slot] == kNoEntry)
        first_child_[slot] = j;
      else
        next_sibling_[last[slot]] = j;
      last[slot] = j;
    }
    // Pushing then reversing leaves the first top entry at the back, so it is popped first.
    // Example: with tops A and C and B under A, the stack becomes [C, A]. A is popped and B
    // pushed, giving rows A, B, C at depths 0, 1, 0.
    for (uint32_t c = first_child_[0]; c != kNoEntry; c = next_sibling_[c]) stack_.push_back({c, 0});
    std::reverse(stack_.begin(), stack_.end());
    // Room for the rows to come (the traffic list has the IPv4 addresses only) and their names.
    size_t rows_to_come = m;
    // The traffic list makes rows only for IPv4 entries, so it reserves for those alone.
    if (kind_ == StatListKind::kTraffic)
      rows_to_come = static_cast<size_t>(std::count_if(copied_entries_.begin(), copied_entries_.end(),
                                                       [](const Copied& e) { return e.ipv4; }));
    list_.Reserve(rows_to_come, rows_to_come * (kind_ == StatListKind::kTraffic ? 14 : 17));
  }
  const bool traffic = kind_ == StatListKind::kTraffic;
  // text is reused for every row. Add copies the name into the list's store before the next row
  // overwrites it.
  char text[24];
  for (size_t made = 0; made < rows && !stack_.empty(); ++made) {
    const Step s = stack_.back();
    stack_.pop_back();
    const Copied& e = copied_entries_[s.at];
    // In the traffic list other entries make no row, but their children are still walked below,
    // and every row goes at depth 0.
    if (!traffic || e.ipv4) {
      std::string_view name;
      if (e.text >= 0) {
        name = texts_[static_cast<size_t>(e.text)];
      } else {
        name = std::string_view(text, plain_key_text(e.key, text));
      }
      const int icon = kind_ == StatListKind::kProtocols ? kIconProtocol : (e.ipv4 ? kIconIpv4 : kIconMac);
      // Shares are taken against the totals read at the first slice, with bytes against captured
      // bytes.
      list_.Add(name, e.packets, e.bytes, share_percent(e.packets, totals_.packets),
                share_percent(e.bytes, totals_.captured_bytes), icon, traffic ? 0 : static_cast<int>(s.depth));
    }
    const size_t at = stack_.size();
    for (uint32_t c = first_child_[s.at + 1]; c != kNoEntry; c = next_sibling_[c]) stack_.push_back({c, s.depth + 1});
    // Reversing only the newly pushed children makes the first child pop next, keeping preorder in
    // breakdown order.
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(at), stack_.end());
  }
  if (stack_.empty()) {
    done_ = true;
    // The copy is spent.
    std::vector<Copied>().swap(copied_entries_);
    std::vector<uint32_t>().swap(first_child_);
    std::vector<uint32_t>().swap(next_sibling_);
    std::vector<std::string>().swap(texts_);
  }
  return done_;
}

bool StatListBuild::Run(size_t work) {
  // A work of 0 still counts as 1, so every call makes progress.
  size_t left = std::max<size_t>(work, 1);
  for (bool first = true; !dropped_ && !copied_ && left > 0; first = false) {
    if (!first) let_waiting_threads_in();
    // left falls by the full slice size even when fewer entries remain. Example: work 20000 with
    // 40000 entries copies 16384 and then 3616, leaves nothing for rows, and returns false.
    const size_t n = std::min(left, kSliceEntries);
    {
      // The lock is held for just this slice. The guard's scope releases it before the next wait.
      std::lock_guard<std::mutex> guard(analysis_lock());
      CopySlice(n);
    }
    left -= n;
  }
  // Work left over after the copy goes to making rows, with no lock held.
  if (!dropped_ && copied_ && left > 0) MakeRows(left);
  return done_ || dropped_;
}

StatList StatListBuild::TakeList() {
  // Returns an empty list while building or after a drop. After the move, list_ is spent.
  if (dropped_ || !done_) return {};
  return std::move(list_);
}
