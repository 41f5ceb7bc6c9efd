/*
 * Keeps an ordered list of dynamic-domain patterns read from dyndomain.cfg and finds, for a host
 * name, the earliest pattern that matches it. Each added pattern is also filed into one of three
 * indexes: a reversed trie for "*literal" suffix patterns, a hash of whole names without
 * wildcards, and an ascending list of the others. match_dyn_pattern combines all three and returns
 * the lowest-index hit, the same pattern the one-by-one scan reaches first. The indexes are built
 * only by adding patterns in order, and clear_dyn_patterns empties them together with the list.
 */
#include "engine/dyndomain.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/blacklist.h"
#include "engine/config/text_helpers.h"
#include "engine/engine_paths.h"

std::atomic<bool> g_dyn_enabled{true};

namespace {

std::vector<DynPattern> g_patterns;

// Above any pattern index, so it marks "no match yet" and loses every smaller-than comparison.
constexpr int kNone = 0x7FFFFFFF;

// Lowers ASCII letters only, the case rule match_wildcard uses with exact 0; bytes above 0x7F stay
// as they are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reversed trie of the literals of "*literal" patterns, case-folded; each node keeps the smallest pattern
// index whose literal ends there.
struct TrieNode {
  std::unordered_map<unsigned char, int> next;
  int best = kNone;
};
// Node 0 is the root and always exists; children are held as indexes, which stay valid when
// emplace_back reallocates the vector.
std::vector<TrieNode> g_trie(1);
// Whole-name patterns, case-folded, to the smallest index.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
std::unordered_map<std::string, int, TextHash, std::equal_to<>> g_exact;
// Indexes of the other patterns, ascending.
std::vector<int> g_general;

bool has_wildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

// Leading stars followed by a wildcard-free literal go into the trie, so "**.ab" stores the
// reversed ".ab"; a wildcard-free name goes to g_exact; anything else, such as "*" alone or "a*b",
// goes to g_general. Indexes arrive in ascending order, so push_back keeps g_general sorted.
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
    // Several patterns may share one literal; the node keeps the smallest index.
    if (index < g_trie[node].best) g_trie[node].best = index;
    return;
  }
  if (*p != '\0' && !has_wildcard(p)) {
    std::string key(p);
    for (char& c : key) c = fold(c);
    g_exact.emplace(key, index);  // keeps the first index of a repeated name
    return;
  }
  g_general.push_back(index);
}

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence.
void copy_cut(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  // Example: size 8 and a 10-byte source give n = 7; while src[n] is a UTF-8 continuation byte, n
  // steps back, so the cut falls before the lead byte of that sequence.
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

bool add_dyn_pattern(const char* pattern, const char* description) {
  if (g_patterns.size() >= kMaxDynPatterns) return false;
  DynPattern d{};
  copy_cut(d.pattern, sizeof(d.pattern), pattern);
  copy_cut(d.description, sizeof(d.description), description);
  g_patterns.push_back(d);
  index_pattern(static_cast<int>(g_patterns.size()) - 1);
  return true;
}

void clear_dyn_patterns() {
  g_patterns.clear();
  g_trie.assign(1, TrieNode{});
  g_exact.clear();
  g_general.clear();
}

int dyn_pattern_count() { return static_cast<int>(g_patterns.size()); }

const DynPattern& dyn_pattern(int index) { return g_patterns[index]; }

bool load_dyndomain_patterns() {
  // Only an enable value of "true" (any case) turns matching on; any other value turns it off.
  return read_config_file(conf_path("dyndomain.cfg"), false, [](const char* key, const char* value) {
    if (strcasecmp(key, "enable") == 0) {
      g_dyn_enabled.store(strcasecmp(value, "true") == 0);
    } else if (strcasecmp(key, "add") == 0) {
      // Both buffers hold the whole value because the second %s takes the rest of the text; a
      // value without '|' fails the literal and is skipped.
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
  // Each node reached is a literal the name ends with, case-folded, so every pattern recorded
  // there matches; the walk stops at the first byte without a child.
  for (size_t i = length; i-- > 0;) {
    auto it = g_trie[node].next.find(static_cast<unsigned char>(fold(name[i])));
    if (it == g_trie[node].next.end()) break;
    node = it->second;
    if (g_trie[node].best < best) best = g_trie[node].best;
  }
  if (!g_exact.empty()) {
    char folded[256];
    // Names shorter than 256 bytes are folded into a stack buffer, NUL included, and looked up
    // through the transparent hash without building a string.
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
  // g_general ascends, so only indexes below the best hit so far can improve it, and the first
  // match found is the smallest.
  for (int index : g_general) {
    if (index >= best) break;
    if (match_wildcard(name, g_patterns[index].pattern, 0)) {
      best = index;
      break;
    }
  }
  return best == kNone ? nullptr : &g_patterns[best];
}
