/*
 * Turns texts into 64-bit keys whose top two bits name the kind. IPv4 and MAC texts in their
 * canonical printed form are packed by value, and every other text gets the next index in a
 * process-wide table that stores it once. find_or_add tries both parsers first, so only texts that
 * fail both reach the table. key_text reverses each kind, printing the value back or reading the
 * table entry. New table entries are charged to the analysis memory count and refused with key 0
 * once analysis_memory_full reports the budget reached.
 */
#include "engine/analysis/text_key.h"

#include <sparsehash/dense_hash_map>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#include "engine/base/analysis_memory.h"

namespace {

// The top two bits hold the kind and the low 62 bits the payload; kind 0 is left to the zero key,
// which key_text turns into the empty text.
constexpr uint64_t kIpv4Type = uint64_t{1} << 62;
constexpr uint64_t kMacType = uint64_t{2} << 62;
constexpr uint64_t kTableType = uint64_t{3} << 62;
constexpr uint64_t kTypeMask = uint64_t{3} << 62;

// Dotted decimal with no leading zeros: exactly what key_text prints back.
bool parse_ipv4(const char* t, uint32_t* out) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *t++ != '.') return false;
    if (*t < '0' || *t > '9') return false;
    uint32_t n = 0;
    int digits = 0;
    while (*t >= '0' && *t <= '9') {
      if (++digits > 3) return false;
      n = n * 10 + static_cast<uint32_t>(*t++ - '0');
    }
    if (n > 255 || (digits > 1 && t[-digits] == '0')) return false;
    value = value << 8 | n;
  }
  if (*t != '\0') return false;
  *out = value;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is another text
}

// "xx:xx:xx:xx:xx:xx" in lower-case hex.
bool parse_mac(const char* t, uint64_t* out) {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && *t++ != ':') return false;
    const int hi = hex_digit(t[0]);
    if (hi < 0) return false;
    const int lo = hex_digit(t[1]);
    if (lo < 0) return false;
    // Each pair of hex digits adds one byte, so six pairs fill the low 48 bits that key_text
    // prints back.
    value = value << 8 | static_cast<uint64_t>(hi << 4 | lo);
    t += 2;
  }
  if (*t != '\0') return false;
  *out = value;
  return true;
}

struct TextHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    // The final shift-and-xor mixes the high bits of the product into the low ones.
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The texts met, each once; the map's keys point into the deque, which never moves its elements.
struct TextTable {
  TextTable() {
    // dense_hash_map needs one key value reserved to mark empty buckets; the explicit length 8
    // takes the bytes as written.
    index.set_empty_key(std::string_view("\xff\xfe empty", 8));
  }
  std::deque<std::string> texts;
  google::dense_hash_map<std::string_view, uint64_t, TextHash> index;
};

TextTable& table() {
  static TextTable* t = new TextTable;  // lives as long as the process: keys stay valid to the end
  return *t;
}

uint64_t find_or_add(const char* text, bool add) {
  uint32_t address;
  if (parse_ipv4(text, &address)) return ipv4_key(address);
  uint64_t mac;
  if (parse_mac(text, &mac)) return kMacType | mac;
  TextTable& t = table();
  const std::string_view wanted(text);
  auto it = t.index.find(wanted);
  if (it != t.index.end()) return it->second;
  // An existing text is looked up before the budget check, so texts already in the table keep
  // their keys after the budget is reached.
  if (!add || analysis_memory_full()) return 0;
  // The index is the count of texts stored before this one: the first table text gets kTableType |
  // 0, the second kTableType | 1.
  const uint64_t key = kTableType | t.texts.size();
  t.texts.emplace_back(wanted);
  // Charges the string object, its bytes plus terminator, and two key-sized slots for the map
  // entry.
  analysis_memory_add(static_cast<int64_t>(sizeof(std::string) + wanted.size() + 1 + 2 * sizeof(t.index.begin()->second)));
  // The map key views the copy held in the deque, not the caller's text, so it stays valid after
  // the caller's buffer is gone.
  t.index[std::string_view(t.texts.back())] = key;
  return key;
}

}  // namespace

uint64_t text_key(const char* text) { return find_or_add(text, true); }

uint64_t known_text_key(const char* text) { return find_or_add(text, false); }

bool key_ipv4(uint64_t key, uint32_t* address) {
  if ((key & kTypeMask) != kIpv4Type) return false;
  *address = static_cast<uint32_t>(key);
  return true;
}

std::string key_text(uint64_t key) {
  char out[24];
  switch (key & kTypeMask) {
    case kIpv4Type: {
      const auto a = static_cast<uint32_t>(key);
      snprintf(out, sizeof out, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
      return out;
    }
    case kMacType:
      snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(key >> 40) & 0xFF,
               static_cast<unsigned>(key >> 32) & 0xFF, static_cast<unsigned>(key >> 24) & 0xFF,
               static_cast<unsigned>(key >> 16) & 0xFF, static_cast<unsigned>(key >> 8) & 0xFF,
               static_cast<unsigned>(key) & 0xFF);
      return out;
    case kTableType: {
      const uint64_t n = key & ~kTypeMask;
      const TextTable& t = table();
      // An index past the table, one never handed out, gives the empty text.
      return n < t.texts.size() ? t.texts[n] : std::string();
    }
    default:
      return std::string();
  }
}

std::size_t text_table_size() { return table().texts.size(); }
