/*
 * Keeps the signature table parsed from feature.cfg and searches packets for it. Each change to
 * the table marks the compiled Hyperscan literal database dirty, and ensure_database rebuilds it
 * under a mutex before the next search. The version counter bumped by every rebuild makes each
 * thread re-allocate its thread-local scratch. match_signatures scans the stored bytes once,
 * collects hit ids as bits and keeps those whose ports fit. Whenever the database, scratch or scan
 * fails, it falls back to the one-by-one search.
 */
#include "engine/alerts/trojan.h"

#include <hs/hs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/config/config_file.h"
#include "engine/config/text_helpers.h"
#include "engine/alerts/hyperscan_scratch.h"

namespace {

std::vector<FeatureSignature> g_signatures;  // reserved to kMaxSignatures: entries never move

// The compiled literal set; rebuilt after each change of the table (start-up only).
hs_database_t* g_database = nullptr;
std::atomic<uint32_t> g_database_version{0};
// Set when the table changed; the next search (or the end of a load) compiles it again.
std::atomic<bool> g_database_dirty{false};
std::mutex g_compile_mutex;

thread_local HyperscanScratch t_scratch;

// The flag is cleared first. A pattern's id is its table index, so hits map back to the table even
// though empty patterns are skipped. SINGLEMATCH reports each id at most once per scan.
void rebuild_database() {
  g_database_dirty.store(false, std::memory_order_relaxed);
  if (g_database) hs_free_database(g_database);
  g_database = nullptr;
  std::vector<const char*> patterns;
  std::vector<size_t> lengths;
  std::vector<unsigned> ids, flags;
  for (size_t i = 0; i < g_signatures.size(); ++i) {
    if (g_signatures[i].length == 0) continue;  // an empty pattern is never found
    patterns.push_back(reinterpret_cast<const char*>(g_signatures[i].pattern));
    lengths.push_back(g_signatures[i].length);
    ids.push_back(static_cast<unsigned>(i));
    flags.push_back(HS_FLAG_SINGLEMATCH);
  }
  if (!patterns.empty()) {
    hs_compile_error_t* error = nullptr;
    // The patterns are literal bytes with explicit lengths, so zero bytes in a HEX pattern are
    // matched too.
    if (hs_compile_lit_multi(patterns.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr, &g_database,
                             &error) != HS_SUCCESS) {
      // The one-by-one search stays in use: it finds the same signatures, so the operator loses nothing
      // and is not told.
      hs_free_compile_error(error);
      g_database = nullptr;
    }
  }
  // Bumped after every rebuild, failed or not, so every thread's scratch is allocated again for
  // the new database.
  g_database_version.fetch_add(1, std::memory_order_release);
}

// The flag is checked without the lock first; the second check under the lock keeps two threads
// from both rebuilding.
void ensure_database() {
  if (!g_database_dirty.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_compile_mutex);
  if (g_database_dirty.load(std::memory_order_relaxed)) rebuild_database();
}

bool ports_fit(const FeatureSignature& s, const PacketRecord* r) {
  return (s.src_port == 0 || s.src_port == r->src_port) && (s.dst_port == 0 || s.dst_port == r->dst_port);
}

// Only the first kMaxStoredBytes bytes are searched.
uint32_t stored_bytes(const PacketRecord* r) {
  return r->stored_length < kMaxStoredBytes ? r->stored_length : kMaxStoredBytes;
}

// Example: id 70 sets bit 6 of word 1.
int on_match(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  auto* found = static_cast<uint64_t*>(context);
  found[id >> 6] |= uint64_t{1} << (id & 63);
  return 0;
}

// The value of one hex digit of either case, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// m greater than n gives -1 without a scan. Each position checks the first byte before comparing
// the rest.
int find_bytes(const uint8_t* bytes, const uint8_t* pattern, uint32_t n, uint32_t m) {
  if (m == 0 || m > n) return -1;
  for (uint32_t p = 0; p + m <= n; ++p) {
    if (bytes[p] == pattern[0] && memcmp(bytes + p, pattern, m) == 0) return static_cast<int>(p);
  }
  return -1;
}

bool add_feature_signature(const char* value) {
  if (g_signatures.size() >= kMaxSignatures) return false;
  // Each field buffer is as long as the whole value, so any field of it fits.
  size_t size = strlen(value) + 1;
  std::unique_ptr<char[]> fields[5];
  for (auto& f : fields) f.reset(new char[size]());
  if (scan_fields(value, "%s|%s|%s|%s|%s", fields[0].get(), fields[1].get(), fields[2].get(), fields[3].get(),
                  fields[4].get()) != 5)
    return false;
  // Reserved once to the full size, so later appends never move entries.
  if (g_signatures.capacity() < kMaxSignatures) g_signatures.reserve(kMaxSignatures);
  FeatureSignature s{};
  snprintf(s.name, sizeof(s.name), "%s", fields[0].get());
  const char* text = fields[2].get();
  size_t text_length = strlen(text);
  if (strcasecmp(fields[1].get(), "HEX") == 0) {
    // Two characters at a time; a pair's value ends at its first character that is no hex digit.
    for (size_t i = 0; i < text_length && s.length < kSignaturePatternSize; i += 2) {
      int v = 0;
      for (size_t k = i; k < i + 2 && k < text_length; ++k) {
        int d = hex_value(text[k]);
        if (d < 0) break;
        v = v * 16 + d;
      }
      // Example: "4a5" gives 0x4A then 0x05, and "4g" gives 0x04. "zz" gives 0x00: every pair adds
      // a byte.
      s.pattern[s.length++] = static_cast<uint8_t>(v);
    }
  } else {
    // Text patterns are taken as raw bytes and cut to kSignaturePatternSize.
    s.length = static_cast<uint16_t>(text_length < kSignaturePatternSize ? text_length : kSignaturePatternSize);
    memcpy(s.pattern, text, s.length);
  }
  // A port of 0, or text atoi cannot read, matches any port.
  s.src_port = static_cast<uint16_t>(atoi(fields[3].get()));
  s.dst_port = static_cast<uint16_t>(atoi(fields[4].get()));
  g_signatures.push_back(s);
  g_database_dirty.store(true, std::memory_order_release);
  return true;
}

bool load_feature_signatures() {
  // One compile for the whole file rather than one per line.
  std::vector<std::string> values;
  bool opened = read_feature_file([&](const char* key, const char* value) {
    if (strcasecmp(key, "add") == 0) values.emplace_back(value);
  });
  // Lines refused here (bad format or full table) do not change the result, which tells only
  // whether the file opened.
  for (const std::string& v : values) add_feature_signature(v.c_str());
  ensure_database();
  return opened;
}

// Rebuilt at once under the lock: with no patterns the database becomes null and the version moves
// on.
void clear_feature_signatures() {
  g_signatures.clear();
  std::lock_guard<std::mutex> lock(g_compile_mutex);
  rebuild_database();
}

int feature_signature_count() { return static_cast<int>(g_signatures.size()); }

const FeatureSignature& feature_signature(int index) { return g_signatures[index]; }

// Tries every signature in table order, so out comes out ascending.
int match_signatures_one_by_one(const PacketRecord* record, int* out) {
  int count = 0;
  const uint32_t n = stored_bytes(record);
  for (size_t i = 0; i < g_signatures.size(); ++i) {
    const FeatureSignature& s = g_signatures[i];
    if (!ports_fit(s, record)) continue;
    if (find_bytes(record->data, s.pattern, n, s.length) >= 0) out[count++] = static_cast<int>(i);
  }
  return count;
}

int match_signatures(const PacketRecord* record, int* out) {
  if (g_signatures.empty()) return 0;
  ensure_database();
  // A failed compile leaves the database null.
  if (g_database == nullptr) return match_signatures_one_by_one(record, out);
  const uint32_t version = g_database_version.load(std::memory_order_acquire);
  // The scratch is made again when this thread has none or when it was made for an older version.
  if (t_scratch.scratch == nullptr || t_scratch.version != version) {
    if (hs_alloc_scratch(g_database, &t_scratch.scratch) != HS_SUCCESS) return match_signatures_one_by_one(record, out);
    t_scratch.version = version;
  }
  uint64_t found[kMaxSignatures / 64] = {};
  const uint32_t n = stored_bytes(record);
  // An empty record is not scanned and finds nothing.
  if (n > 0 && hs_scan(g_database, reinterpret_cast<const char*>(record->data), n, 0, t_scratch.scratch, on_match,
                       found) != HS_SUCCESS)
    return match_signatures_one_by_one(record, out);
  int count = 0;
  // Words and bits are read from low to high, so indexes come out ascending, as the one-by-one
  // search gives them.
  for (int word = 0; word < kMaxSignatures / 64; ++word) {
    uint64_t bits = found[word];
    while (bits) {
      int index = word * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (ports_fit(g_signatures[index], record)) out[count++] = index;
    }
  }
  return count;
}
