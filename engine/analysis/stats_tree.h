// The statistics trees: protocol, IP and MAC trees of AnalysisNodes, each embedding the TrafficStats of
// the packets that passed through it.
//
// Everything here is guarded by the analysis lock (engine/analysis/analysis.h): the capture or replay thread
// writes under it per packet, the GUI reads only while holding it.
#pragma once

#include <sparsehash/dense_hash_map>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/analysis_memory.h"
#include "engine/base/node_pool.h"
#include "engine/packet/packet_record.h"
#include "engine/base/ptr_list.h"

constexpr int kNodeIp = 0;        // IP address or IP group (also location levels)
constexpr int kNodeMac = 1;       // MAC address, MAC group, or an IPv4 address below a MAC
constexpr int kNodeProtocol = 2;  // protocol level

constexpr int kNodeNameSize = 256;       // names of up to 255 bytes
// Protocol and address breakdown names of up to 63 bytes: they are named by a record's level name, address
// or MAC text, none of which holds more, so no name is ever cut.
constexpr int kBreakdownNameSize = 64;
static_assert(kLevelNameSize <= kBreakdownNameSize && sizeof(PacketRecord::src_addr) <= kBreakdownNameSize &&
                  sizeof(PacketRecord::src_mac) <= kBreakdownNameSize,
              "a breakdown name holds every text a record names it by");
constexpr int kSizeBuckets = 7;

// The packet-size bucket (0..6) of a wire length: up to 64, 65-127, 128-255, 256-511, 512-1023,
// 1024-1517, 1518 and more.
int size_bucket_of(uint32_t wire_length);

// The texts of a record that the counting looks up, each hashed once per packet.
struct PacketKeys {
  int depth = 0;
  int32_t level_hash[kMaxLevels] = {};
  int32_t src_mac_hash = 0, dst_mac_hash = 0;
  int32_t src_addr_hash = 0, dst_addr_hash = 0;
  bool src_ipv4 = false, dst_ipv4 = false;
};
void compute_packet_keys(const PacketRecord& record, PacketKeys* keys);

struct ProtocolNode {
  explicit ProtocolNode(const char* name);
  static void* operator new(std::size_t bytes) { return node_pool_alloc(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { node_pool_free(p, bytes); }
  ~ProtocolNode() { FreeChildren(); }
  ProtocolNode(const ProtocolNode&) = delete;
  ProtocolNode& operator=(const ProtocolNode&) = delete;
  void FreeChildren();

  uint64_t bytes = 0;  // captured lengths
  uint32_t packets = 0;
  int64_t last_packet = -1;  // beside the counters: counting a packet touches one cache line
  char name[kBreakdownNameSize];
  PtrList children;  // ProtocolNode*
  ProtocolNode* same_hash_next = nullptr;  // another name with the same hash in the owner's map
};

struct AddressNode {
  explicit AddressNode(const char* name);
  static void* operator new(std::size_t bytes) { return node_pool_alloc(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { node_pool_free(p, bytes); }
  ~AddressNode() { FreeChildren(); }
  AddressNode(const AddressNode&) = delete;
  AddressNode& operator=(const AddressNode&) = delete;
  void FreeChildren();

  uint64_t bytes = 0;  // captured lengths
  uint32_t packets = 0;
  uint8_t ipv4 = 0;  // 1 for an IPv4 address below a MAC node
  int64_t last_packet = -1;  // beside the counters: counting a packet touches one cache line
  char name[kBreakdownNameSize];
  PtrList children;  // AddressNode*
  AddressNode* same_hash_next = nullptr;
};

struct AnalysisNode;

struct SizeBucket {
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

class TrafficStats {
 public:
  explicit TrafficStats(AnalysisNode* owner);
  ~TrafficStats() { Clear(); }
  TrafficStats(const TrafficStats&) = delete;
  TrafficStats& operator=(const TrafficStats&) = delete;

  // Frees every breakdown node and empties the maps; the counters stay.
  void Clear();
  ProtocolNode* FindProtocol(const char* name) const;
  AddressNode* FindAddress(const char* text) const;
  // Counts the record once (a record already counted here is ignored).
  void AddPacket(const PacketRecord& record);
  void AddPacket(const PacketRecord& record, const PacketKeys& keys);
  // Hints the memory the address look-ups of AddPacket will touch: phase 0 the map slots, phase 1 (after
  // phase 0 of every node about to be counted) the nodes the slots point to. Only a hint: no effect on
  // what is counted.
  void Prefetch(const PacketKeys& keys, int phase) const;

  PtrList protocol_nodes;  // top-level ProtocolNode*
  PtrList address_nodes;   // top-level AddressNode* (MAC addresses)
  uint64_t bytes = 0;      // wire lengths
  uint32_t packets = 0;
  SizeBucket buckets[kSizeBuckets];
  AnalysisNode* owner;
  int64_t last_packet = -1;

 private:
  struct KeyHash {
    size_t operator()(uint64_t k) const {
      k ^= k >> 33;
      k *= 0xff51afd7ed558ccdULL;
      k ^= k >> 33;
      return static_cast<size_t>(k);
    }
  };
  // Keyed by hash | 1<<32; the value heads a chain of the nodes with that hash (texts compared).
  using ProtocolMap = google::dense_hash_map<uint64_t, ProtocolNode*, KeyHash, std::equal_to<uint64_t>,
                                             CountedAllocator<std::pair<const uint64_t, ProtocolNode*>>>;
  using AddressMap = google::dense_hash_map<uint64_t, AddressNode*, KeyHash, std::equal_to<uint64_t>,
                                            CountedAllocator<std::pair<const uint64_t, AddressNode*>>>;

  void CountProtocolPath(const PacketRecord& record, const PacketKeys& keys, PtrList* list);
  void CountAddresses(const PacketRecord& record, const PacketKeys& keys, PtrList* list);
  ProtocolNode* FindProtocol(int32_t hash, const char* name) const;
  AddressNode* FindAddress(int32_t hash, const char* text) const;
  AddressNode* NewAddress(int32_t hash, const char* text, uint8_t ipv4, PtrList* list);
  ProtocolMap& protocol_map();
  AddressMap& address_map();

  // Made on first use: most nodes never need one of the two.
  ProtocolMap* protocol_map_ = nullptr;
  AddressMap* address_map_ = nullptr;
};

struct AnalysisNode {
  AnalysisNode(int kind, const char* name, AnalysisNode* parent, void* tree_item);
  static void* operator new(std::size_t bytes) { return node_pool_alloc(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { node_pool_free(p, bytes); }
  ~AnalysisNode();
  AnalysisNode(const AnalysisNode&) = delete;
  AnalysisNode& operator=(const AnalysisNode&) = delete;

  PtrList children;  // AnalysisNode* (owned by g_node_list)
  AnalysisNode* parent;
  void* tree_item;  // the GUI's handle of the node's item; set and read by the GUI only
  char name[kNodeNameSize];
  int kind;
  TrafficStats stats;
};

// Every node of the three trees, in order of creation; owns them.
extern PtrList g_node_list;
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
// The nodes a record is counted in follow from its texts (path, addresses, MACs) and from the trees as they
// stand, not from its number. So what the counting of one record touched, kept as a trail, counts a later
// record of the same texts exactly as the look-ups would, as long as no look-up would now find another
// node: the trail epoch tells.

// Grows whenever a tree node or a breakdown node is made or freed, and at every reset.
uint64_t tree_epoch();
void note_tree_change();
// Grows only when a look-up could find another node than before: a node freed, a node made with a text
// that a node of the same map has already (the newer is found first), a reset. A node of a new text
// changes no earlier look-up, and a record that failed a look-up made the node itself or stands at the
// IP-node limit, which only a reset lowers the counts under.
uint64_t trail_epoch();
void note_trail_change();

// What the TrafficStats::AddPacket calls of one record counted, in call order.
struct CountTrail {
  std::vector<TrafficStats*> stats;  // the calls that counted
  std::vector<uint32_t> ends;        // for each call, the end of its nodes in `nodes`
  std::vector<uintptr_t> nodes;      // breakdown nodes visited, in order; bit 0 set for an AddressNode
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

// The calls and nodes that a replay of the trail counts, each once: a call for stats that the same record
// counted earlier is left out with its nodes, as a node met twice in one call is.
void trail_once(const CountTrail& trail, std::vector<TrafficStats*>* stats, std::vector<uintptr_t>* nodes);
// Gives the sums to the stats and nodes named (as trail_once lists them): the counts as if each summed
// record had been counted, and as last number the higher of the one they have and the sums' last.
void add_count_sums(const std::vector<TrafficStats*>& stats, const std::vector<uintptr_t>& nodes,
                    const CountSums& sums);
