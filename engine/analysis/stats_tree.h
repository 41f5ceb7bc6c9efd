// The statistics trees: protocol, IP and MAC trees of AnalysisNodes, each embedding the TrafficStats of
// the packets that passed through it.
//
// Everything here is guarded by the analysis lock (engine/analysis/analysis.h): the capture or replay thread
// writes under it per packet, the GUI reads only while holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "engine/base/analysis_memory.h"
#include "engine/base/key_mix.h"
#include "engine/base/node_pool.h"
#include "engine/packet/packet_record.h"
#include "engine/base/ptr_list.h"
#include "engine/analysis/text_key.h"

constexpr int kNodeIp = 0;        // IP address or IP group (also location levels)
constexpr int kNodeMac = 1;       // MAC address, MAC group, or an IPv4 address below a MAC
constexpr int kNodeProtocol = 2;  // protocol level

constexpr int kNodeNameSize = 256;  // node names of up to 255 bytes
constexpr int kSizeBuckets = 7;

// The packet-size bucket (0..6) of a wire length: up to 64, 65-127, 128-255, 256-511, 512-1023,
// 1024-1517, 1518 and more.
int size_bucket_of(uint32_t wire_length);

// The texts of a record that the counting looks up, each keyed once per packet (text_key.h). A key of 0:
// the text could not be keyed (memory budget), so nothing of it is counted.
struct PacketKeys {
  int depth = 0;
  uint64_t level[kMaxLevels] = {};
  uint64_t src_mac = 0, dst_mac = 0;
  uint64_t src_addr = 0, dst_addr = 0;  // IPv4 addresses only
  bool src_ipv4 = false, dst_ipv4 = false;
  // Each key mixed as the breakdowns' slot tables take it (Breakdown::Mix), once for every node it is
  // looked up in.
  uint64_t level_mix[kMaxLevels] = {};
  uint64_t src_mac_mix = 0, dst_mac_mix = 0, src_addr_mix = 0, dst_addr_mix = 0;
};
void compute_packet_keys(const PacketRecord& record, PacketKeys* keys);

// Arrays that grow with the traffic take room in steps of about one and a half: 4, 6, 8, 12, 16, 24, ...
// The room for `count` elements depends on the count alone, so such an array keeps no capacity.
constexpr uint32_t grown_capacity(uint32_t count) {
  if (count <= 4) return count == 0 ? 0 : 4;
  const uint32_t power = std::bit_ceil(count);
  return power / 4 * 3 >= count ? power / 4 * 3 : power;
}

// One entry of a node's breakdowns: a protocol level, a MAC address, or an IPv4 address below a MAC.
struct BreakdownEntry {
  uint64_t key;          // the text's key
  uint64_t bytes;        // captured lengths
  uint32_t packets;
  uint32_t parent : 30;  // index + 1 of the entry above, 0 at the top
  uint32_t kind : 1;     // kBreakdownProtocol or kBreakdownAddress
  uint32_t ipv4 : 1;     // 1 for an IPv4 address below a MAC
  std::string text() const { return key_text(key); }
};
static_assert(sizeof(BreakdownEntry) == 24);
constexpr uint8_t kBreakdownProtocol = 0;
constexpr uint8_t kBreakdownAddress = 1;

// The breakdowns of one node: entries in the order they were made, each found by its kind and text.
// Protocol levels and addresses are found by text wherever they stand (not only below the entry above);
// of two address entries of one text the newer is found. Up to kLinearEntries entries are searched one by
// one (most nodes have few); above that a table of slots finds them, each slot an entry's index and a few
// bits of its key's hash, so that a look-up reads only the entry it is after (the entries of a large
// table are each a cache miss). 12 bytes on 4-byte alignment: every node has two.
#pragma pack(push, 4)
class Breakdown {
 public:
  static constexpr uint32_t kLinearEntries = 8;
  static constexpr uint32_t kNone = ~uint32_t{0};
  static constexpr uint32_t kMaxEntries = (uint32_t{1} << 27) - 1;  // what count_ and a slot hold

  Breakdown() = default;
  ~Breakdown() { Clear(); }
  Breakdown(const Breakdown&) = delete;
  Breakdown& operator=(const Breakdown&) = delete;

  uint32_t size() const { return count_; }
  BreakdownEntry& at(uint32_t i) { return entries_[i]; }
  const BreakdownEntry& at(uint32_t i) const { return entries_[i]; }
  // The key of a kind mixed for the slot table (the same in every breakdown).
  static uint64_t Mix(uint8_t kind, uint64_t key) {
    return mix_key(key ^ (uint64_t{kind} << 61) ^ 0x9E3779B97F4A7C15ULL);
  }
  // The newest entry of the kind and key, or kNone; `mixed` is Mix(kind, key).
  uint32_t Find(uint8_t kind, uint64_t key, uint64_t mixed) const;
  uint32_t Find(uint8_t kind, uint64_t key) const { return Find(kind, key, Mix(kind, key)); }
  // Whether another entry may be made: within kMaxEntries and the memory budget (analysis_memory_full).
  bool Room() const { return count_ < kMaxEntries && !analysis_memory_full(); }
  // A new entry (the caller asks Room first); returns its index.
  uint32_t Add(uint8_t kind, uint64_t key, uint32_t parent, uint8_t ipv4);
  void Clear();
  // Hints the memory a Find of each of n keys (given mixed) will touch: phase 0 their slots, phase 1 the
  // entries the slots name. Entries searched one by one are all hinted in phase 0.
  void Prefetch(const uint64_t* mixes, int n, int phase) const;
  // Calls fn(const BreakdownEntry&, int depth) for the entries of the kind, depth first, children in the
  // order they were made.
  template <typename Fn>
  void Visit(uint8_t kind, Fn fn) const;

 private:
  // A slot: index + 1 of an entry in its low 27 bits (0: free), the top 5 bits of the entry's mix above.
  static constexpr uint32_t kSlotIndexBits = 27;
  static constexpr uint32_t kSlotIndex = (uint32_t{1} << kSlotIndexBits) - 1;
  static_assert(kMaxEntries <= kSlotIndex);
  static uint32_t slot_tag(uint64_t mixed) { return static_cast<uint32_t>(mixed >> 59) << kSlotIndexBits; }
  // The entry a slot names when the slot carries `tag`, else null (a free slot too).
  const BreakdownEntry* tagged(uint32_t slot, uint32_t tag) const {
    return slot != 0 && (slot & ~kSlotIndex) == tag ? &entries_[(slot & kSlotIndex) - 1] : nullptr;
  }
  // The slots for a number of entries: none up to kLinearEntries, above that at most three quarters used.
  static uint32_t slots_for(uint32_t count);
  // The one block of a breakdown: its slot table, then room for grown_capacity(count) entries. Both follow
  // from the count alone.
  static std::size_t block_bytes(uint32_t count);
  // The slots now (slots_for(count_), kept as a power of two).
  uint32_t slot_count() const { return slot_shift_ ? uint32_t{1} << slot_shift_ : 0; }
  uint32_t* slots() { return reinterpret_cast<uint32_t*>(entries_) - slot_count(); }
  const uint32_t* slots() const { return reinterpret_cast<const uint32_t*>(entries_) - slot_count(); }
  // Points the slot of entry i's kind and key at it (a newer entry of a key takes the older one's slot).
  void Place(uint32_t* slots, uint32_t mask, uint32_t i) const;

  BreakdownEntry* entries_ = nullptr;  // inside the block, after the slots
  uint32_t count_ : 27 = 0;
  uint32_t slot_shift_ : 5 = 0;  // log2 of the slots, 0 for none
};
#pragma pack(pop)
static_assert(sizeof(Breakdown) == 12);

struct AnalysisNode;

struct SizeBucket {
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

// Pointers to tree nodes in the order they were added (the children of a node, every node of the trees):
// 8 bytes a node, counted in the analysis memory. Adding may move the array: no one adds while iterating.
// 12 bytes on 4-byte alignment.
#pragma pack(push, 4)
class NodeList {
 public:
  NodeList() = default;
  ~NodeList() { RemoveAll(); }
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;

  void AddTail(AnalysisNode* node);
  // Forgets every pointer (the nodes stay).
  void RemoveAll();
  int32_t count() const { return static_cast<int32_t>(count_); }
  bool empty() const { return count_ == 0; }
  // The i-th pointer (0 <= i < count()).
  AnalysisNode* at(int32_t i) const { return items_[i]; }

  // Range over the pointers cast to T*: for (auto* x : list.items<T>()).
  template <typename T>
  struct Range {
    struct It {
      AnalysisNode* const* p;
      T* operator*() const { return static_cast<T*>(*p); }
      It& operator++() { ++p; return *this; }
      bool operator!=(const It& o) const { return p != o.p; }
    };
    AnalysisNode* const* first;
    AnalysisNode* const* last;
    It begin() const { return {first}; }
    It end() const { return {last}; }
  };
  template <typename T>
  Range<T> items() const { return {items_, items_ + count_}; }

 private:
  AnalysisNode** items_ = nullptr;  // grown_capacity(count_) of them
  uint32_t count_ = 0;
};
#pragma pack(pop)
static_assert(sizeof(NodeList) == 12);

class TrafficStats {
 public:
  TrafficStats() = default;
  ~TrafficStats() { Clear(); }
  TrafficStats(const TrafficStats&) = delete;
  TrafficStats& operator=(const TrafficStats&) = delete;

  // Frees every breakdown entry; the counters stay.
  void Clear() {
    breakdowns_[kBreakdownProtocol].Clear();
    breakdowns_[kBreakdownAddress].Clear();
  }
  // The entry of a protocol level or an address text as a look-up finds it, or null.
  const BreakdownEntry* FindProtocol(const char* name) const;
  const BreakdownEntry* FindAddress(const char* text) const;
  // The entries directly below an entry (null: the top ones) of the entry's kind, in the order made.
  std::vector<const BreakdownEntry*> Children(const BreakdownEntry* entry, uint8_t kind) const;
  // Counts the record once (a record already counted here is ignored). `owner`: the node these stats are
  // of; a protocol node's protocol breakdown starts at its own level of the record's path.
  void AddPacket(const AnalysisNode* owner, const PacketRecord& record);
  void AddPacket(const AnalysisNode* owner, const PacketRecord& record, const PacketKeys& keys);
  // Hints the memory AddPacket will touch: phase 0 the counters and the record's size bucket, phase 1
  // (after phase 0 of every node about to be counted) the slots of the look-ups, phase 2 the entries the
  // slots name. Only a hint: no effect on what is counted.
  void Prefetch(const PacketRecord& record, const PacketKeys& keys, int phase) const;
  // The protocol levels (kBreakdownProtocol) or the addresses (kBreakdownAddress) of the records counted.
  const Breakdown& breakdown(uint8_t kind) const { return breakdowns_[kind]; }
  Breakdown& breakdown(uint8_t kind) { return breakdowns_[kind]; }

  // What counting a packet touches comes first, with the node's parent.
  int64_t last_packet = -1;
  uint64_t bytes = 0;  // wire lengths
  uint32_t packets = 0;

 private:
  Breakdown breakdowns_[2];

 public:
  // The packets and wire lengths of each packet size (size_bucket_of), kept apart so that no padding
  // comes between them.
  uint32_t bucket_packets[kSizeBuckets] = {};
  uint64_t bucket_bytes[kSizeBuckets] = {};
  SizeBucket bucket(int i) const { return {bucket_bytes[i], bucket_packets[i]}; }
  // A record in the node's own counters and its size bucket (what replaying a count does besides entries).
  void CountWhole(uint32_t wire_length);

 private:
  void CountProtocolPath(const AnalysisNode* owner, const PacketRecord& record, const PacketKeys& keys);
  void CountAddresses(const PacketRecord& record, const PacketKeys& keys);
};

struct AnalysisNode {
  AnalysisNode(int kind, const char* name, AnalysisNode* parent, void* tree_item);
  static void* operator new(std::size_t bytes) { return node_pool_alloc(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { node_pool_free(p, bytes); }
  ~AnalysisNode();
  AnalysisNode(const AnalysisNode&) = delete;
  AnalysisNode& operator=(const AnalysisNode&) = delete;

  // What counting a packet reads first.
  AnalysisNode* parent;
  int kind : 8;
  // How the analysis labelled the node's item (node_label makes the label again from them): the tree
  // image, how the first label was made (kLabel...), and the kind of the last relabel (kRelabel...). The
  // analysis writes `relabel` later, under the analysis lock: the word they share with `kind` is read
  // under that lock.
  unsigned image : 3;
  unsigned label_rule : 3;
  unsigned relabel : 2;
  NodeList children;  // owned by g_node_list
  TrafficStats stats;
  void* tree_item;  // the GUI's handle of the node's item; set and read by the GUI only
  char* name;       // up to kNodeNameSize - 1 bytes, cut on a character boundary
};
static_assert(alignof(AnalysisNode) <= 8, "node pool blocks are 8-byte aligned");
static_assert(sizeof(AnalysisNode) == 168, "the label bits share the kind's word");

// How a node's first label was made.
constexpr unsigned kLabelName = 0;        // its name
constexpr unsigned kLabelIpAlias = 1;     // ip_alias of its name
constexpr unsigned kLabelMacAlias = 2;    // mac_alias of its name
constexpr unsigned kLabelAfterBlank = 3;  // the words of its name after the first blank (a location's second level)
constexpr unsigned kLabelIpLeaf = 4;      // an address leaf: its alias, or "<address> [<learned name>]"
// The last relabel of a node.
constexpr unsigned kRelabelNone = 0;
constexpr unsigned kRelabelCount = 1;    // "<name>(<children>)"
constexpr unsigned kRelabelLearned = 2;  // "<name> [<learned name>]"

template <typename Fn>
void Breakdown::Visit(uint8_t kind, Fn fn) const {
  // Children lists made in one pass over the entries (an entry comes after its parent).
  std::vector<uint32_t> first(count_ + 1, kNone), last(count_ + 1, kNone), next(count_, kNone);
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].kind != kind) continue;
    const uint32_t p = entries_[i].parent;
    if (last[p] == kNone)
      first[p] = i;
    else
      next[last[p]] = i;
    last[p] = i;
  }
  struct Step {
    uint32_t entry;
    int depth;
  };
  std::vector<Step> stack;
  for (uint32_t c = first[0]; c != kNone; c = next[c]) stack.push_back({c, 0});
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    fn(entries_[s.entry], s.depth);
    const size_t at = stack.size();
    for (uint32_t c = first[s.entry + 1]; c != kNone; c = next[c]) stack.push_back({c, s.depth + 1});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
  }
}

// Every node of the three trees, in order of creation; owns them.
extern NodeList g_node_list;
// IP address leaves made by the analysis since the last reset (compared with the project's IP-node limit),
// and protocol nodes made since the last reset.
extern int32_t g_ip_node_count;
extern int32_t g_protocol_node_count;
// The current project's IP-node limit (0 without a project).
int32_t ip_node_limit();

// Deletes every node on g_node_list and empties it.
void free_all_nodes();

// ---- Replaying the counting of a record ----
//
// The entries a record is counted in follow from its texts (path, addresses, MACs) and from the trees as
// they stand, not from its number. So what the counting of one record touched, kept as a trail, counts a
// later record of the same texts exactly as the look-ups would, as long as no look-up would now find
// another node or entry: the trail epoch tells.

// Grows only when a look-up could find another node or entry than before: a node freed, a node or an
// address entry made with a text that one of the same map has already (the newer is found first), a reset.
// A node of a new text changes no earlier look-up, and a record that failed a look-up made the node itself
// or stands at the IP-node limit, which only a reset lowers the counts under.
uint64_t trail_epoch();
void note_trail_change();

// One breakdown entry, by its breakdown (which never moves: it lives in its node) and its number there.
struct EntryRef {
  Breakdown* breakdown;
  uint32_t index;
  bool operator==(const EntryRef& o) const { return breakdown == o.breakdown && index == o.index; }
};

// What the TrafficStats::AddPacket calls of one record counted, in call order.
struct CountTrail {
  std::vector<TrafficStats*> stats;  // the calls that counted
  std::vector<uint32_t> ends;        // for each call, the end of its entries in `nodes`
  std::vector<EntryRef> nodes;       // entries counted, in order (each once per call)
  bool complete = true;              // false when a call was skipped for a number not given by this record
  void clear() {
    stats.clear();
    ends.clear();
    nodes.clear();
    complete = true;
  }
};

// While a trail is set (per thread), TrafficStats::AddPacket appends to it what it counts. Null stops.
void set_count_trail(CountTrail* trail);
// Counts the record in what the trail names, as the AddPacket calls that made it would have.
void replay_count_trail(const CountTrail& trail, const PacketRecord& record);

// What records of the same texts, counted by one trail, add up to: given to the nodes later, at once.
struct CountSums {
  int64_t last_number = -1;  // the highest record number summed
  uint64_t packets = 0;
  uint64_t wire_bytes = 0;
  uint64_t captured_bytes = 0;
  SizeBucket buckets[kSizeBuckets];
  void Add(const PacketRecord& record);
};

// The calls and entries that a replay of the trail counts, each once: a call for stats that the same
// record counted earlier is left out with its entries.
void trail_once(const CountTrail& trail, std::vector<TrafficStats*>* stats, std::vector<EntryRef>* nodes);
// Gives the sums to the stats and entries named (as trail_once lists them): the counts as if each summed
// record had been counted, and as the stats' last number the higher of the one they have and the sums' last.
void add_count_sums(const std::vector<TrafficStats*>& stats, const std::vector<EntryRef>& nodes,
                    const CountSums& sums);
