// The count memo: from a record's key (the texts that decide where it is counted) to the trail its
// counting left, so that the next record of the same key is counted by replay. Records numbered above
// every earlier one are summed per key and given to the nodes at the next settling.
//
// A hit reads one index slot and one entry: an entry holds its key and its sums in one run of memory. The
// trails, needed only when an entry is made or settled, are kept apart. Guarded by the analysis lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/packet/packet_record.h"
#include "engine/analysis/stats_tree.h"

class CountMemo {
 public:
  static constexpr uint32_t kMaxEntries = 1u << 16;

  struct Entry {
    uint64_t hash;
    uint64_t epoch;  // the trail epoch it was made in
    int32_t limit;   // the IP-node limit it was made under
    uint32_t key_size;
    uint32_t number;  // of its trail in kept_
    bool owed;        // on the owing list
    CountSums sums;   // the records summed since the last settling
    const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  };

  CountMemo();
  ~CountMemo();
  CountMemo(const CountMemo&) = delete;
  CountMemo& operator=(const CountMemo&) = delete;

  // False when the system gave no memory for it: every record is then counted by look-up.
  bool usable() const { return index_ && arena_; }

  // Hints the index slot of a hash (only a hint).
  void Prefetch(uint64_t hash) const;
  // The entry of a key (`n` bytes, a multiple of 8), or null.
  Entry* find(uint64_t hash, const char* key, size_t n);
  // A new entry of a key that has none (all entries are settled and dropped first when the memo is full),
  // holding the trail and what a replay of it counts once.
  Entry* insert(uint64_t hash, const char* key, size_t n, const CountTrail& trail);
  // Gives a stale entry (settled) the trail of a new counting.
  void Retrail(Entry* e, const CountTrail& trail);

  // Sums a record replayed by the entry, to be given to the nodes later.
  void Defer(Entry* e, const PacketRecord& record);
  // Counts a record by the entry's trail at once.
  void Replay(const Entry* e, const PacketRecord& record) const;
  void Settle(Entry* e);
  void SettleAll();
  // At a reset: the nodes are about to go, and their counts with them.
  void DropSums();

  CountTrail scratch;        // the trail of the record being counted by look-up
  int64_t last_number = -1;  // the highest record number counted since the last reset

 private:
  struct Kept {
    CountTrail trail;
    // What a replay of the trail counts, each once; left empty when that is the trail itself (a trail
    // seldom visits a node twice).
    bool once_is_trail = true;
    std::vector<TrafficStats*> stats_once;
    std::vector<EntryRef> nodes_once;
  };
  Entry* at(uint32_t offset) const { return reinterpret_cast<Entry*>(arena_ + offset); }
  void Clear();
  void Keep(Kept* k, const CountTrail& trail);

  // Index slots: the hash's upper half, then the entry's arena offset / 8 + 1; 0 is empty.
  uint64_t* index_ = nullptr;
  char* arena_ = nullptr;  // entries, each followed by its key
  size_t arena_used_ = 0;
  uint32_t entries_ = 0;
  std::vector<Kept> kept_;       // by entry number; storage kept for reuse
  std::vector<uint32_t> owing_;  // arena offsets of the entries that summed records, once each
  std::vector<TrafficStats*> stats_once_;  // Keep's working lists
  std::vector<EntryRef> nodes_once_;
};
