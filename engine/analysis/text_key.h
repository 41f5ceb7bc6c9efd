// Texts of the statistics as 64-bit keys: what the counting compares instead of the texts themselves.
//
// A dotted IPv4 address in its usual form (no leading zeros) is keyed by its value and a lower-case colon
// MAC address by its 48 bits; every other text (protocol level names, addresses in any other form) by its
// number in a table of the texts met so far, which keeps each such text once for the rest of the run. One
// text always has one key and two texts never share one, so comparing keys is comparing texts. The table is
// guarded by the analysis lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The key of a text, or 0 when the text is new to the table and the analysis memory budget leaves no room
// for it (nothing of that text can be counted then, as no node of it exists).
uint64_t text_key(const char* text);
// The key of a text without adding it to the table: 0 when it has none yet.
uint64_t known_text_key(const char* text);
// The text of a key (the empty text for 0 or a key no text was given).
std::string key_text(uint64_t key);
// The key of an IPv4 address given as a host-order value.
constexpr uint64_t ipv4_key(uint32_t address) { return (uint64_t{1} << 62) | address; }
// The address of a key made from a dotted IPv4 text; false for any other key.
bool key_ipv4(uint64_t key, uint32_t* address);
// Whether the key is one of a dotted IPv4 text (two such texts are equal only byte for byte).
constexpr bool is_ipv4_key(uint64_t key) { return key >> 62 == 1; }
// Whether the key's text is read from the table (under the analysis lock); the text of any other key
// follows from the key alone, so key_text reads nothing shared for it.
constexpr bool is_table_key(uint64_t key) { return key >> 62 == 3; }

// How many texts the table holds beyond the addresses keyed by value (for tests).
std::size_t text_table_size();
