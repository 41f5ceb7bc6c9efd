// The per-packet entry of the engine, the packet ring, the counters and the [PERFORMANCE] switches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/config/performance_settings.h"
#include "engine/packet/packet_record.h"

// libpcap's callback shape: user value (unused), header, bytes. The header is the engine's own.
void handle_captured_packet(uint8_t* user, const CaptureHeader* header, const uint8_t* bytes);

struct PacketRing {
  PacketRecord* slots = nullptr;
  int32_t capacity = 20000;
  int32_t write_position = 0;
  int32_t fill_count = 0;
  std::mutex lock;
  std::atomic<int> waiting{0};  // threads of the packet road waiting for the lock (lock_wait.h)
  // The slot the next record goes to, read without the lock by the packet road only to ask for its memory
  // early (a stale value costs nothing but the hint).
  std::atomic<PacketRecord*> next_slot{nullptr};
};
extern PacketRing g_packet_ring;

// Allocates (zeroed) slots for the given capacity, limited to 1000..1000000. Returns false when the
// allocation fails (the ring is then left without slots).
bool allocate_packet_ring(int32_t capacity);
void free_packet_ring();
// Empties the ring (write position and fill count 0) and clears the three counters.
void reset_packet_ring_and_counters();
// Copies the record into the next slot under the ring lock, numbers it (g_packet_count after its
// increment); returns the slot. Only the first stored_length bytes of `data` are copied: a slot's bytes
// past its stored_length are left as they were (readers use data[0..stored_length) only). Without slots (the ring not yet allocated) the packet is still counted and
// numbered, nothing is stored, and null is returned.
PacketRecord* insert_into_ring(const PacketRecord& record);
// Ring insertion plus the byte totals of a ring record (its captured and wire lengths); returns the slot.
PacketRecord* enter_ring_and_count(const PacketRecord& record);

extern std::atomic<uint32_t> g_packet_count;
extern std::atomic<uint64_t> g_captured_bytes;
extern std::atomic<uint64_t> g_wire_bytes;
extern std::atomic<bool> g_filter_in_force;

// What the intake calls in the rest of the engine (saving, net data filter, blacklist and DNS checks,
// trojan signatures, analysis). Each entry starts as the engine's own function; tests replace entries to
// observe the calls and restore them afterwards.
struct IntakeCalls {
  void (*save_packet)(const CaptureHeader* header, const uint8_t* bytes);
  int (*netfilter_check)(const uint8_t* bytes, uint32_t captured_length);
  void (*check_ip_blacklist_light)(const PacketRecord* record, uint32_t time_sec);
  void (*check_dns_query_name)(const PacketRecord* record, const char* name, uint32_t time_sec);
  void (*check_trojan_signatures)(const PacketRecord* record);
  void (*analyze_packet)(const PacketRecord* record);
};
extern IntakeCalls g_intake_calls;


// A packet read from a capture file under the full methods: builds the record from the file's packet
// header (header, encapsulation, pseudo-header of kPseudoHeaderSize bytes or null), classifies it, inserts
// it into the ring and hands it to the analysis. Returns false when the packet was dropped.
bool build_file_record(const uint8_t* data, const uint8_t* pseudo_header, const CaptureHeader& header,
                       int32_t encapsulation);

// Sets the switches to their defaults, then reads system.cfg [PERFORMANCE].
void load_performance_settings();
