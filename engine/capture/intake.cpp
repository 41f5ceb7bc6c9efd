#include "engine/capture/intake.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/analysis/analysis.h"
#include "engine/alerts/blacklist.h"
#include "engine/base/cache_hint.h"
#include "engine/capture/capture_file.h"
#include "engine/packet/classifier.h"
#include "engine/packet/dns_text.h"
#include "engine/config/engine_paths.h"
#include "engine/base/huge_pages.h"
#include "engine/base/lock_wait.h"
#include "engine/alerts/net_filter.h"
#include "engine/project/project.h"
#include "engine/alerts/trojan.h"
#include "platform/ini_file.h"

PacketRing g_packet_ring;
std::atomic<uint32_t> g_packet_count{0};
std::atomic<uint64_t> g_captured_bytes{0};
std::atomic<uint64_t> g_wire_bytes{0};
std::atomic<bool> g_filter_in_force{false};
IntakeCalls g_intake_calls = {save_packet,          netfilter_check,         check_ip_blacklist_light,
                              check_dns_query_name, check_trojan_signatures, analyze_packet};

namespace {

constexpr int32_t kMinRingCapacity = 1000;
constexpr int32_t kMaxRingCapacity = 1000000;
constexpr uint16_t kDnsPort = 53;
constexpr int kDnsNameBuffer = 10240;

// The counters have one writer at a time (the capture or the replay thread), so a plain load and store
// keeps them exact without a locked read-modify-write; readers on other threads see whole values.
template <typename T>
void bump(std::atomic<T>& counter, T amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// A packet counted without entering the ring (high-speed road, or not kept on the full road).
void count_outside_ring(uint32_t wire_length) {
  bump(g_packet_count, 1u);
  bump(g_captured_bytes, uint64_t(wire_length));
  bump(g_wire_bytes, uint64_t(wire_length));
}

bool ascii_iequals(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// Every field but the packet bytes: the bytes past stored_length are never read, so the record
// is zeroed without them (the hot path then touches about 1 KiB of the record instead of 3).
constexpr size_t kBeforeData = offsetof(PacketRecord, data);
constexpr size_t kAfterData = offsetof(PacketRecord, data) + sizeof(PacketRecord::data);

// The library's memset and memcpy use vector stores at these sizes; the inline string instructions that a
// compiler emits for a constant size start slowly on some processors. The empty asm keeps the size opaque.
inline size_t opaque(size_t n) {
  asm("" : "+r"(n));
  return n;
}

void clear_record_except_data(PacketRecord* r) {
  std::memset(r, 0, opaque(kBeforeData));
  std::memset(reinterpret_cast<char*>(r) + kAfterData, 0, opaque(sizeof(PacketRecord) - kAfterData));
}

constexpr size_t kSlotPrefetchBytes = 128;

// Asks for the next slot's lines for writing while the packet road goes on, so that the next insertion
// does not wait on them.
void prefetch_slot(const PacketRecord* slot, size_t stored_guess) {
  const char* p = reinterpret_cast<const char*>(slot);
  for (size_t at = 0; at < kBeforeData + stored_guess; at += 64) hint_write(p + at);
  for (size_t at = kAfterData; at < sizeof(PacketRecord); at += 64) hint_write(p + at);
}

// libpcap hands over the frames of one capture block (or of a file's buffer) back to back, each after a
// short header of its own; the next frame's first bytes are asked for while this one goes down the road.
// Only a hint: past the end of the block it reads nothing.
constexpr size_t kNextFramePrefetchBytes = 192;
void prefetch_next_frame(const uint8_t* bytes, uint32_t captured_length) {
  const char* end = reinterpret_cast<const char*>(bytes) + captured_length;
  for (size_t at = 0; at < kNextFramePrefetchBytes; at += 64) hint_read(end + at);
}

const char* last_level(const PacketRecord& r) {
  int depth = r.depth < kMaxLevels ? r.depth : kMaxLevels;
  return depth > 0 ? r.levels[depth - 1] : "";
}

void copy_leaf_name(PacketRecord* r) {
  const char* last = last_level(*r);
  size_t n = std::strlen(last);
  if (n >= sizeof r->leaf_name) {
    n = sizeof r->leaf_name - 1;
    while (n > 0 && (static_cast<unsigned char>(last[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(r->leaf_name, last, n);
  r->leaf_name[n] = '\0';
}

void high_speed_road(int method, const CaptureHeader& header, const uint8_t* bytes) {
  count_outside_ring(header.wire_length);
  PacketRecord record;
  clear_record_except_data(&record);  // stored_length 0: the light record holds no packet bytes
  classify_packet(bytes, header.captured_length, &record);
  if (record.transport == kTransportNone) return;
  if (method != kMethodFastIpOnly && record.transport == kTransportUdp && record.dst_port == kDnsPort) {
    // The DNS message lies where the classifier found the UDP payload, whatever tags, PPPoE or IP
    // options come before it.
    uint32_t offset = 0, length = 0;
    if (find_udp_payload(bytes, header.captured_length, &offset, &length)) {
      char name[kDnsNameBuffer];
      name[0] = '\0';  // dnsquery always writes a terminated text
      int message_length = length < 65535u ? int(length) : 65535;
      dnsquery(bytes + offset, message_length, 0, bytes + header.captured_length, name);
      if (name[0]) g_intake_calls.check_dns_query_name(&record, name, header.ts_sec);
    }
  }
  g_intake_calls.check_ip_blacklist_light(&record, header.ts_sec);
  if (g_project->save_packets) g_intake_calls.save_packet(&header, bytes);
}

bool unnamed_port_drop(const PacketRecord& r) {
  if (g_performance.force_drop_tcp_unknown_port && r.transport == kTransportTcp &&
      ascii_iequals(r.leaf_name, "TCP其他"))
    return true;
  return g_performance.force_drop_udp_unknown_port && r.transport == kTransportUdp &&
         ascii_iequals(r.leaf_name, "UDP其他");
}

void full_road(const CaptureHeader& header, const uint8_t* bytes) {
  bool kept = g_filter_in_force.load(std::memory_order_relaxed) ||
              g_intake_calls.netfilter_check(bytes, header.captured_length) != 0;
  if (!kept) {
    count_outside_ring(header.wire_length);
    if (g_performance.force_save_all) g_intake_calls.save_packet(&header, bytes);
    return;
  }
  if (g_project->save_packets) g_intake_calls.save_packet(&header, bytes);
  if (!g_project->realtime_analysis) return;

  PacketRecord record;
  clear_record_except_data(&record);
  record.ts_sec = header.ts_sec;
  record.ts_frac = header.ts_frac;
  record.captured_length = header.captured_length;
  record.wire_length = header.wire_length;
  // Clamped on the full 32-bit length: a 65537-byte frame keeps 2048 bytes.
  uint32_t stored = header.captured_length < uint32_t(kMaxStoredBytes) ? header.captured_length
                                                                       : uint32_t(kMaxStoredBytes);
  // The slot's lines for the bytes past those the last insertion asked for, while the record is built.
  const char* slot_bytes = reinterpret_cast<const char*>(g_packet_ring.next_slot.load(std::memory_order_relaxed));
  if (slot_bytes)
    for (size_t at = kBeforeData + kSlotPrefetchBytes; at < kBeforeData + stored; at += 64)
      hint_write(slot_bytes + at);
  record.stored_length = uint16_t(stored);
  std::memcpy(record.data, bytes, opaque(stored));
  // The walk reads the delivered bytes, which hold the whole captured length.
  if (!classify_packet(bytes, header.captured_length, &record)) return;
  copy_leaf_name(&record);
  if (unnamed_port_drop(record)) {
    if (g_performance.analyze_muma) g_intake_calls.check_trojan_signatures(&record);
    return;
  }
  complete_record(&record);
  const PacketRecord* slot = enter_ring_and_count(record);
  if (slot) g_intake_calls.analyze_packet(slot);
}

}  // namespace

void handle_captured_packet(uint8_t* /*user*/, const CaptureHeader* header, const uint8_t* bytes) {
  if (!header || !bytes || !g_project) return;
  prefetch_next_frame(bytes, header->captured_length);
  int method = g_project->analysis_method;
  if (is_high_speed_method(method)) {
    high_speed_road(method, *header, bytes);
  } else {
    full_road(*header, bytes);
  }
}

PacketRecord* insert_into_ring(const PacketRecord& record) {
  auto guard = lock_counting_wait(g_packet_ring.lock, g_packet_ring.waiting);
  PacketRing& ring = g_packet_ring;
  uint32_t number = g_packet_count.load(std::memory_order_relaxed) + 1;
  g_packet_count.store(number, std::memory_order_relaxed);
  if (!ring.slots || ring.capacity <= 0) return nullptr;
  PacketRecord* slot = &ring.slots[ring.write_position];
  ring.write_position += 1;
  if (ring.fill_count < ring.capacity) ring.fill_count += 1;
  if (ring.write_position >= ring.capacity) ring.write_position = 0;
  // The record up to its last packet byte, and everything after the packet bytes.
  size_t stored = record.stored_length < kMaxStoredBytes ? record.stored_length : size_t(kMaxStoredBytes);
  std::memcpy(slot, &record, opaque(kBeforeData + stored));
  std::memcpy(reinterpret_cast<char*>(slot) + kAfterData, reinterpret_cast<const char*>(&record) + kAfterData,
              opaque(sizeof record - kAfterData));
  slot->number = number;
  PacketRecord* next = &ring.slots[ring.write_position];
  ring.next_slot.store(next, std::memory_order_relaxed);
  prefetch_slot(next, kSlotPrefetchBytes);
  return slot;
}

PacketRecord* enter_ring_and_count(const PacketRecord& record) {
  PacketRecord* slot = insert_into_ring(record);
  bump(g_captured_bytes, uint64_t(record.captured_length));
  bump(g_wire_bytes, uint64_t(record.wire_length));
  return slot;
}

bool allocate_packet_ring(int32_t capacity) {
  if (capacity < kMinRingCapacity) capacity = kMinRingCapacity;
  if (capacity > kMaxRingCapacity) capacity = kMaxRingCapacity;
  // Made at once, so that the capture thread never waits on the system for a page of the ring.
  auto* slots = static_cast<PacketRecord*>(huge_alloc(size_t(capacity) * sizeof(PacketRecord), HugeFill::kNow));
  PacketRecord* old = nullptr;
  size_t old_size = 0;
  {
    std::lock_guard<std::mutex> guard(g_packet_ring.lock);
    old = g_packet_ring.slots;
    old_size = size_t(g_packet_ring.capacity) * sizeof(PacketRecord);
    g_packet_ring.slots = slots;
    g_packet_ring.next_slot.store(slots, std::memory_order_relaxed);
    g_packet_ring.capacity = capacity;
    g_packet_ring.write_position = 0;
    g_packet_ring.fill_count = 0;
  }
  huge_free(old, old_size);
  return slots != nullptr;
}

void free_packet_ring() {
  PacketRecord* old = nullptr;
  size_t old_size = 0;
  {
    std::lock_guard<std::mutex> guard(g_packet_ring.lock);
    old = g_packet_ring.slots;
    old_size = size_t(g_packet_ring.capacity) * sizeof(PacketRecord);
    g_packet_ring.slots = nullptr;
    g_packet_ring.next_slot.store(nullptr, std::memory_order_relaxed);
    g_packet_ring.write_position = 0;
    g_packet_ring.fill_count = 0;
  }
  huge_free(old, old_size);
}

void reset_packet_ring_and_counters() {
  std::lock_guard<std::mutex> guard(g_packet_ring.lock);
  g_packet_ring.write_position = 0;
  g_packet_ring.next_slot.store(g_packet_ring.slots, std::memory_order_relaxed);
  g_packet_ring.fill_count = 0;
  g_packet_count.store(0);
  g_captured_bytes.store(0);
  g_wire_bytes.store(0);
}

bool build_file_record(const uint8_t* data, const uint8_t* pseudo_header, const CaptureHeader& header,
                       int32_t encapsulation) {
  PacketRecord record;
  std::memset(&record, 0, sizeof record);
  record.ts_sec = header.ts_sec;
  record.ts_frac = header.ts_frac;
  record.captured_length = header.captured_length;
  record.wire_length = header.wire_length;
  record.encapsulation = encapsulation;
  if (pseudo_header) std::memcpy(record.pseudo_header, pseudo_header, kPseudoHeaderSize);
  // Clamped on the full 32-bit length: a 65537-byte frame keeps 2048 bytes.
  uint32_t stored = header.captured_length < uint32_t(kMaxStoredBytes) ? header.captured_length
                                                                       : uint32_t(kMaxStoredBytes);
  if (!data) return false;
  record.stored_length = uint16_t(stored);
  std::memcpy(record.data, data, stored);
  if (!classify_packet(data, header.captured_length, &record)) return false;
  complete_record(&record);
  const PacketRecord* slot = enter_ring_and_count(record);
  if (slot) g_intake_calls.analyze_packet(slot);
  return true;
}

void load_performance_settings() {
  struct Switch {
    const char* key;
    bool PerformanceSettings::*field;
    bool default_on;
  };
  static constexpr Switch kSwitches[] = {
      {"ForceSaveAllPacket", &PerformanceSettings::force_save_all, false},
      {"ForceDropTCPUnknowPortPacket", &PerformanceSettings::force_drop_tcp_unknown_port, false},
      {"ForceDropUDPUnknowPortPacket", &PerformanceSettings::force_drop_udp_unknown_port, false},
      {"AnalyzeDomain", &PerformanceSettings::analyze_domain, true},
      {"AnalyzeIP", &PerformanceSettings::analyze_ip, true},
      {"AnalyzeMac", &PerformanceSettings::analyze_mac, true},
      {"AnalyzeProtocol", &PerformanceSettings::analyze_protocol, true},
      {"AnalyzeMuma", &PerformanceSettings::analyze_muma, true},
  };
  PerformanceSettings settings;
  const std::filesystem::path file = conf_path("system.cfg");
  for (const Switch& s : kSwitches) {
    std::string value =
        platform::ini_read_string(file, "PERFORMANCE", s.key, s.default_on ? "true" : "false", 1024);
    if (!s.default_on && ascii_iequals(value.c_str(), "true")) settings.*s.field = true;
    if (s.default_on && ascii_iequals(value.c_str(), "false")) settings.*s.field = false;
  }
  g_performance = settings;
}
