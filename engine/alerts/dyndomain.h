// Dynamic-domain patterns from conf/dyndomain.cfg ('*' and '?' wildcards, letters in any case).
//
// The table is loaded once at start-up and read without a lock afterwards. A name is matched against the
// patterns in table order and the first that matches wins, as a one-by-one match_wildcard walk would give;
// patterns of the forms "*literal" and "literal" are answered from an index (a reversed trie of suffixes and
// a table of whole names) so that thousands of patterns cost one walk over the name.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kMaxDynPatterns = 4096;
// A pattern and a description keep at most 127 bytes counted in GBK (gbk_length: a Chinese character
// counts 2), cut on a character. Kept in UTF-8, a character of one GBK byte (the euro sign) takes up to
// three: the fields hold three times that.
constexpr int kDynFieldMax = 127;
constexpr int kDynFieldSize = 3 * kDynFieldMax + 1;

struct DynPattern {
  char pattern[kDynFieldSize];
  char description[kDynFieldSize];
};

// On at program start; set by the file's `enable` key. Governs the dynamic-domain match and the
// overlong-name report.
extern std::atomic<bool> g_dyn_enabled;

// Reads conf/dyndomain.cfg, appending its `add` lines (at most kMaxDynPatterns; longer fields are cut on a
// character to kDynFieldMax). False when the file is missing.
bool load_dyndomain_patterns();
// Appends one pattern, each field cut as the file's are. False when the table is full.
bool add_dyn_pattern(const char* pattern, const char* description);
void clear_dyn_patterns();
int dyn_pattern_count();
const DynPattern& dyn_pattern(int index);

// The first pattern in table order that matches the whole name (match_wildcard with letters compared
// without regard to case), or null.
const DynPattern* match_dyn_pattern(const char* name);
// The same by trying every pattern in order (the reference of the tests and benchmarks).
const DynPattern* match_dyn_pattern_one_by_one(const char* name);
