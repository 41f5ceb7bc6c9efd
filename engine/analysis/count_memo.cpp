/*
 * Maps a record's key to an entry in an arena of entries, each followed by its key, found through
 * an open-addressed index whose slots pair the hash's upper half with the entry's offset. Each
 * entry's trail and its once-only lists live in kept_, indexed by the entry's number. Later
 * records of a key are either replayed at once or summed through Defer, which lists the entry on
 * owing_ a single time. SettleAll hands those sums to the stats and breakdown entries, and Clear
 * runs it before wiping the index and arena. DropSums throws the sums away instead, for when the
 * nodes are about to go.
 */
#include "engine/analysis/count_memo.h"

#include <cstring>
#include <new>

#include "engine/base/cache_hint.h"
#include "engine/base/huge_pages.h"

namespace {

// With 1 << 17 slots, a power of two, masking gives the slot. insert clears at kMaxEntries
// entries, so at most half the slots are taken and the probe loops in find and insert always reach
// a zero slot.
constexpr uint32_t kIndexSize = CountMemo::kMaxEntries * 2;  // at most half full: short probes
constexpr size_t kIndexBytes = kIndexSize * sizeof(uint64_t);
constexpr size_t kArenaBytes = size_t{32} << 20;

static_assert(sizeof(CountMemo::Entry) % 8 == 0, "keys follow entries on 8-byte boundaries");

uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

CountMemo::CountMemo()
    : index_(static_cast<uint64_t*>(huge_alloc(kIndexBytes))), arena_(static_cast<char*>(huge_alloc(kArenaBytes))) {}

CountMemo::~CountMemo() {
  huge_free(index_, kIndexBytes);
  huge_free(arena_, kArenaBytes);
}

void CountMemo::Prefetch(uint64_t hash) const { hint_read(&index_[hash & (kIndexSize - 1)]); }

CountMemo::Entry* CountMemo::find(uint64_t hash, const char* key, size_t n) {
  const uint32_t tag = tag_of(hash);
  for (uint32_t slot = static_cast<uint32_t>(hash) & (kIndexSize - 1);; slot = (slot + 1) & (kIndexSize - 1)) {
    const uint64_t v = index_[slot];
    if (v == 0) return nullptr;
    if (static_cast<uint32_t>(v >> 32) != tag) continue;
    // Slots store offset / 8 + 1, so an entry at offset 0 is not read as empty. For example, a
    // slot value of 7 means offset (7 - 1) * 8 = 48.
    Entry* e = at((static_cast<uint32_t>(v) - 1) * 8);
    if (e->hash == hash && e->key_size == n && memcmp(e->key(), key, n) == 0) return e;
  }
}

CountMemo::Entry* CountMemo::insert(uint64_t hash, const char* key, size_t n, const CountTrail& trail) {
  const size_t size = sizeof(Entry) + n;  // n is a multiple of 8, as is sizeof(Entry)
  // Clear settles the owed sums before the entries are dropped, so no summed record is lost.
  if (entries_ == kMaxEntries || arena_used_ + size > kArenaBytes) Clear();
  const auto offset = static_cast<uint32_t>(arena_used_);
  arena_used_ += size;
  uint32_t slot = static_cast<uint32_t>(hash) & (kIndexSize - 1);
  while (index_[slot] != 0) slot = (slot + 1) & (kIndexSize - 1);
  // The offset is a multiple of 8 because every entry's size is.
  index_[slot] = (uint64_t{tag_of(hash)} << 32) | (offset / 8 + 1);
  Entry* e = new (arena_ + offset) Entry{hash, 0, 0, static_cast<uint32_t>(n), entries_, false, CountSums()};
  memcpy(arena_ + offset + sizeof(Entry), key, n);
  // kept_ only grows. After a Clear, its slots and their vectors' storage are reused by the new
  // entry numbers.
  if (entries_ == kept_.size()) kept_.emplace_back();
  Keep(&kept_[entries_++], trail);
  return e;
}

void CountMemo::Retrail(Entry* e, const CountTrail& trail) { Keep(&kept_[e->number], trail); }

void CountMemo::Keep(Kept* k, const CountTrail& trail) {
  k->trail.stats.assign(trail.stats.begin(), trail.stats.end());
  k->trail.ends.assign(trail.ends.begin(), trail.ends.end());
  k->trail.nodes.assign(trail.nodes.begin(), trail.nodes.end());
  k->trail.complete = true;
  trail_once(k->trail, &stats_once_, &nodes_once_);
  // Nothing dropped: the lists are the trail's own, in its order.
  k->once_is_trail = stats_once_.size() == trail.stats.size() && nodes_once_.size() == trail.nodes.size();
  if (k->once_is_trail) {
    k->stats_once.clear();
    k->nodes_once.clear();
  } else {
    k->stats_once.assign(stats_once_.begin(), stats_once_.end());
    k->nodes_once.assign(nodes_once_.begin(), nodes_once_.end());
  }
}

void CountMemo::Defer(Entry* e, const PacketRecord& record) {
  if (!e->owed) {
    // The entry is kept as an offset, and the owed flag keeps it off owing_ a second time.
    owing_.push_back(static_cast<uint32_t>(reinterpret_cast<char*>(e) - arena_));
    e->owed = true;
  }
  e->sums.Add(record);
}

void CountMemo::Replay(const Entry* e, const PacketRecord& record) const {
  replay_count_trail(kept_[e->number].trail, record);
}

void CountMemo::Settle(Entry* e) {
  // Nothing has been deferred since the last settling.
  if (e->sums.packets == 0) return;
  const Kept& k = kept_[e->number];
  if (k.once_is_trail)
    add_count_sums(k.trail.stats, k.trail.nodes, e->sums);
  else
    add_count_sums(k.stats_once, k.nodes_once, e->sums);
  e->sums = CountSums();
}

void CountMemo::SettleAll() {
  for (uint32_t offset : owing_) {
    Settle(at(offset));
    // The flag is cleared so that a later Defer lists the entry again.
    at(offset)->owed = false;
  }
  owing_.clear();
}

void CountMemo::DropSums() {
  for (uint32_t offset : owing_) {
    at(offset)->sums = CountSums();
    at(offset)->owed = false;
  }
  owing_.clear();
  // The record number goes with the counts it describes.
  last_number = -1;
}

void CountMemo::Clear() {
  SettleAll();
  memset(index_, 0, kIndexBytes);
  arena_used_ = 0;
  entries_ = 0;
}
