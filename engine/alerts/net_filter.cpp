/*
 * Decides for each captured frame whether to keep it. The Ethernet header, up to two VLAN tags and
 * any PPPoE/PPP framing are parsed down to IPv4 addresses and TCP or UDP ports. Each side's
 * address is then counted in a hash table of IpTrafficEntry objects. At most max_filter_ip_count
 * of the busiest addresses hold a PortTrafficRecord, linked in g_ip_stats_list in falling order of
 * total, and an address without one takes the tail's record once its total passes it. The drop
 * test reads that record's top ports and byte shares, and load_netdatafilter_config empties all of
 * this before reading new settings.
 */
#include "engine/alerts/net_filter.h"

#include <sparsehash/dense_hash_map>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "engine/config/config_file.h"
#include "engine/config/engine_paths.h"

NetFilterSettings g_netfilter_settings;
IpStatsList g_ip_stats_list;

namespace {

// Keyed by the address | 1<<32, so that 0.0.0.0 and 255.255.255.255 are ordinary keys.
using IpTable = google::dense_hash_map<uint64_t, IpTrafficEntry*>;

// Built on first use and never freed. dense_hash_map needs its empty and deleted keys set before
// any insert, and key_of never yields 0 or 1.
IpTable& ip_table() {
  static IpTable* table = [] {
    auto* t = new IpTable;
    t->set_empty_key(0);
    t->set_deleted_key(1);
    return t;
  }();
  return *table;
}
// The entries themselves; a deque keeps their addresses while it grows.
std::deque<IpTrafficEntry> g_entries;

uint64_t key_of(uint32_t address) { return static_cast<uint64_t>(address) | (uint64_t{1} << 32); }

// Big-endian 16-bit read for header fields, whereas raw32 keeps the packet's byte order.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t raw32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Addresses are filled from any header of at least 20 bytes. Ports are filled only for a first
// fragment with room for a full TCP (20 bytes) or UDP (8 bytes) header; otherwise they stay 0
// while transport is still set.
void parse_ipv4(const uint8_t* p, uint32_t left, NetFilterHeader* h) {
  if (left < 20) return;
  h->src_ip = raw32(p + 12);
  h->dst_ip = raw32(p + 16);
  if ((be16(p + 6) & 0x1FFF) != 0) return;  // a later fragment carries no ports
  // The IHL nibble counts 32-bit words, so a value of 5 puts the transport header 20 bytes in. A
  // header length beyond the data leaves t_left at 0, and no ports are read.
  uint32_t header_length = (p[0] & 0x0F) * 4u;
  const uint8_t* t = p + header_length;
  uint32_t t_left = header_length <= left ? left - header_length : 0;
  if (p[9] == 6) {
    h->transport = 1;
    if (t_left >= 20) {
      h->src_port = be16(t);
      h->dst_port = be16(t + 2);
    }
  } else if (p[9] == 17) {
    h->transport = 2;
    if (t_left >= 8) {
      h->src_port = be16(t);
      h->dst_port = be16(t + 2);
    }
  }
}

// Skips a leading two-byte word when it is one of the three listed values. It then reads a
// one-byte protocol when the low bit is set, or a two-byte one otherwise. Only the three protocol
// values listed lead into the IPv4 parser.
void parse_ppp(const uint8_t* p, uint32_t left, NetFilterHeader* h) {
  if (left >= 2) {
    uint16_t word = be16(p);
    if (word == 0x0003 || word == 0x0103 || word == 0xFF03) {
      p += 2;
      left -= 2;
    }
  }
  if (left < 1) return;
  uint16_t protocol;
  if (p[0] & 1) {
    protocol = p[0];
    p += 1;
    left -= 1;
  } else {
    if (left < 2) return;
    protocol = be16(p);
    p += 2;
    left -= 2;
  }
  if (protocol == 0x21 || protocol == 0x2F || protocol == 0x0800) parse_ipv4(p, left, h);
}

// The record's node moves toward the head: behind the nearest node whose total is greater, or first.
void move_toward_head(IpStatsNode* node) {
  uint64_t total = node->record->total;
  IpStatsNode* before = node->prev;
  // Nothing moves while the previous node is at least as large, so the list keeps its falling
  // order without a walk.
  if (before == nullptr || before->record->total >= total) return;
  while (before && before->record->total <= total) before = before->prev;
  // Example: totals 900, 500, 400, and the 400 node grows to 600. The walk passes 500, stops at
  // 900, and the node is put behind it.
  g_ip_stats_list.Unlink(node);
  if (before)
    g_ip_stats_list.InsertAfter(before, node);
  else
    g_ip_stats_list.PushFront(node);
}

// Zeroed, so every port counter, top slot and touched count starts at 0. Null when allocation
// fails.
PortTrafficRecord* new_record() {
  return static_cast<PortTrafficRecord*>(calloc(1, sizeof(PortTrafficRecord)));
}

// Clears only the counters listed in touched, so handing a record over costs the ports it saw
// rather than all 65536.
void clear_record(PortTrafficRecord* r) {
  memset(r->top_ports, 0, sizeof(r->top_ports));
  for (uint32_t i = 0; i < r->touched_count; ++i) r->port_bytes[r->touched[i]] = 0;
  r->touched_count = 0;
}

bool is_top_port(const PortTrafficRecord* r, uint16_t port, uint32_t slots) {
  for (uint32_t i = 0; i < slots; ++i)
    if (r->top_ports[i] == port) return true;
  return false;
}

// Steps 4 and 5 for one side; true when the packet is dropped.
bool decide_side(uint32_t address, uint16_t port, uint32_t length) {
  const NetFilterSettings& s = g_netfilter_settings;
  // A known address is counted. A new one is added only while the table has room. A packet whose
  // address cannot be stored is never dropped by this side.
  IpTrafficEntry* entry = netfilter_find_ip(address);
  if (entry) {
    netfilter_count_port(entry, port, length);
  } else if (netfilter_known_ip_count() < s.max_save_ip_count) {
    entry = netfilter_add_ip(address, length);
  } else {
    return false;
  }
  // Nothing is dropped until more than start_filter_ip_count addresses are known, nor for an
  // address without a port record.
  if (netfilter_known_ip_count() <= s.start_filter_ip_count || entry->record_node == nullptr) return false;
  // With no top-port slots, every packet of an address holding a record is dropped here.
  if (s.max_filter_port_count == 0) return true;
  const PortTrafficRecord* r = entry->record_node->record;
  // Example with port_scale 0.1: a record total of 10000 bytes with 1500 on port 80, a top port,
  // gives 1500 > 1000, so the packet is dropped.
  return is_top_port(r, port, s.max_filter_port_count) &&
         static_cast<double>(r->port_bytes[port]) > static_cast<double>(r->total) * s.port_scale;
}

}  // namespace

// Allocates its own node; the other inserts link a node the caller owns. Each insert adds one to
// count_ and Unlink takes one off, so a move by Unlink then InsertAfter leaves the count
// unchanged.
IpStatsNode* IpStatsList::PushBack(PortTrafficRecord* record) {
  auto* node = new IpStatsNode;
  node->record = record;
  node->prev = tail_;
  if (tail_)
    tail_->next = node;
  else
    head_ = node;
  tail_ = node;
  ++count_;
  return node;
}

void IpStatsList::PushFront(IpStatsNode* node) {
  node->prev = nullptr;
  node->next = head_;
  if (head_)
    head_->prev = node;
  else
    tail_ = node;
  head_ = node;
  ++count_;
}

void IpStatsList::InsertAfter(IpStatsNode* after, IpStatsNode* node) {
  node->prev = after;
  node->next = after->next;
  if (after->next)
    after->next->prev = node;
  else
    tail_ = node;
  after->next = node;
  ++count_;
}

void IpStatsList::Unlink(IpStatsNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    head_ = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    tail_ = node->prev;
  // Both links are reset so the node can be linked again.
  node->prev = node->next = nullptr;
  --count_;
}

// The record came from calloc in new_record, hence free; the node came from new, hence delete.
void IpStatsList::Remove(IpStatsNode* node) {
  Unlink(node);
  free(node->record);
  delete node;
}

// The header is cleared first, so every early return leaves zeros and transport 0, which
// netfilter_accept_packet passes.
int parse_ethernet_header(const uint8_t* bytes, uint32_t length, NetFilterHeader* h) {
  *h = NetFilterHeader{};
  if (length < 14) return 0;
  uint32_t offset = 12;
  uint16_t type = be16(bytes + offset);
  // Skips up to two 802.1Q tags of four bytes each. With one tag the EtherType is read at offset
  // 16 and the payload starts at 18.
  for (int tags = 0; type == 0x8100; ++tags) {
    if (tags == 2 || offset + 6 > length) return 1;  // a third tag, or no room for one
    offset += 4;
    type = be16(bytes + offset);
  }
  offset += 2;
  const uint8_t* p = bytes + offset;
  uint32_t left = length - offset;
  if (type == 0x0800) {
    parse_ipv4(p, left, h);
  } else if (type == 0x8863 || type == 0x8864) {
    // The PPPoE EtherTypes carry a six-byte PPPoE header before the PPP data.
    if (left >= 6) parse_ppp(p + 6, left - 6, h);
  }
  return 1;
}

IpTrafficEntry* netfilter_find_ip(uint32_t address) {
  auto it = ip_table().find(key_of(address));
  return it == ip_table().end() ? nullptr : it->second;
}

// Counts every address in the table, with or without a port record.
uint32_t netfilter_known_ip_count() { return static_cast<uint32_t>(ip_table().size()); }

// The entry lives in a deque, so the table's pointer stays valid. Only while fewer than
// max_filter_ip_count records exist does the address get one. It is placed ahead of the first node
// with a smaller total, so equal totals go behind. Its port counters start empty, so this packet's
// port is not counted.
IpTrafficEntry* netfilter_add_ip(uint32_t address, uint32_t length) {
  g_entries.emplace_back();
  IpTrafficEntry* entry = &g_entries.back();
  entry->total = length;
  ip_table()[key_of(address)] = entry;
  if (g_ip_stats_list.count() >= g_netfilter_settings.max_filter_ip_count) return entry;
  PortTrafficRecord* record = new_record();
  // When calloc fails, the address is kept without a record.
  if (record == nullptr) return entry;
  record->total = entry->total;
  record->owner = entry;
  auto* node = new IpStatsNode;
  node->record = record;
  IpStatsNode* smaller = g_ip_stats_list.head();
  while (smaller && smaller->record->total >= record->total) smaller = smaller->next;
  // No smaller node means the record goes last. PushBack makes its own node, so the one made above
  // is deleted.
  if (smaller == nullptr) {
    delete node;
    node = g_ip_stats_list.PushBack(record);
  } else if (smaller->prev == nullptr) {
    g_ip_stats_list.PushFront(node);
  } else {
    g_ip_stats_list.InsertAfter(smaller->prev, node);
  }
  entry->record_node = node;
  return entry;
}

// Example: the tail record stands at 5000 bytes and this recordless address reaches 6000. The
// tail's record is taken from its owner, cleared, given to this entry and moved up by its new
// total.
void netfilter_count_port(IpTrafficEntry* entry, uint16_t port, uint32_t length) {
  entry->total += length;
  IpStatsNode* node = entry->record_node;
  if (node) {
    node->record->total = entry->total;
    move_toward_head(node);
  } else {
    IpStatsNode* tail = g_ip_stats_list.tail();
    // An empty list, or a tail at least as large, leaves the address without a record, and its
    // port is not counted.
    if (tail == nullptr || tail->record->total >= entry->total) return;
    PortTrafficRecord* r = tail->record;
    r->owner->record_node = nullptr;
    clear_record(r);
    r->total = entry->total;
    r->owner = entry;
    entry->record_node = tail;
    node = tail;
    move_toward_head(node);
  }
  PortTrafficRecord* r = node->record;
  // A port's first bytes list it in touched, so clear_record can zero it later.
  if (r->port_bytes[port] == 0) r->touched[r->touched_count++] = port;
  r->port_bytes[port] += length;
  const uint32_t slots = g_netfilter_settings.max_filter_port_count;
  // A port already in a slot stays. Otherwise it replaces the slot with the fewest bytes, but only
  // if it now has more. An empty slot holds 0 and is judged by port 0's counter.
  if (slots == 0 || is_top_port(r, port, slots)) return;
  uint32_t smallest = 0;
  for (uint32_t i = 1; i < slots; ++i)
    if (r->port_bytes[r->top_ports[i]] < r->port_bytes[r->top_ports[smallest]]) smallest = i;
  if (r->port_bytes[r->top_ports[smallest]] < r->port_bytes[port]) r->top_ports[smallest] = port;
}

// Every frame passes while the filter is disabled, every frame without TCP or UDP passes, and DNS
// in either direction passes while force_dns is on. The source side is decided first; when it
// drops, the destination address is not counted for this frame.
int netfilter_accept_packet(const uint8_t* bytes, uint32_t captured_length) {
  const NetFilterSettings& s = g_netfilter_settings;
  if (!s.enable) return 1;
  NetFilterHeader h;
  parse_ethernet_header(bytes, captured_length, &h);
  if (h.transport == 0) return 1;
  if (s.force_dns && (h.src_port == 53 || h.dst_port == 53)) return 1;
  if (decide_side(h.src_ip, h.src_port, captured_length)) return 0;
  if (decide_side(h.dst_ip, h.dst_port, captured_length)) return 0;
  return 1;
}

int netfilter_check(const uint8_t* bytes, uint32_t captured_length) {
  return netfilter_accept_packet(bytes, captured_length);
}

// Settings are not reset to defaults, so keys missing from the file keep their last value. The
// state is emptied before the file is read, so even a missing file leaves an empty table and list.
bool load_netdatafilter_config() {
  ip_table().clear();
  g_entries.clear();
  while (g_ip_stats_list.head()) g_ip_stats_list.Remove(g_ip_stats_list.head());
  NetFilterSettings& s = g_netfilter_settings;
  return read_config_file(parent_conf_path("netdatafilter.cfg"), false, [&s](const char* key, const char* value) {
    if (strcasecmp(key, "enable") == 0) {
      s.enable = strcasecmp(value, "true") == 0;
    } else if (strcasecmp(key, "MAXFILTERIPCOUNT") == 0) {
      // Cast to 16 bits, so a value over 65535 wraps.
      s.max_filter_ip_count = static_cast<uint16_t>(strtoul(value, nullptr, 10));
    } else if (strcasecmp(key, "MAXFILTERPORTCOUNT") == 0) {
      unsigned long v = strtoul(value, nullptr, 10);
      // Capped at kMaxTopPorts, the size of top_ports.
      s.max_filter_port_count = static_cast<uint16_t>(v > kMaxTopPorts ? kMaxTopPorts : v);
    } else if (strcasecmp(key, "STARTFILTERIPCOUNT") == 0) {
      s.start_filter_ip_count = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    } else if (strcasecmp(key, "PORTSCALE") == 0) {
      float v = strtof(value, nullptr);
      s.port_scale = v > 0.8f ? 0.8f : v;
    } else if (strcasecmp(key, "MAXSAVEIPCOUNT") == 0) {
      s.max_save_ip_count = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    } else if (strcasecmp(key, "FORCEDNS") == 0) {
      // Only switching it off is read; any other value leaves force_dns as it is.
      if (strcasecmp(value, "false") == 0) s.force_dns = false;
    }
  });
}

// The load's result is dropped; 0 is returned either way.
int reload_netdatafilter() {
  load_netdatafilter_config();
  return 0;
}
