#include "engine/analysis/stats_tree.h"

#include <atomic>
#include <cstring>

#include "engine/base/cache_hint.h"
#include "engine/base/text_codec.h"
#include "engine/config/text_helpers.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"

NodeList g_node_list;
int32_t g_ip_node_count = 0;
int32_t g_protocol_node_count = 0;

namespace {

std::atomic<uint64_t> g_trail_epoch{1};
thread_local CountTrail* t_trail = nullptr;

}  // namespace

uint64_t trail_epoch() { return g_trail_epoch.load(std::memory_order_relaxed); }

void note_trail_change() { g_trail_epoch.fetch_add(1, std::memory_order_relaxed); }

void set_count_trail(CountTrail* trail) { t_trail = trail; }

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
  for (int i = 0; i < k->depth; ++i) k->level_mix[i] = Breakdown::Mix(kBreakdownProtocol, k->level[i]);
  k->src_mac_mix = Breakdown::Mix(kBreakdownAddress, k->src_mac);
  k->dst_mac_mix = Breakdown::Mix(kBreakdownAddress, k->dst_mac);
  k->src_addr_mix = Breakdown::Mix(kBreakdownAddress, k->src_addr);
  k->dst_addr_mix = Breakdown::Mix(kBreakdownAddress, k->dst_addr);
}

// ---- Blocks of the breakdowns and node lists ----

namespace {

// Most are small and many: those come from the node pool, whose chunks are in huge pages (fewer page
// faults and address translation misses than the heap's small pages); the few large ones are analysis
// blocks (analysis_memory.h), grown in place where they can. Counted in the analysis memory either way.
void* block_alloc(std::size_t bytes) {
  return bytes <= kNodePoolLargest ? node_pool_alloc(bytes) : analysis_alloc(bytes);
}

void block_free(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes <= kNodePoolLargest)
    node_pool_free(p, bytes);
  else
    analysis_free(p, bytes);
}

// A block of new_bytes holding the old block's first `keep` bytes; the old one is given back.
void* block_grow(void* old, std::size_t old_bytes, std::size_t new_bytes, std::size_t keep) {
  if (old && old_bytes > kNodePoolLargest && new_bytes > kNodePoolLargest)
    return analysis_grow(old, old_bytes, new_bytes, keep);
  void* p = block_alloc(new_bytes);
  if (keep > 0) std::memcpy(p, old, keep);
  block_free(old, old_bytes);
  return p;
}

}  // namespace

// ---- Breakdown ----

uint32_t Breakdown::Find(uint8_t kind, uint64_t key, uint64_t mixed) const {
  if (key == 0) return kNone;
  if (slot_shift_ == 0) {
    for (uint32_t i = count_; i-- > 0;)
      if (entries_[i].key == key && entries_[i].kind == kind) return i;
    return kNone;
  }
  const uint32_t mask = slot_count() - 1;
  const uint32_t* slots = this->slots();
  const uint32_t tag = slot_tag(mixed);
  for (uint64_t at = mixed;; ++at) {
    const uint32_t slot = slots[at & mask];
    if (slot == 0) return kNone;
    const BreakdownEntry* e = tagged(slot, tag);
    if (e && e->key == key && e->kind == kind) return (slot & kSlotIndex) - 1;
  }
}

void Breakdown::Prefetch(const uint64_t* mixes, int n, int phase) const {
  if (slot_shift_ == 0) {
    // Searched one by one: every line of the few entries, whatever the keys.
    if (phase == 0 && count_ > 0) {
      const char* first = reinterpret_cast<const char*>(entries_);
      const char* end = reinterpret_cast<const char*>(entries_ + count_);
      for (const char* p = first; p < end; p += 64) hint_read(p);
      hint_read(end - 1);
    }
    return;
  }
  const uint32_t* slots = this->slots();
  const uint32_t mask = slot_count() - 1;
  for (int k = 0; k < n; ++k) {
    const uint64_t mixed = mixes[k];
    if (phase == 0) {
      hint_read(&slots[mixed & mask]);
      continue;
    }
    // The first slot of a matching tag, within the few slots of the first one's line.
    const uint32_t tag = slot_tag(mixed);
    for (uint64_t at = mixed, end = mixed + 8; at != end; ++at) {
      const uint32_t slot = slots[at & mask];
      if (slot == 0) break;
      if (const BreakdownEntry* e = tagged(slot, tag)) {
        hint_read(e);
        break;
      }
    }
  }
}

uint32_t Breakdown::slots_for(uint32_t count) {
  if (count <= kLinearEntries) return 0;
  // At most three quarters used; after each growth half used, or a little less.
  return std::max<uint32_t>(32, std::bit_ceil((count * 4 + 2) / 3));
}

std::size_t Breakdown::block_bytes(uint32_t count) {
  return sizeof(uint32_t) * slots_for(count) + sizeof(BreakdownEntry) * grown_capacity(count);
}

void Breakdown::Place(uint32_t* slots, uint32_t mask, uint32_t i) const {
  const BreakdownEntry& e = entries_[i];
  const uint64_t mixed = Mix(e.kind, e.key);
  const uint32_t tag = slot_tag(mixed);
  for (uint64_t at = mixed;; ++at) {
    uint32_t& slot = slots[at & mask];
    const BreakdownEntry* other = tagged(slot, tag);
    if (slot == 0 || (other && other->key == e.key && other->kind == e.kind)) {
      slot = tag | (i + 1);
      return;
    }
  }
}

uint32_t Breakdown::Add(uint8_t kind, uint64_t key, uint32_t parent, uint8_t ipv4) {
  const uint32_t i = count_, n = count_ + 1;
  const uint32_t old_slots = slot_count(), new_slots = slots_for(n);
  if (old_slots != new_slots || grown_capacity(i) != grown_capacity(n)) {
    // The block grows: the entries move (with their slots in front when the slot table keeps its size).
    const std::size_t old_bytes = entries_ ? block_bytes(i) : 0, new_bytes = block_bytes(n);
    char* old_block = entries_ ? reinterpret_cast<char*>(slots()) : nullptr;
    char* block;
    if (old_slots == new_slots) {
      block = static_cast<char*>(block_grow(old_block, old_bytes, new_bytes, old_bytes));
    } else {
      block = static_cast<char*>(block_alloc(new_bytes));
      std::memset(block, 0, sizeof(uint32_t) * new_slots);
      if (i > 0) std::memcpy(block + sizeof(uint32_t) * new_slots, entries_, sizeof(BreakdownEntry) * i);
      block_free(old_block, old_bytes);
    }
    entries_ = reinterpret_cast<BreakdownEntry*>(block + sizeof(uint32_t) * new_slots);
    slot_shift_ = new_slots ? std::countr_zero(new_slots) : 0;
    if (old_slots != new_slots)
      for (uint32_t k = 0; k < i; ++k) Place(slots(), new_slots - 1, k);  // in order of making
  }
  count_ = n;
  BreakdownEntry& e = entries_[i];
  e.key = key;
  e.bytes = 0;
  e.packets = 0;
  e.parent = parent;
  e.kind = kind;
  e.ipv4 = ipv4;
  if (new_slots > 0) Place(slots(), new_slots - 1, i);
  return i;
}

void Breakdown::Clear() {
  if (entries_) block_free(slots(), block_bytes(count_));
  entries_ = nullptr;
  count_ = 0;
  slot_shift_ = 0;
}

// ---- NodeList ----

void NodeList::AddTail(AnalysisNode* node) {
  const uint32_t room = grown_capacity(count_);
  if (count_ == room) {
    const std::size_t bytes = sizeof(AnalysisNode*) * room;
    const std::size_t grown = sizeof(AnalysisNode*) * grown_capacity(count_ + 1);
    items_ = static_cast<AnalysisNode**>(block_grow(items_, bytes, grown, bytes));
  }
  items_[count_++] = node;
}

void NodeList::RemoveAll() {
  block_free(items_, sizeof(AnalysisNode*) * grown_capacity(count_));
  items_ = nullptr;
  count_ = 0;
}

// ---- TrafficStats ----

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
    const int bucket = size_bucket_of(record.wire_length);
    hint_write(&bucket_packets[bucket]);
    hint_write(&bucket_bytes[bucket]);
    return;
  }
  const int step = phase - 1;
  breakdowns_[kBreakdownProtocol].Prefetch(keys.level_mix, keys.depth, step);
  uint64_t addresses[4] = {keys.src_mac_mix, keys.dst_mac_mix};
  int n = 2;
  if (keys.src_ipv4) addresses[n++] = keys.src_addr_mix;
  if (keys.dst_ipv4) addresses[n++] = keys.dst_addr_mix;
  breakdowns_[kBreakdownAddress].Prefetch(addresses, n, step);
}

void TrafficStats::AddPacket(const AnalysisNode* owner, const PacketRecord& record) {
  PacketKeys keys;
  compute_packet_keys(record, &keys);
  AddPacket(owner, record, keys);
}

void TrafficStats::AddPacket(const AnalysisNode* owner, const PacketRecord& record, const PacketKeys& keys) {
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
  CountProtocolPath(owner, record, keys);
  CountAddresses(record, keys);
  if (trail) trail->ends.push_back(static_cast<uint32_t>(trail->nodes.size()));
  CountWhole(record.wire_length);
}

void TrafficStats::CountWhole(uint32_t wire_length) {
  bytes += wire_length;
  packets += 1;
  const int bucket = size_bucket_of(wire_length);
  bucket_bytes[bucket] += wire_length;
  bucket_packets[bucket] += 1;
}

namespace {

// The entries one call has counted: a record counts in an entry once, however often its texts lead there
// (a protocol level met twice on its path, a MAC or an address on both sides).
class CountedEntries {
 public:
  explicit CountedEntries(CountTrail* trail) : trail_(trail) {}
  // Counts the record in entry i of the breakdown unless this call has (and names it to the trail).
  void Count(Breakdown& breakdown, uint32_t i, const PacketRecord& record) {
    for (int k = 0; k < n_; ++k)
      if (index_[k] == i) return;
    index_[n_++] = i;
    if (trail_) trail_->nodes.push_back(EntryRef{&breakdown, i});
    BreakdownEntry& e = breakdown.at(i);
    e.packets += 1;
    e.bytes += record.captured_length;
  }

 private:
  CountTrail* trail_;
  uint32_t index_[kMaxLevels > 4 ? kMaxLevels : 4];
  int n_ = 0;
};

}  // namespace

void TrafficStats::CountProtocolPath(const AnalysisNode* owner, const PacketRecord& record, const PacketKeys& keys) {
  int level = 0;
  if (owner && owner->kind == kNodeProtocol) {
    while (level < keys.depth && !ascii_iequal(owner->name, record.levels[level], strlen(record.levels[level])))
      ++level;
  }
  CountedEntries counted(t_trail);
  uint32_t parent = 0;
  for (; level < keys.depth; ++level) {
    uint32_t i = breakdowns_[kBreakdownProtocol].Find(kBreakdownProtocol, keys.level[level], keys.level_mix[level]);
    if (i == Breakdown::kNone) {
      // Within the memory budget no entry is made: the path is counted as far as its entries exist.
      if (keys.level[level] == 0 || !breakdowns_[kBreakdownProtocol].Room()) {
        if (t_trail) t_trail->complete = false;
        return;
      }
      i = breakdowns_[kBreakdownProtocol].Add(kBreakdownProtocol, keys.level[level], parent, 0);
    }
    counted.Count(breakdowns_[kBreakdownProtocol], i, record);
    parent = i + 1;
  }
}

void TrafficStats::CountAddresses(const PacketRecord& record, const PacketKeys& keys) {
  struct Side {
    uint64_t mac, mac_mix, addr, addr_mix;
    bool ipv4;
  } sides[2] = {{keys.src_mac, keys.src_mac_mix, keys.src_addr, keys.src_addr_mix, keys.src_ipv4},
                {keys.dst_mac, keys.dst_mac_mix, keys.dst_addr, keys.dst_addr_mix, keys.dst_ipv4}};
  Breakdown& addresses = breakdowns_[kBreakdownAddress];
  CountTrail* trail = t_trail;
  CountedEntries counted(trail);
  for (const Side& side : sides) {
    uint32_t mac = addresses.Find(kBreakdownAddress, side.mac, side.mac_mix);
    bool made = false;
    if (mac == Breakdown::kNone) {
      if (side.mac == 0 || !addresses.Room()) {
        // Within the memory budget no entry is made; a record that met the refusal is no trail for later
        // ones (a MAC made before it in this record left its address unlooked-up).
        if (trail) trail->complete = false;
        continue;
      }
      mac = addresses.Add(kBreakdownAddress, side.mac, 0, 0);
      made = true;
    }
    counted.Count(addresses, mac, record);
    if (!side.ipv4) continue;
    // Behind a MAC made just now the address is not looked up: it is made there.
    uint32_t ip = made ? Breakdown::kNone : addresses.Find(kBreakdownAddress, side.addr, side.addr_mix);
    if (ip == Breakdown::kNone) {
      if (g_ip_node_count >= ip_node_limit()) {
        // At the limit this address is not counted. Behind a MAC made just now it was not even looked up,
        // while a later record, finding the MAC, looks it up and may find it behind another MAC: this
        // counting is no trail for later records.
        if (made && trail) trail->complete = false;
        continue;
      }
      if (side.addr == 0 || !addresses.Room()) {
        if (trail) trail->complete = false;
        continue;
      }
      // A new entry of a text the breakdown has already hides the older one from look-ups.
      if (made && addresses.Find(kBreakdownAddress, side.addr, side.addr_mix) != Breakdown::kNone)
        note_trail_change();
      ip = addresses.Add(kBreakdownAddress, side.addr, mac + 1, 1);
    }
    counted.Count(addresses, ip, record);
  }
}

// ---- AnalysisNode ----

AnalysisNode::AnalysisNode(int node_kind, const char* text, AnalysisNode* parent_node, void* item)
    : parent(parent_node), kind(node_kind), image(0), label_rule(0), relabel(0), tree_item(item) {
  const std::string_view cut = utf8_cut(text ? text : "", kNodeNameSize - 1);
  name = static_cast<char*>(node_pool_alloc(cut.size() + 1));
  memcpy(name, cut.data(), cut.size());
  name[cut.size()] = '\0';
}

AnalysisNode::~AnalysisNode() {
  note_trail_change();
  children.RemoveAll();
  stats.Clear();
  node_pool_free(name, strlen(name) + 1);
}

void free_all_nodes() {
  for (AnalysisNode* node : g_node_list.items<AnalysisNode>()) delete node;
  g_node_list.RemoveAll();
}

// ---- Replay ----

void replay_count_trail(const CountTrail& trail, const PacketRecord& record) {
  const int64_t number = record.number;
  const size_t calls = trail.stats.size();
  // The counters are scattered over the heap and independent: ask for all of them before the first
  // write, so that the misses overlap.
  for (size_t i = 0; i < calls; ++i) hint_write(&trail.stats[i]->last_packet);
  for (const EntryRef& ref : trail.nodes) hint_write(&ref.breakdown->at(ref.index));
  size_t at = 0;
  for (size_t i = 0; i < calls; ++i) {
    TrafficStats* s = trail.stats[i];
    const size_t end = trail.ends[i];
    if (s->last_packet == number) {  // counted already through another way to the node
      at = end;
      continue;
    }
    s->last_packet = number;
    for (; at < end; ++at) {  // each entry once: the trail names an entry once per call
      BreakdownEntry& e = trail.nodes[at].breakdown->at(trail.nodes[at].index);
      e.packets += 1;
      e.bytes += record.captured_length;
    }
    s->CountWhole(record.wire_length);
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

void trail_once(const CountTrail& trail, std::vector<TrafficStats*>* stats, std::vector<EntryRef>* nodes) {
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
    nodes->insert(nodes->end(), trail.nodes.begin() + static_cast<std::ptrdiff_t>(at),
                  trail.nodes.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
}

void add_count_sums(const std::vector<TrafficStats*>& stats, const std::vector<EntryRef>& nodes,
                    const CountSums& sums) {
  for (TrafficStats* s : stats) {
    s->last_packet = std::max(s->last_packet, sums.last_number);
    s->packets += static_cast<uint32_t>(sums.packets);
    s->bytes += sums.wire_bytes;
    for (int i = 0; i < kSizeBuckets; ++i) {
      s->bucket_bytes[i] += sums.buckets[i].bytes;
      s->bucket_packets[i] += sums.buckets[i].packets;
    }
  }
  for (const EntryRef& ref : nodes) {
    BreakdownEntry& e = ref.breakdown->at(ref.index);
    e.packets += static_cast<uint32_t>(sums.packets);
    e.bytes += sums.captured_bytes;
  }
}
