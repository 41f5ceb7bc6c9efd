// Maps from a text to the entries that carry it: tree nodes, aliases, learned names, blacklist entries.
//
// A NameMap is a dense_hash_map from the elf_hash of a text to a bucket (PtrList) of entry pointers in
// insertion order. Keys are 64 bits wide (hash | 1<<32), so every 32-bit hash, 0 included, is a real key
// and never the empty key. Texts are compared inside the bucket without regard to ASCII case (other bytes
// by value), through an accessor that gives an entry's text, so two texts with one hash never share an
// answer. The hash is taken of the text as it is; a map made with `fold_case` hashes the ASCII-lower-case
// form instead, so texts that differ only in case meet (the MAC maps: packets give lower case, groups and
// alias files may hold upper case).
//
// Always hash through NameMap::hash_of (it knows whether the map folds case). A look-up costs one hash, a
// test in a bit table (which answers most misses alone), one probe and a look at the bucket's first entry,
// kept in the slot; it allocates nothing.
#pragma once

#include <sparsehash/dense_hash_map>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/base/analysis_memory.h"
#include "engine/base/key_mix.h"
#include "engine/base/ptr_list.h"

// ELF hash of `length` bytes, each taken as a signed 8-bit value; the result read as a signed 32-bit value.
int32_t elf_hash(const char* text, std::size_t length);
// The same over the ASCII-lower-case form of the bytes.
int32_t elf_hash_folded(const char* text, std::size_t length);

// True when the NUL-terminated `stored` equals the `length` bytes of `text`, ASCII letters without regard
// to case.
inline bool ascii_iequal(const char* stored, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(stored[i]);
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (a == b) {
      if (a == 0) return false;  // stored ended early; text holds a NUL byte
      continue;
    }
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return stored[length] == '\0';
}

class NameMap {
 public:
  using EntryDeleter = void (*)(void* entry);

  // `deleter` frees an entry when the map is cleared or destroyed (null for maps that do not own their
  // entries, as the node maps). `fold_case`: see above.
  explicit NameMap(EntryDeleter deleter = nullptr, bool fold_case = false);
  ~NameMap();
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;

  // Hash of a text as this map keys it.
  int32_t hash_of(const char* text, std::size_t length) const {
    return fold_case_ ? elf_hash_folded(text, length) : elf_hash(text, length);
  }
  int32_t hash_of(const char* text) const { return hash_of(text, std::strlen(text)); }

  // Appends the entry to the bucket of the hash (creating the bucket).
  void insert(int32_t hash, void* entry);
  void insert(const char* text, void* entry) { insert(hash_of(text), entry); }

  // Whether the map has a key of the hash.
  bool holds(int32_t hash) const { return find_bucket(hash) != nullptr; }

  // First entry of the hash's bucket whose text (text_of(T*) -> const char*, NUL-terminated) equals the
  // `length` bytes of `text` without regard to ASCII case; null when none. `hash` is normally
  // hash_of(text), but may be the hash of another key text (tree nodes found by path key and name).
  template <typename T, typename TextOf>
  T* find(int32_t hash, const char* text, std::size_t length, TextOf text_of) const {
    const Bucket* b = find_bucket(hash);
    if (!b) return nullptr;
    // The first entry straight from the slot: a bucket seldom holds more.
    T* first = static_cast<T*>(b->first);
    if (ascii_iequal(text_of(first), text, length)) return first;
    if (!b->more) return nullptr;
    for (PtrListNode* n = b->more->head(); n; n = n->next) {
      T* entry = static_cast<T*>(n->data);
      if (ascii_iequal(text_of(entry), text, length)) return entry;
    }
    return nullptr;
  }
  template <typename T, typename TextOf>
  T* find(const char* text, TextOf text_of) const {
    const std::size_t length = std::strlen(text);
    return find<T>(hash_of(text, length), text, length, text_of);
  }

  // Unlinks the first list node of the hash's bucket that holds the entry (the entry is not freed); drops
  // the key when its bucket becomes empty. False when the entry is not there.
  bool remove(int32_t hash, const void* entry);

  // Removes every key and frees the buckets; with a deleter, the entries too.
  void clear();

  // Number of keys (distinct hashes), not of entries.
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Number of entries over all buckets.
  std::size_t entry_count() const;

  // Calls fn(void* entry) for every entry: buckets in no particular order, each in insertion order.
  template <typename Fn>
  void for_each(Fn fn) const {
    for (const auto& kv : map_) {
      fn(kv.second.first);
      if (kv.second.more)
        for (PtrListNode* n = kv.second.more->head(); n; n = n->next) fn(n->data);
    }
  }

 private:
  static constexpr uint64_t key_of(int32_t hash) {
    return static_cast<uint64_t>(static_cast<uint32_t>(hash)) | (uint64_t{1} << 32);
  }
  // The ELF hash keeps its entropy in few bits; mixed before the table masks the low bits.
  using KeyHash = KeyMixHash;

  // A bit table in front of the map: two bits per hash, set on insertion and cleared only with the map.
  // A hash whose two bits are not both set has no key here, which the table answers without reading the
  // map (most blacklist look-ups miss, and the map's slots seldom stay in the cache between packets).
  static constexpr std::size_t kFilterWords = 4096;  // 32 KiB
  static uint64_t filter_bits(uint64_t mixed) {
    return (uint64_t{1} << (mixed & 63)) | (uint64_t{1} << ((mixed >> 6) & 63));
  }
  static std::size_t filter_word(uint64_t mixed) { return static_cast<std::size_t>(mixed >> 52); }
  bool may_hold(int32_t hash) const {
    const uint64_t mixed = KeyHash{}(key_of(hash));
    const uint64_t bits = filter_bits(mixed);
    return (filter_[filter_word(mixed)] & bits) == bits;
  }

  // The entries of one hash in insertion order: the first in the slot, the others (seldom any) in a list
  // made for them. A new slot holds a value-initialized (null) bucket.
  struct Bucket {
    void* first;
    PtrList* more;
  };
  static void drop_more(Bucket& b);
  const Bucket* find_bucket(int32_t hash) const {
    if (!may_hold(hash)) return nullptr;
    auto it = map_.find(key_of(hash));
    return it == map_.end() ? nullptr : &it->second;
  }

  google::dense_hash_map<uint64_t, Bucket, KeyHash, std::equal_to<uint64_t>,
                         CountedAllocator<std::pair<const uint64_t, Bucket>>>
      map_;
  std::unique_ptr<uint64_t[]> filter_;
  EntryDeleter deleter_;
  bool fold_case_;
};

// Entry of the learned-name and blacklist maps.
constexpr std::size_t kNameRecordNameMax = 128;
struct NameRecord {
  NameRecord(const char* name, const char* value, int32_t level);
  // Counted in the analysis memory (learned names grow with the traffic).
  static void* operator new(std::size_t bytes);
  static void operator delete(void* p, std::size_t bytes) noexcept;
  ~NameRecord();
  NameRecord(const NameRecord&) = delete;
  NameRecord& operator=(const NameRecord&) = delete;
  // Replaces the value (a copy is kept; null clears it).
  void set_value(const char* value);

  char name[kNameRecordNameMax + 1];  // the key text, cut to 128 bytes on a UTF-8 character boundary
  char* value = nullptr;              // owned, may be null
  int32_t level = 0;                  // low byte: the level
};

// Entry of an alias map; both texts owned.
struct AliasEntry {
  AliasEntry(const char* key, const char* alias);
  ~AliasEntry();
  AliasEntry(const AliasEntry&) = delete;
  AliasEntry& operator=(const AliasEntry&) = delete;

  char* key;
  char* alias;
};

constexpr uint8_t kNoNameLevel = 255;

// Appends a new record (name cut to 128 bytes, copy of the value) to the bucket of the name's hash;
// no check for an existing record of the same name.
NameRecord* insert_name_record(NameMap& map, const char* name, const char* value, int32_t level);
// First record whose name equals the text (its first 128 bytes, cut like the names) without regard to
// ASCII case, or null.
NameRecord* find_name_record(const NameMap& map, const char* text);
// That record's level byte, 255 when there is none.
uint8_t find_name_level(const NameMap& map, const char* text);
// That record's value, or null.
const char* find_name_value(const NameMap& map, const char* text);

// Appends an entry with copies of both texts to the bucket of the key's hash.
AliasEntry* insert_alias(NameMap& map, const char* key, const char* alias);
// Alias of the first entry whose key equals the text without regard to ASCII case, or null.
const char* find_alias(const NameMap& map, const char* key);

// The text itself when the current project's alias switch is off or no alias exists; else its alias.
const char* ip_alias(const char* text);
const char* mac_alias(const char* text);
const char* port_alias(const char* text);

// Reloads the three alias maps from conf/ipname.cfg, macname.cfg and portname.cfg ("key^alias" lines;
// a missing file leaves its map empty).
void load_alias_tables();

// Empties a map; entries of maps that own them are freed.
inline void clear_name_map(NameMap& map) { map.clear(); }

// The analysis maps. Node maps hold AnalysisNode* they do not own; the others own their entries.
extern NameMap& g_protocol_node_map;  // protocol path key -> nodes of the protocol tree
extern NameMap& g_ip_node_map;        // IP text, location or group name -> nodes of the IP tree
extern NameMap& g_mac_node_map;       // MAC text, IPv4 text or group name -> nodes of the MAC tree (folds case)
extern NameMap& g_ip_alias_map;       // AliasEntry
extern NameMap& g_port_alias_map;     // AliasEntry
extern NameMap& g_mac_alias_map;      // AliasEntry (folds case)
extern NameMap& g_learned_name_map;   // NameRecord: address text -> domain name
extern NameMap& g_domain_blacklist;   // NameRecord with the domain's level
extern NameMap& g_ip_blacklist;       // NameRecord with level 0
