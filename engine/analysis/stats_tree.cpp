#include "engine/analysis/stats_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/base/cache_hint.h"
#include "engine/config/text_helpers.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "engine/base/text_codec.h"

PtrList g_node_list;
int32_t g_ip_node_count = 0;
int32_t g_protocol_node_count = 0;

namespace {

std::atomic<uint64_t> g_tree_epoch{1};
std::atomic<uint64_t> g_trail_epoch{1};
thread_local CountTrail* t_trail = nullptr;

constexpr uint64_t key_of(int32_t hash) { return static_cast<uint64_t>(static_cast<uint32_t>(hash)) | (uint64_t{1} << 32); }

int32_t hash_text(const char* text) { return elf_hash(text, strlen(text)); }

// Breakdown names are cut like the node fields they are stored in, so look-ups compare what is stored.
bool same_name(const char* stored, const char* text) {
  size_t n = strlen(stored);
  return strncmp(stored, text, n) == 0 && (text[n] == '\0' || n == kBreakdownNameSize - 1);
}

// The first probe position of a key in a dense_hash_map (sparsehash probes hash & (buckets - 1) first).
template <typename Map, typename Hash>
const typename Map::value_type* first_slot(const Map* map, uint64_t key) {
  const size_t n = map->bucket_count();
  const typename Map::value_type* base = map->end().pos - n;
  return base + (Hash()(key) & (n - 1));
}

}  // namespace

int32_t ip_node_limit() { return g_project ? g_project->ip_node_limit : 0; }

int size_bucket_of(uint32_t w) {
  if (w <= 64) return 0;
  if (w <= 127) return 1;
  if (w <= 255) return 2;
  if (w <= 511) return 3;
  if (w <= 1023) return 4;
  if (w <= 1517) return 5;
  return 6;
}

void compute_packet_keys(const PacketRecord& r, PacketKeys* k) {
  k->depth = r.depth < 0 ? 0 : (r.depth > kMaxLevels ? kMaxLevels : r.depth);
  for (int i = 0; i < k->depth; ++i) k->level_hash[i] = hash_text(r.levels[i]);
  k->src_mac_hash = hash_text(r.src_mac);
  k->dst_mac_hash = hash_text(r.dst_mac);
  k->src_ipv4 = is_ipv4_text(r.src_addr) != 0;
  k->dst_ipv4 = is_ipv4_text(r.dst_addr) != 0;
  k->src_addr_hash = k->src_ipv4 ? hash_text(r.src_addr) : 0;
  k->dst_addr_hash = k->dst_ipv4 ? hash_text(r.dst_addr) : 0;
}

uint64_t tree_epoch() { return g_tree_epoch.load(std::memory_order_relaxed); }

void note_tree_change() { g_tree_epoch.fetch_add(1, std::memory_order_relaxed); }

uint64_t trail_epoch() { return g_trail_epoch.load(std::memory_order_relaxed); }

void note_trail_change() { g_trail_epoch.fetch_add(1, std::memory_order_relaxed); }

void set_count_trail(CountTrail* trail) { t_trail = trail; }

ProtocolNode::ProtocolNode(const char* text) { copy_utf8_field(name, sizeof(name), text); }

void ProtocolNode::FreeChildren() {
  for (ProtocolNode* child : children.items<ProtocolNode>()) delete child;
  children.RemoveAll();
}

AddressNode::AddressNode(const char* text) { copy_utf8_field(name, sizeof(name), text); }

void AddressNode::FreeChildren() {
  for (AddressNode* child : children.items<AddressNode>()) delete child;
  children.RemoveAll();
}

TrafficStats::TrafficStats(AnalysisNode* owner_node) : owner(owner_node) {}

void TrafficStats::Clear() {
  note_tree_change();
  note_trail_change();
  for (ProtocolNode* p : protocol_nodes.items<ProtocolNode>()) delete p;
  protocol_nodes.RemoveAll();
  for (AddressNode* a : address_nodes.items<AddressNode>()) delete a;
  address_nodes.RemoveAll();
  if (protocol_map_) analysis_memory_add(-static_cast<int64_t>(sizeof(ProtocolMap)));
  delete protocol_map_;
  protocol_map_ = nullptr;
  if (address_map_) analysis_memory_add(-static_cast<int64_t>(sizeof(AddressMap)));
  delete address_map_;
  address_map_ = nullptr;
}

TrafficStats::ProtocolMap& TrafficStats::protocol_map() {
  if (!protocol_map_) {
    protocol_map_ = new ProtocolMap(8);
    analysis_memory_add(static_cast<int64_t>(sizeof(ProtocolMap)));
    protocol_map_->set_empty_key(0);
  }
  return *protocol_map_;
}

TrafficStats::AddressMap& TrafficStats::address_map() {
  if (!address_map_) {
    address_map_ = new AddressMap(8);
    analysis_memory_add(static_cast<int64_t>(sizeof(AddressMap)));
    address_map_->set_empty_key(0);
  }
  return *address_map_;
}

ProtocolNode* TrafficStats::FindProtocol(int32_t hash, const char* name) const {
  if (!protocol_map_) return nullptr;
  auto it = protocol_map_->find(key_of(hash));
  if (it == protocol_map_->end()) return nullptr;
  for (ProtocolNode* p = it->second; p; p = p->same_hash_next)
    if (same_name(p->name, name)) return p;
  return nullptr;
}

AddressNode* TrafficStats::FindAddress(int32_t hash, const char* text) const {
  if (!address_map_) return nullptr;
  auto it = address_map_->find(key_of(hash));
  if (it == address_map_->end()) return nullptr;
  for (AddressNode* a = it->second; a; a = a->same_hash_next)
    if (same_name(a->name, text)) return a;
  return nullptr;
}

ProtocolNode* TrafficStats::FindProtocol(const char* name) const { return FindProtocol(hash_text(name), name); }

AddressNode* TrafficStats::FindAddress(const char* text) const { return FindAddress(hash_text(text), text); }

AddressNode* TrafficStats::NewAddress(int32_t hash, const char* text, uint8_t ipv4, PtrList* list) {
  note_tree_change();
  if (FindAddress(hash, text)) note_trail_change();  // the new node hides the older one from look-ups
  auto* node = new AddressNode(text);
  node->ipv4 = ipv4;
  list->AddTail(node);
  // A newer node of a text is found before an older one of the same text.
  AddressNode*& head = address_map()[key_of(hash)];
  node->same_hash_next = head;
  head = node;
  return node;
}

void TrafficStats::Prefetch(const PacketKeys& keys, int phase) const {
  if (!address_map_) return;
  uint64_t wanted[4];
  int n = 0;
  wanted[n++] = key_of(keys.src_mac_hash);
  wanted[n++] = key_of(keys.dst_mac_hash);
  if (keys.src_ipv4) wanted[n++] = key_of(keys.src_addr_hash);
  if (keys.dst_ipv4) wanted[n++] = key_of(keys.dst_addr_hash);
  for (int i = 0; i < n; ++i) {
    const auto* slot = first_slot<AddressMap, KeyHash>(address_map_, wanted[i]);
    if (phase == 0)
      hint_read(slot);
    else if (slot->first == wanted[i])
      hint_read(slot->second);
  }
}

void TrafficStats::AddPacket(const PacketRecord& record) {
  PacketKeys keys;
  compute_packet_keys(record, &keys);
  AddPacket(record, keys);
}

void TrafficStats::AddPacket(const PacketRecord& record, const PacketKeys& keys) {
  CountTrail* trail = t_trail;
  if (last_packet == static_cast<int64_t>(record.number)) {
    // Skipped: a replay skips it too only when this record counted it already.
    if (trail) {
      bool earlier = false;
      for (TrafficStats* s : trail->stats) earlier = earlier || s == this;
      if (!earlier) trail->complete = false;
    }
    return;
  }
  last_packet = record.number;
  if (trail) trail->stats.push_back(this);
  CountProtocolPath(record, keys, &protocol_nodes);
  CountAddresses(record, keys, &address_nodes);
  if (trail) trail->ends.push_back(static_cast<uint32_t>(trail->nodes.size()));
  bytes += record.wire_length;
  packets += 1;
  SizeBucket& b = buckets[size_bucket_of(record.wire_length)];
  b.bytes += record.wire_length;
  b.packets += 1;
}

void TrafficStats::CountProtocolPath(const PacketRecord& record, const PacketKeys& keys, PtrList* list) {
  int level = 0;
  if (owner && owner->kind == kNodeProtocol) {
    while (level < keys.depth && !ascii_iequal(owner->name, record.levels[level], strlen(record.levels[level])))
      ++level;
  }
  for (; level < keys.depth; ++level) {
    const char* name = record.levels[level];
    ProtocolNode* node = FindProtocol(keys.level_hash[level], name);
    if (!node) {
      if (analysis_memory_full()) {
        // Within the memory budget no node is made: the path is counted as far as its nodes exist.
        if (t_trail) t_trail->complete = false;
        return;
      }
      note_tree_change();
      node = new ProtocolNode(name);
      list->AddTail(node);
      ProtocolNode*& head = protocol_map()[key_of(keys.level_hash[level])];
      node->same_hash_next = head;
      head = node;
    }
    if (t_trail) t_trail->nodes.push_back(reinterpret_cast<uintptr_t>(node));
    if (node->last_packet != static_cast<int64_t>(record.number)) {
      node->last_packet = record.number;
      node->packets += 1;
      node->bytes += record.captured_length;
    }
    list = &node->children;
  }
}

void TrafficStats::CountAddresses(const PacketRecord& record, const PacketKeys& keys, PtrList* list) {
  const int64_t number = record.number;
  CountTrail* trail = t_trail;
  auto count = [&](AddressNode* node) {
    if (trail) trail->nodes.push_back(reinterpret_cast<uintptr_t>(node) | 1);
    if (node->last_packet != number) {
      node->last_packet = number;
      node->packets += 1;
      node->bytes += record.captured_length;
    }
  };
  struct Side {
    const char* mac;
    int32_t mac_hash;
    const char* addr;
    int32_t addr_hash;
    bool ipv4;
  } sides[2] = {{record.src_mac, keys.src_mac_hash, record.src_addr, keys.src_addr_hash, keys.src_ipv4},
                {record.dst_mac, keys.dst_mac_hash, record.dst_addr, keys.dst_addr_hash, keys.dst_ipv4}};
  for (const Side& side : sides) {
    AddressNode* mac = FindAddress(side.mac_hash, side.mac);
    bool made = false;
    if (!mac) {
      if (analysis_memory_full()) {
        // Within the memory budget no node is made; a record that met the refusal is no trail for later
        // ones (a MAC made before it in this record left its address unlooked-up).
        if (trail) trail->complete = false;
        continue;
      }
      mac = NewAddress(side.mac_hash, side.mac, 0, list);
      made = true;
    }
    count(mac);
    if (!side.ipv4) continue;
    AddressNode* ip = made ? nullptr : FindAddress(side.addr_hash, side.addr);
    if (!ip) {
      if (g_ip_node_count >= ip_node_limit()) {
        // At the limit this address is not counted. Behind a MAC made just now it was not even looked up,
        // while a later record, finding the MAC, looks it up and may find it behind another MAC: this
        // counting is no trail for later records.
        if (made && trail) trail->complete = false;
        continue;
      }
      if (analysis_memory_full()) {
        if (trail) trail->complete = false;
        continue;
      }
      ip = NewAddress(side.addr_hash, side.addr, 1, &mac->children);
    }
    count(ip);
  }
}

AnalysisNode::AnalysisNode(int node_kind, const char* text, AnalysisNode* parent_node, void* item)
    : parent(parent_node), tree_item(item), kind(node_kind), stats(this) {
  copy_utf8_field(name, sizeof(name), text);
  note_tree_change();
}

AnalysisNode::~AnalysisNode() {
  note_tree_change();
  note_trail_change();
  children.RemoveAll();
  stats.Clear();
}

void free_all_nodes() {
  for (AnalysisNode* node : g_node_list.items<AnalysisNode>()) delete node;
  g_node_list.RemoveAll();
}

namespace {

template <typename Node>
inline void count_breakdown(Node* node, int64_t number, uint32_t captured_length) {
  if (node->last_packet != number) {
    node->last_packet = number;
    node->packets += 1;
    node->bytes += captured_length;
  }
}

}  // namespace

void replay_count_trail(const CountTrail& trail, const PacketRecord& record) {
  const int64_t number = record.number;
  const size_t calls = trail.stats.size();
  const uintptr_t* nodes = trail.nodes.data();
  const size_t node_count = trail.nodes.size();
  // The counters are scattered over the heap and independent: ask for all of them before the first
  // write, so that the misses overlap.
  for (size_t i = 0; i < calls; ++i) {
    hint_write(&trail.stats[i]->bytes);
    hint_write(&trail.stats[i]->last_packet);
  }
  for (size_t i = 0; i < node_count; ++i) hint_write(reinterpret_cast<const void*>(nodes[i] & ~uintptr_t{1}));
  size_t at = 0;
  for (size_t i = 0; i < calls; ++i) {
    TrafficStats* s = trail.stats[i];
    const size_t end = trail.ends[i];
    if (s->last_packet == number) {  // counted already through another way to the node
      at = end;
      continue;
    }
    s->last_packet = number;
    for (; at < end; ++at) {
      const uintptr_t n = nodes[at];
      if (n & 1)
        count_breakdown(reinterpret_cast<AddressNode*>(n & ~uintptr_t{1}), number, record.captured_length);
      else
        count_breakdown(reinterpret_cast<ProtocolNode*>(n), number, record.captured_length);
    }
    s->bytes += record.wire_length;
    s->packets += 1;
    SizeBucket& b = s->buckets[size_bucket_of(record.wire_length)];
    b.bytes += record.wire_length;
    b.packets += 1;
  }
}

void CountSums::Add(const PacketRecord& record) {
  last_number = std::max<int64_t>(last_number, record.number);
  packets += 1;
  wire_bytes += record.wire_length;
  captured_bytes += record.captured_length;
  SizeBucket& b = buckets[size_bucket_of(record.wire_length)];
  b.bytes += record.wire_length;
  b.packets += 1;
}

void trail_once(const CountTrail& trail, std::vector<TrafficStats*>* stats, std::vector<uintptr_t>* nodes) {
  stats->clear();
  nodes->clear();
  size_t at = 0;
  for (size_t i = 0; i < trail.stats.size(); ++i) {
    TrafficStats* s = trail.stats[i];
    const size_t end = trail.ends[i];
    if (std::find(stats->begin(), stats->end(), s) != stats->end()) {
      at = end;
      continue;
    }
    stats->push_back(s);
    const size_t first = nodes->size();  // a node belongs to one stats: only this call's can repeat it
    for (; at < end; ++at)
      if (std::find(nodes->begin() + static_cast<std::ptrdiff_t>(first), nodes->end(), trail.nodes[at]) == nodes->end())
        nodes->push_back(trail.nodes[at]);
  }
}

namespace {

template <typename Node>
inline void add_sums(Node* node, const CountSums& sums) {
  node->last_packet = std::max(node->last_packet, sums.last_number);
  node->packets += static_cast<uint32_t>(sums.packets);
  node->bytes += sums.captured_bytes;
}

}  // namespace

void add_count_sums(const std::vector<TrafficStats*>& stats, const std::vector<uintptr_t>& nodes,
                    const CountSums& sums) {
  for (TrafficStats* s : stats) {
    s->last_packet = std::max(s->last_packet, sums.last_number);
    s->packets += static_cast<uint32_t>(sums.packets);
    s->bytes += sums.wire_bytes;
    for (int i = 0; i < kSizeBuckets; ++i) {
      s->buckets[i].bytes += sums.buckets[i].bytes;
      s->buckets[i].packets += sums.buckets[i].packets;
    }
  }
  for (uintptr_t n : nodes) {
    if (n & 1)
      add_sums(reinterpret_cast<AddressNode*>(n & ~uintptr_t{1}), sums);
    else
      add_sums(reinterpret_cast<ProtocolNode*>(n), sums);
  }
}
