#include "engine/analysis/stats_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/cache_hint.h"
#include "engine/base/text_codec.h"
#include "engine/config/text_helpers.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"

PtrList g_node_list;
int32_t g_ip_node_count = 0;
int32_t g_protocol_node_count = 0;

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
  for (int i = 0; i < k->depth; ++i) k->level[i] = text_key(r.levels[i]);
  k->src_mac = text_key(r.src_mac);
  k->dst_mac = text_key(r.dst_mac);
  k->src_ipv4 = is_ipv4_text(r.src_addr) != 0;
  k->dst_ipv4 = is_ipv4_text(r.dst_addr) != 0;
  k->src_addr = k->src_ipv4 ? text_key(r.src_addr) : 0;
  k->dst_addr = k->dst_ipv4 ? text_key(r.dst_addr) : 0;
}

// ---- Breakdown ----

uint32_t Breakdown::Find(uint8_t kind, uint64_t key) const {
  if (key == 0) return kNone;
  if (!slots_) {
    for (uint32_t i = count_; i-- > 0;)
      if (entries_[i].key == key && entries_[i].kind == kind) return i;
    return kNone;
  }
  for (uint64_t at = mix(kind, key);; ++at) {
    const uint32_t slot = slots_[at & slot_mask_];
    if (slot == 0) return kNone;
    const BreakdownEntry& e = entries_[slot - 1];
    if (e.key == key && e.kind == kind) return slot - 1;
  }
}

void Breakdown::Prefetch(uint8_t kind, uint64_t key, int phase) const {
  if (!slots_) {
    // Searched one by one: every line of the few entries (asked once, with the first key).
    if (phase == 0 && entries_ && key == kAllEntries)
      for (uint32_t i = 0; i < count_; i += 2) hint_read(&entries_[i]);
    return;
  }
  if (key == kAllEntries) return;
  const uint64_t at = mix(kind, key) & slot_mask_;
  if (phase == 0)
    hint_read(&slots_[at]);
  else if (slots_[at] != 0)
    hint_read(&entries_[slots_[at] - 1]);
}

void Breakdown::Grow() {
  const uint32_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
  auto* grown = static_cast<BreakdownEntry*>(std::realloc(entries_, sizeof(BreakdownEntry) * capacity));
  if (!grown) throw std::bad_alloc();
  analysis_memory_add(static_cast<int64_t>(sizeof(BreakdownEntry)) * (capacity - capacity_));
  entries_ = grown;
  capacity_ = capacity;
}

void Breakdown::Reindex(uint32_t slots) {
  auto* table = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
  if (!table) throw std::bad_alloc();
  if (slots_) {
    std::free(slots_);
    analysis_memory_add(-static_cast<int64_t>(sizeof(uint32_t)) * (slot_mask_ + 1));
  }
  analysis_memory_add(static_cast<int64_t>(sizeof(uint32_t)) * slots);
  slots_ = table;
  slot_mask_ = slots - 1;
  // In order of making: a newer entry of a key takes the slot of the older.
  for (uint32_t i = 0; i < count_; ++i) {
    const BreakdownEntry& e = entries_[i];
    for (uint64_t at = mix(e.kind, e.key);; ++at) {
      uint32_t& slot = slots_[at & slot_mask_];
      if (slot == 0 || (entries_[slot - 1].key == e.key && entries_[slot - 1].kind == e.kind)) {
        slot = i + 1;
        break;
      }
    }
  }
}

uint32_t Breakdown::Add(uint8_t kind, uint64_t key, uint32_t parent, uint8_t ipv4) {
  if (count_ == capacity_) Grow();
  const uint32_t i = count_++;
  entries_[i] = BreakdownEntry{key, 0, 0, 0, parent, kind, ipv4, 0};
  if (count_ > kLinearEntries) {
    // Slots at most three quarters full, half full after each growth.
    if (!slots_ || uint64_t{count_} * 4 > uint64_t{slot_mask_ + 1} * 3) {
      uint32_t slots = 32;
      while (slots < count_ * 2) slots *= 2;
      Reindex(slots);
    } else {
      for (uint64_t at = mix(kind, key);; ++at) {
        uint32_t& slot = slots_[at & slot_mask_];
        if (slot == 0 || (entries_[slot - 1].key == key && entries_[slot - 1].kind == kind)) {
          slot = i + 1;
          break;
        }
      }
    }
  }
  return i;
}

void Breakdown::Clear() {
  if (entries_) analysis_memory_add(-static_cast<int64_t>(sizeof(BreakdownEntry)) * capacity_);
  if (slots_) analysis_memory_add(-static_cast<int64_t>(sizeof(uint32_t)) * (slot_mask_ + 1));
  std::free(entries_);
  std::free(slots_);
  entries_ = nullptr;
  slots_ = nullptr;
  count_ = capacity_ = slot_mask_ = 0;
}

// ---- TrafficStats ----

TrafficStats::TrafficStats(AnalysisNode* owner_node) : owner(owner_node) {}

const BreakdownEntry* TrafficStats::FindProtocol(const char* name) const {
  const uint32_t i = breakdowns_[kBreakdownProtocol].Find(kBreakdownProtocol, known_text_key(name));
  return i == Breakdown::kNone ? nullptr : &breakdowns_[kBreakdownProtocol].at(i);
}

const BreakdownEntry* TrafficStats::FindAddress(const char* text) const {
  const uint32_t i = breakdowns_[kBreakdownAddress].Find(kBreakdownAddress, known_text_key(text));
  return i == Breakdown::kNone ? nullptr : &breakdowns_[kBreakdownAddress].at(i);
}

std::vector<const BreakdownEntry*> TrafficStats::Children(const BreakdownEntry* entry, uint8_t kind) const {
  const Breakdown& b = breakdowns_[kind];
  const uint32_t parent = entry ? static_cast<uint32_t>(entry - &b.at(0)) + 1 : 0;
  std::vector<const BreakdownEntry*> out;
  for (uint32_t i = 0; i < b.size(); ++i)
    if (b.at(i).parent == parent) out.push_back(&b.at(i));
  return out;
}

void TrafficStats::Prefetch(const PacketRecord& record, const PacketKeys& keys, int phase) const {
  if (phase == 0) {
    hint_write(&last_packet);
    hint_read(reinterpret_cast<const char*>(breakdowns_ + 2) - 1);  // the end of what counting reads first
    hint_write(&buckets[size_bucket_of(record.wire_length)]);
    return;
  }
  const int step = phase - 1;
  breakdowns_[kBreakdownProtocol].Prefetch(kBreakdownProtocol, Breakdown::kAllEntries, step);
  breakdowns_[kBreakdownAddress].Prefetch(kBreakdownAddress, Breakdown::kAllEntries, step);
  for (int i = 0; i < keys.depth; ++i) breakdowns_[kBreakdownProtocol].Prefetch(kBreakdownProtocol, keys.level[i], step);
  breakdowns_[kBreakdownAddress].Prefetch(kBreakdownAddress, keys.src_mac, step);
  breakdowns_[kBreakdownAddress].Prefetch(kBreakdownAddress, keys.dst_mac, step);
  if (keys.src_ipv4) breakdowns_[kBreakdownAddress].Prefetch(kBreakdownAddress, keys.src_addr, step);
  if (keys.dst_ipv4) breakdowns_[kBreakdownAddress].Prefetch(kBreakdownAddress, keys.dst_addr, step);
}

void TrafficStats::AddPacket(const PacketRecord& record) {
  PacketKeys keys;
  compute_packet_keys(record, &keys);
  AddPacket(record, keys);
}

void TrafficStats::AddPacket(const PacketRecord& record, const PacketKeys& keys) {
  if (last_packet == static_cast<int64_t>(record.number)) return;
  last_packet = record.number;
  CountProtocolPath(record, keys);
  CountAddresses(record, keys);
  bytes += record.wire_length;
  packets += 1;
  SizeBucket& b = buckets[size_bucket_of(record.wire_length)];
  b.bytes += record.wire_length;
  b.packets += 1;
}

namespace {

inline void count_entry(BreakdownEntry& e, const PacketRecord& record) {
  if (e.seen && e.last_number == record.number) return;
  e.seen = 1;
  e.last_number = record.number;
  e.packets += 1;
  e.bytes += record.captured_length;
}

}  // namespace

void TrafficStats::CountProtocolPath(const PacketRecord& record, const PacketKeys& keys) {
  int level = 0;
  if (owner && owner->kind == kNodeProtocol) {
    while (level < keys.depth && !ascii_iequal(owner->name, record.levels[level], strlen(record.levels[level])))
      ++level;
  }
  uint32_t parent = 0;
  for (; level < keys.depth; ++level) {
    uint32_t i = breakdowns_[kBreakdownProtocol].Find(kBreakdownProtocol, keys.level[level]);
    if (i == Breakdown::kNone) {
      // Within the memory budget no entry is made: the path is counted as far as its entries exist.
      if (keys.level[level] == 0 || analysis_memory_full()) return;
      i = breakdowns_[kBreakdownProtocol].Add(kBreakdownProtocol, keys.level[level], parent, 0);
    }
    count_entry(breakdowns_[kBreakdownProtocol].at(i), record);
    parent = i + 1;
  }
}

void TrafficStats::CountAddresses(const PacketRecord& record, const PacketKeys& keys) {
  struct Side {
    uint64_t mac, addr;
    bool ipv4;
  } sides[2] = {{keys.src_mac, keys.src_addr, keys.src_ipv4}, {keys.dst_mac, keys.dst_addr, keys.dst_ipv4}};
  for (const Side& side : sides) {
    uint32_t mac = breakdowns_[kBreakdownAddress].Find(kBreakdownAddress, side.mac);
    bool made = false;
    if (mac == Breakdown::kNone) {
      if (side.mac == 0 || analysis_memory_full()) continue;
      mac = breakdowns_[kBreakdownAddress].Add(kBreakdownAddress, side.mac, 0, 0);
      made = true;
    }
    count_entry(breakdowns_[kBreakdownAddress].at(mac), record);
    if (!side.ipv4) continue;
    // Behind a MAC made just now the address is not looked up: it is made there.
    uint32_t ip = made ? Breakdown::kNone : breakdowns_[kBreakdownAddress].Find(kBreakdownAddress, side.addr);
    if (ip == Breakdown::kNone) {
      if (g_ip_node_count >= ip_node_limit()) continue;  // at the limit this address is not counted
      if (side.addr == 0 || analysis_memory_full()) continue;
      ip = breakdowns_[kBreakdownAddress].Add(kBreakdownAddress, side.addr, mac + 1, 1);
    }
    count_entry(breakdowns_[kBreakdownAddress].at(ip), record);
  }
}

// ---- AnalysisNode ----

AnalysisNode::AnalysisNode(int node_kind, const char* text, AnalysisNode* parent_node, void* item)
    : parent(parent_node), kind(node_kind), stats(this), tree_item(item) {
  const std::string_view cut = utf8_cut(text ? text : "", kNodeNameSize - 1);
  name = static_cast<char*>(node_pool_alloc(cut.size() + 1));
  memcpy(name, cut.data(), cut.size());
  name[cut.size()] = '\0';
}

AnalysisNode::~AnalysisNode() {
  children.RemoveAll();
  stats.Clear();
  node_pool_free(name, strlen(name) + 1);
}

void free_all_nodes() {
  for (AnalysisNode* node : g_node_list.items<AnalysisNode>()) delete node;
  g_node_list.RemoveAll();
}
