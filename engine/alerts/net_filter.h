// The net data filter: thins out bulk traffic before the analysis when no capture filter is in force.
//
// Per-address byte totals for every IPv4 address seen and, for the busiest addresses, per-port counters
// with a few top ports; once enough addresses are known, packets of a top port carrying more than a share
// of its address's bytes are dropped. Switched on by netdatafilter.cfg in the install folder's parent's
// conf/. Everything here runs on the capture thread only.
#pragma once

#include <cstdint>

// 1 keep, 0 drop. Keeps everything while the filter is switched off.
int netfilter_check(const uint8_t* bytes, uint32_t captured_length);
int netfilter_accept_packet(const uint8_t* bytes, uint32_t captured_length);

struct NetFilterSettings {
  bool enable = false;
  uint16_t max_filter_ip_count = 128;   // MAXFILTERIPCOUNT: most addresses with a port record
  uint16_t max_filter_port_count = 3;   // MAXFILTERPORTCOUNT: top-port slots used (at most 128)
  uint32_t start_filter_ip_count = 10;  // STARTFILTERIPCOUNT: nothing is dropped until more are known
  float port_scale = 0.1f;              // PORTSCALE: at most 0.8
  uint32_t max_save_ip_count = 3000000; // MAXSAVEIPCOUNT: most addresses in the table
  bool force_dns = true;                // FORCEDNS: port 53 always passes
};
// Values keep the last one read; defaults until a file sets them.
extern NetFilterSettings g_netfilter_settings;

constexpr int kMaxTopPorts = 128;

struct IpStatsNode;

struct IpTrafficEntry {
  IpStatsNode* record_node = nullptr;  // the address's port record, null when it has none
  uint64_t total = 0;                  // bytes as source or destination (captured lengths)
};

struct PortTrafficRecord {
  uint16_t top_ports[kMaxTopPorts];  // 0 in an empty slot
  uint64_t port_bytes[65536];
  uint64_t total;
  IpTrafficEntry* owner;
  // Ports whose counter is not zero, so that handing the record to another address clears only those.
  uint16_t touched[65536];
  uint32_t touched_count;
};

struct IpStatsNode {
  IpStatsNode* prev = nullptr;
  IpStatsNode* next = nullptr;
  PortTrafficRecord* record = nullptr;
};

// The port records, largest total at the head.
class IpStatsList {
 public:
  IpStatsNode* PushBack(PortTrafficRecord* record);
  void PushFront(IpStatsNode* node);
  void InsertAfter(IpStatsNode* after, IpStatsNode* node);
  void Unlink(IpStatsNode* node);
  void Remove(IpStatsNode* node);  // unlinks and frees the node and its record
  IpStatsNode* head() const { return head_; }
  IpStatsNode* tail() const { return tail_; }
  uint32_t count() const { return count_; }

 private:
  IpStatsNode* head_ = nullptr;
  IpStatsNode* tail_ = nullptr;
  uint32_t count_ = 0;
};
extern IpStatsList g_ip_stats_list;

// Addresses are the 32 bits as they stand in the packet (network byte order in memory).
IpTrafficEntry* netfilter_find_ip(uint32_t address);
IpTrafficEntry* netfilter_add_ip(uint32_t address, uint32_t length);
void netfilter_count_port(IpTrafficEntry* entry, uint16_t port, uint32_t length);
uint32_t netfilter_known_ip_count();

// Called at every capture start: load_netdatafilter_config. Returns 0.
int reload_netdatafilter();
// Empties the filter's state and reads the settings file; false when it is missing.
bool load_netdatafilter_config();

struct NetFilterHeader {
  uint32_t src_ip = 0;
  uint32_t dst_ip = 0;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint8_t transport = 0;  // 1 TCP, 2 UDP, 0 other
};
// 0 for a frame under 14 bytes, else 1 (the fields stay zero where the frame holds nothing).
int parse_ethernet_header(const uint8_t* bytes, uint32_t captured_length, NetFilterHeader* header);
