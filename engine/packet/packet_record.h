// The fixed record of one packet, and the engine's own capture header.
#pragma once

#include <cstdint>

constexpr int kMaxStoredBytes = 2048;
constexpr int kMaxLevels = 8;
constexpr int kLevelNameSize = 64;
// The whole of libwiretap 4.0's union wtap_pseudo_header, so a record read from a file keeps all of it.
constexpr int kPseudoHeaderSize = 152;

constexpr uint8_t kTransportNone = 0;
constexpr uint8_t kTransportTcp = 1;
constexpr uint8_t kTransportUdp = 2;

struct PacketRecord {
  uint32_t number;
  char protocol[33];
  char leaf_name[33];
  char path_key[64];
  char src_addr[64];
  char dst_addr[64];
  char src_mac[33];
  char dst_mac[33];
  uint16_t src_port;
  uint16_t dst_port;
  uint16_t stored_length;
  uint8_t data[kMaxStoredBytes];
  int32_t depth;
  char levels[kMaxLevels][kLevelNameSize];
  uint32_t ts_sec;
  uint32_t ts_frac;  // microseconds (live) or nanoseconds (read from a file)
  uint32_t captured_length;
  uint32_t wire_length;
  int32_t encapsulation;
  uint8_t pseudo_header[kPseudoHeaderSize];
  uint8_t transport;
};

// One engine capture header, built explicitly from libpcap's pcap_pkthdr or from a wiretap record;
// never cast from either.
struct CaptureHeader {
  uint32_t ts_sec;
  uint32_t ts_frac;
  uint32_t captured_length;
  uint32_t wire_length;
};
