/*
 * Keeps texts keyed by their ELF hash in NameMap buckets and builds the entries stored there:
 * NameRecord for learned names and blacklists, AliasEntry for the three alias maps. Insert helpers
 * allocate an entry, copy its texts and append it under the hash of the stored text. Find helpers
 * hash the query the same way and compare texts within the bucket. Owned texts and NameRecord
 * allocations are added to the analysis memory count and taken back when freed. load_alias_tables
 * fills the alias maps, and ip_alias, mac_alias and port_alias read them, subject to the current
 * project's switch.
 */
#include "engine/names/name_map.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/names/alias_file.h"
#include "engine/config/text_helpers.h"
#include "engine/config/engine_paths.h"
#include "engine/project/project.h"
#include "engine/base/text_codec.h"

namespace {

inline uint32_t elf_step(uint32_t h, unsigned char byte) {
  // Each byte as a signed 8-bit value: 0x80..0xFF add their value minus 256 (wrapping).
  h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
  // The top nibble is folded into bits 4..7 and then cleared, so h stays below 2^28 after each
  // step: from h=0 with byte 0xC3, h becomes 0xFFFFFFC3, then 0xFFFFFF33, then 0x0FFFFF33.
  const uint32_t g = h & 0xF0000000u;
  if (g != 0) {
    h ^= g >> 24;
    h ^= g;
  }
  return h;
}

char* copy_text(const char* text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  analysis_memory_add(static_cast<int64_t>(n + 1));
  return copy;
}

void free_text(char* text) {
  if (!text) return;
  // Subtracts strlen+1, which equals what copy_text added only while the text keeps its copied
  // length.
  analysis_memory_add(-static_cast<int64_t>(std::strlen(text) + 1));
  delete[] text;
}

constexpr int64_t kBucketListBytes = sizeof(PtrList);

const char* record_name(const NameRecord* r) { return r->name; }
const char* alias_key(const AliasEntry* a) { return a->key; }

void delete_name_record(void* p) { delete static_cast<NameRecord*>(p); }
void delete_alias_entry(void* p) { delete static_cast<AliasEntry*>(p); }

// Reads "key^alias" lines into the map (cleared first): the operator's own copy of the file when there is
// one, else the shipped file. A missing file leaves the map empty.
void load_alias_file(NameMap& map, const char* file_name) {
  map.clear();
  // insert_alias does not look for an existing key, so when a key is passed twice, find_alias
  // returns the alias given first.
  read_alias_file(settings_read_path(file_name), [&map](const char* key, const char* alias) { insert_alias(map, key, alias); });
}

const char* alias_or_text(const NameMap& map, const char* text) {
  // With no current project, or with its use_aliases switch off, the text comes back unchanged,
  // null included.
  if (!text || !g_project || !g_project->use_aliases) return text;
  const char* alias = find_alias(map, text);
  return alias ? alias : text;
}

}  // namespace

int32_t elf_hash(const char* text, std::size_t length) {
  uint32_t h = 0;
  for (std::size_t i = 0; i < length; ++i) h = elf_step(h, static_cast<unsigned char>(text[i]));
  return static_cast<int32_t>(h);
}

int32_t elf_hash_folded(const char* text, std::size_t length) {
  uint32_t h = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = elf_step(h, c);
  }
  return static_cast<int32_t>(h);
}

NameMap::NameMap(EntryDeleter deleter, bool fold_case)
    : filter_(new uint64_t[kFilterWords]()), deleter_(deleter), fold_case_(fold_case) {
  map_.set_empty_key(0);    // no real key: real keys have bit 32 set
  map_.set_deleted_key(1);  // likewise
  map_.max_load_factor(0.8f);  // fuller than the table's default half: the node maps hold a key per node
}

NameMap::~NameMap() { clear(); }

void NameMap::insert(int32_t hash, void* entry) {
  // Bits are set on every insert. remove never clears them, so after removals the filter may still
  // pass a gone hash to one probe; only clear resets it.
  const uint64_t mixed = KeyHash{}(key_of(hash));
  filter_[filter_word(mixed)] |= filter_bits(mixed);
  Bucket& b = map_[key_of(hash)];
  if (!b.first) {
    b.first = entry;
    return;
  }
  if (!b.more) {
    b.more = new PtrList;
    analysis_memory_add(kBucketListBytes);
  }
  b.more->AddTail(entry);
}

void NameMap::drop_more(Bucket& b) {
  delete b.more;
  analysis_memory_add(-kBucketListBytes);
  b.more = nullptr;
}

// Keeps more either null or non-empty, so head() below always gives a second entry when more
// exists.
bool NameMap::remove(int32_t hash, const void* entry) {
  auto it = map_.find(key_of(hash));
  if (it == map_.end()) return false;
  Bucket& b = it->second;
  if (b.first == entry) {
    if (!b.more) {
      map_.erase(it);
      return true;
    }
    // The second entry takes the slot.
    PtrListNode* next = b.more->head();
    b.first = next->data;
    b.more->Remove(next);
  } else {
    if (!b.more) return false;
    PtrListNode* n = b.more->head();
    while (n && n->data != entry) n = n->next;
    if (!n) return false;
    b.more->Remove(n);
  }
  if (b.more->empty()) drop_more(b);
  return true;
}

void NameMap::clear() {
  // Entries are freed before the lists are dropped, because for_each walks those lists to reach
  // them.
  if (deleter_) for_each(deleter_);
  for (auto& kv : map_)
    if (kv.second.more) drop_more(kv.second);
  map_.clear();
  std::fill_n(filter_.get(), kFilterWords, uint64_t{0});
}

std::size_t NameMap::entry_count() const {
  std::size_t n = 0;
  // Each key counts its slot entry plus its list: three entries under one hash give 1 + 2 = 3.
  for (const auto& kv : map_) n += 1 + (kv.second.more ? static_cast<std::size_t>(kv.second.more->count()) : 0);
  return n;
}

NameRecord::NameRecord(const char* key, const char* v, int32_t lvl) : level(lvl) {
  // Cut to at most 128 bytes on a character boundary, so the NUL at name[n] fits the 129-byte
  // array; a null key gives an empty name.
  const std::size_t n = key ? utf8_cut(key, kNameRecordNameMax).size() : 0;
  if (n) std::memcpy(name, key, n);
  name[n] = '\0';
  value = copy_text(v);
}

NameRecord::~NameRecord() { free_text(value); }

void* NameRecord::operator new(std::size_t bytes) {
  analysis_memory_add(static_cast<int64_t>(bytes));
  return ::operator new(bytes);
}

// Subtracts the same byte count that operator new added for this object.
void NameRecord::operator delete(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  analysis_memory_add(-static_cast<int64_t>(bytes));
  ::operator delete(p);
}

void NameRecord::set_value(const char* v) {
  // Copying before freeing keeps set_value(value) working, since the old text is still intact
  // while it is copied.
  char* copy = copy_text(v);
  free_text(value);
  value = copy;
}

// Null texts become empty copies, so key and alias are never null, which alias_key and the
// comparison in find rely on.
AliasEntry::AliasEntry(const char* k, const char* a) : key(copy_text(k ? k : "")), alias(copy_text(a ? a : "")) {}

AliasEntry::~AliasEntry() {
  free_text(key);
  free_text(alias);
}

NameRecord* insert_name_record(NameMap& map, const char* name, const char* value, int32_t level) {
  auto* record = new NameRecord(name, value, level);
  // Hashed from the stored, cut name, so find_name_record, which cuts its query the same way,
  // reaches the same bucket.
  map.insert(record->name, record);
  return record;
}

NameRecord* find_name_record(const NameMap& map, const char* text) {
  if (!text) return nullptr;
  const std::size_t n = utf8_cut(text, kNameRecordNameMax).size();
  return map.find<NameRecord>(map.hash_of(text, n), text, n, record_name);
}

uint8_t find_name_level(const NameMap& map, const char* text) {
  const NameRecord* r = find_name_record(map, text);
  return r ? static_cast<uint8_t>(r->level & 0xFF) : kNoNameLevel;
}

const char* find_name_value(const NameMap& map, const char* text) {
  const NameRecord* r = find_name_record(map, text);
  return r ? r->value : nullptr;
}

AliasEntry* insert_alias(NameMap& map, const char* key, const char* alias) {
  auto* entry = new AliasEntry(key, alias);
  map.insert(entry->key, entry);
  return entry;
}

const char* find_alias(const NameMap& map, const char* key) {
  if (!key) return nullptr;
  const AliasEntry* e = map.find<AliasEntry>(key, alias_key);
  return e ? e->alias : nullptr;
}

const char* ip_alias(const char* text) { return alias_or_text(g_ip_alias_map, text); }
const char* mac_alias(const char* text) { return alias_or_text(g_mac_alias_map, text); }
const char* port_alias(const char* text) { return alias_or_text(g_port_alias_map, text); }

void load_alias_tables() {
  load_alias_file(g_ip_alias_map, "ipname.cfg");
  load_alias_file(g_mac_alias_map, "macname.cfg");
  load_alias_file(g_port_alias_map, "portname.cfg");
}

// Made once and never destroyed: engine threads may still read them while the process ends.
NameMap& g_protocol_node_map = *new NameMap(nullptr, false);
// Node maps take a null deleter, so clear drops their buckets but leaves the nodes alive.
NameMap& g_ip_node_map = *new NameMap(nullptr, false);
NameMap& g_mac_node_map = *new NameMap(nullptr, true);
NameMap& g_ip_alias_map = *new NameMap(delete_alias_entry, false);
NameMap& g_port_alias_map = *new NameMap(delete_alias_entry, false);
NameMap& g_mac_alias_map = *new NameMap(delete_alias_entry, true);
// These three maps own NameRecords, which clear frees through delete_name_record.
NameMap& g_learned_name_map = *new NameMap(delete_name_record, false);
NameMap& g_domain_blacklist = *new NameMap(delete_name_record, false);
NameMap& g_ip_blacklist = *new NameMap(delete_name_record, false);
