// Trojan signatures: byte patterns from the `add` lines of feature.cfg, searched in every analysed packet.
//
// All signatures are searched in one pass over the stored bytes (Hyperscan literal matching); the hits are
// those of a one-by-one search of each signature and are reported in table order. The table is loaded at
// start-up before any capture or replay thread exists and is read without a lock afterwards.
#pragma once

#include <cstdint>

#include "engine/packet/packet_record.h"

constexpr int kMaxSignatures = 1024;
constexpr int kSignatureNameSize = 1024;
constexpr int kSignaturePatternSize = 1024;

struct FeatureSignature {
  char name[kSignatureNameSize];
  uint8_t pattern[kSignaturePatternSize];
  uint16_t length;
  uint16_t src_port;  // 0 any
  uint16_t dst_port;  // 0 any
};

// Appends the `add` lines of conf/feature.cfg to the table (at most kMaxSignatures; further lines are
// refused). False when the file cannot be opened (after the diagnostic line).
bool load_feature_signatures();
// Parses one `add` value ("name|HEX or text|pattern|source port|destination port") and appends it. False
// when the value does not hold five fields or the table is full.
bool add_feature_signature(const char* value);
// Empties the table (start-up and tests).
void clear_feature_signatures();
int feature_signature_count();
const FeatureSignature& feature_signature(int index);

// The first position p with p + m <= n where the pattern's m bytes equal the bytes; -1 when there is none
// or m is 0.
int find_bytes(const uint8_t* bytes, const uint8_t* pattern, uint32_t n, uint32_t m);

// Indexes (ascending, table order) of the signatures found in the record's stored bytes whose ports fit the
// record. Returns their number; `out` holds room for kMaxSignatures.
int match_signatures(const PacketRecord* record, int* out);
// The same by the one-by-one search (the reference of the tests and benchmarks).
int match_signatures_one_by_one(const PacketRecord* record, int* out);

// The capture path's entry for a packet it drops: the signature search of the analysis engine.
void check_trojan_signatures(const PacketRecord* record);
