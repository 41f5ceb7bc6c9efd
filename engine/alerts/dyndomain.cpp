#include "engine/alerts/dyndomain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <hs/hs.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/config/config_file.h"
#include "engine/config/text_helpers.h"
#include "engine/config/engine_paths.h"
#include "engine/alerts/hyperscan_scratch.h"
#include "engine/base/text_codec.h"

std::atomic<bool> g_dyn_enabled{true};

namespace {

std::vector<DynPattern> g_patterns;

constexpr int kNone = 0x7FFFFFFF;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reversed trie of the literals of "*literal" patterns, case-folded; each node keeps the smallest pattern
// index whose literal ends there.
struct TrieNode {
  std::unordered_map<unsigned char, int> next;
  int best = kNone;
};
std::vector<TrieNode> g_trie(1);
// Whole-name patterns, case-folded, to the smallest index.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
std::unordered_map<std::string, int, TextHash, std::equal_to<>> g_exact;
// Indexes of the other patterns, ascending, each with the longest run of plain characters it holds: a name
// can match only when it contains that run, so one caseless literal scan picks the patterns worth trying.
std::vector<int> g_general;
std::vector<std::string> g_general_literal;  // "" when the pattern has no plain character
std::vector<uint64_t> g_general_plain;        // bit k: general pattern k has no plain character (always tried)
hs_database_t* g_literals = nullptr;
std::atomic<bool> g_literals_dirty{false};
std::mutex g_literals_mutex;
std::atomic<uint32_t> g_literals_version{0};
thread_local HyperscanScratch t_scratch;

std::string longest_literal(const char* p) {
  std::string best, cur;
  for (;; ++p) {
    if (*p == '*' || *p == '?' || *p == '\0') {
      if (cur.size() > best.size()) best = cur;
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur.push_back(*p);
    }
  }
  return best;
}

void rebuild_literals() {
  if (g_literals) hs_free_database(g_literals);
  g_literals = nullptr;
  std::vector<const char*> exprs;
  std::vector<size_t> lengths;
  std::vector<unsigned> ids, flags;
  for (size_t i = 0; i < g_general_literal.size(); ++i) {
    if (g_general_literal[i].empty()) continue;
    exprs.push_back(g_general_literal[i].data());
    lengths.push_back(g_general_literal[i].size());
    ids.push_back(static_cast<unsigned>(i));
    flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
  }
  if (!exprs.empty()) {
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lengths.data(), static_cast<unsigned>(exprs.size()),
                             HS_MODE_BLOCK, nullptr, &g_literals, &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      g_literals = nullptr;  // every general pattern is then tried
    }
  }
  g_literals_version.fetch_add(1, std::memory_order_release);
  g_literals_dirty.store(false, std::memory_order_release);
}

void ensure_literals() {
  if (!g_literals_dirty.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_literals_mutex);
  if (g_literals_dirty.load(std::memory_order_relaxed)) rebuild_literals();
}


bool has_wildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

void index_pattern(int index) {
  const char* p = g_patterns[index].pattern;
  const char* literal = p;
  while (*literal == '*') ++literal;
  if (literal != p && *literal != '\0' && !has_wildcard(literal)) {
    int node = 0;
    for (size_t i = strlen(literal); i-- > 0;) {
      unsigned char c = static_cast<unsigned char>(fold(literal[i]));
      auto it = g_trie[node].next.find(c);
      if (it == g_trie[node].next.end()) {
        g_trie.emplace_back();
        int created = static_cast<int>(g_trie.size()) - 1;
        g_trie[node].next.emplace(c, created);
        node = created;
      } else {
        node = it->second;
      }
    }
    if (index < g_trie[node].best) g_trie[node].best = index;
    return;
  }
  if (*p != '\0' && !has_wildcard(p)) {
    std::string key(p);
    for (char& c : key) c = fold(c);
    g_exact.emplace(key, index);  // keeps the first index of a repeated name
    return;
  }
  const size_t k = g_general.size();
  g_general.push_back(index);
  g_general_literal.push_back(longest_literal(p));
  g_general_plain.resize(k / 64 + 1);
  if (g_general_literal.back().empty()) g_general_plain[k / 64] |= uint64_t{1} << (k % 64);
  g_literals_dirty.store(true, std::memory_order_release);
}

// Copies what the text keeps of kDynFieldMax GBK bytes, cut on a character.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src) {
  static_assert(N == kDynFieldSize);
  const std::string_view kept = gbk_length_cut(src, kDynFieldMax);
  const size_t n = std::min(kept.size(), N - 1);  // never more: kept counts at least a third of its bytes
  memcpy(dst, kept.data(), n);
  dst[n] = '\0';
}

}  // namespace

bool add_dyn_pattern(const char* pattern, const char* description) {
  if (g_patterns.size() >= kMaxDynPatterns) return false;
  DynPattern d{};
  copy_cut(d.pattern, pattern);
  copy_cut(d.description, description);
  g_patterns.push_back(d);
  index_pattern(static_cast<int>(g_patterns.size()) - 1);
  return true;
}

void clear_dyn_patterns() {
  g_patterns.clear();
  g_trie.assign(1, TrieNode{});
  g_exact.clear();
  g_general.clear();
  g_general_literal.clear();
  g_general_plain.clear();
  std::lock_guard<std::mutex> lock(g_literals_mutex);
  rebuild_literals();
}

int dyn_pattern_count() { return static_cast<int>(g_patterns.size()); }

const DynPattern& dyn_pattern(int index) { return g_patterns[index]; }

bool load_dyndomain_patterns() {
  return read_config_file(conf_path("dyndomain.cfg"), false, [](const char* key, const char* value) {
    if (strcasecmp(key, "enable") == 0) {
      g_dyn_enabled.store(strcasecmp(value, "true") == 0);
    } else if (strcasecmp(key, "add") == 0) {
      size_t size = strlen(value) + 1;
      std::vector<char> pattern(size), description(size);
      if (scan_fields(value, "%s|%s", pattern.data(), description.data()) == 2)
        add_dyn_pattern(pattern.data(), description.data());
    }
  });
}

const DynPattern* match_dyn_pattern_one_by_one(const char* name) {
  for (const DynPattern& d : g_patterns)
    if (match_wildcard(name, d.pattern, 0)) return &d;
  return nullptr;
}

const DynPattern* match_dyn_pattern(const char* name) {
  if (g_patterns.empty()) return nullptr;
  int best = kNone;
  // Suffix patterns: walk the name backwards through the trie.
  size_t length = strlen(name);
  int node = 0;
  for (size_t i = length; i-- > 0;) {
    auto it = g_trie[node].next.find(static_cast<unsigned char>(fold(name[i])));
    if (it == g_trie[node].next.end()) break;
    node = it->second;
    if (g_trie[node].best < best) best = g_trie[node].best;
  }
  if (!g_exact.empty()) {
    char folded[256];
    if (length < sizeof(folded)) {
      for (size_t i = 0; i <= length; ++i) folded[i] = fold(name[i]);
      auto it = g_exact.find(std::string_view(folded, length));
      if (it != g_exact.end() && it->second < best) best = it->second;
    } else {
      std::string key(name);
      for (char& c : key) c = fold(c);
      auto it = g_exact.find(key);
      if (it != g_exact.end() && it->second < best) best = it->second;
    }
  }
  if (!g_general.empty()) {
    ensure_literals();
    // Which general patterns' plain runs occur in the name (when the literal scan is available).
    bool filtered = false;
    uint64_t present_small[kMaxDynPatterns / 64] = {};
    if (g_literals) {
      const uint32_t version = g_literals_version.load(std::memory_order_acquire);
      if (t_scratch.scratch == nullptr || t_scratch.version != version) {
        if (hs_alloc_scratch(g_literals, &t_scratch.scratch) == HS_SUCCESS) t_scratch.version = version;
      }
      if (t_scratch.scratch && t_scratch.version == version && length > 0) {
        filtered = hs_scan(g_literals, name, static_cast<unsigned>(length), 0, t_scratch.scratch,
                           [](unsigned int id, unsigned long long, unsigned long long, unsigned int, void* ctx) {
                             static_cast<uint64_t*>(ctx)[id >> 6] |= uint64_t{1} << (id & 63);
                             return 0;
                           },
                           present_small) == HS_SUCCESS;
      }
    }
    // Tries general pattern k; true when the search ends there (a match, or no smaller index left).
    auto settles = [&](size_t k) {
      const int index = g_general[k];
      if (index >= best) return true;
      if (!match_wildcard(name, g_patterns[index].pattern, 0)) return false;
      best = index;
      return true;
    };
    if (filtered) {
      // Only the patterns whose run occurs and those without one, in ascending order.
      bool settled = false;
      for (size_t w = 0; w < g_general_plain.size() && !settled; ++w)
        for (uint64_t bits = present_small[w] | g_general_plain[w]; bits && !settled; bits &= bits - 1)
          settled = settles(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    } else {
      for (size_t k = 0; k < g_general.size(); ++k)
        if (settles(k)) break;
    }
  }
  return best == kNone ? nullptr : &g_patterns[best];
}
