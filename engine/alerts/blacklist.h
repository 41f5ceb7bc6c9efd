// IP and domain blacklists (the `addip` and `adddomain` lines of feature.cfg) and the DNS query checks.
#pragma once

#include <cstdint>

#include "engine/packet/packet_record.h"
#include "engine/base/work_thread.h"

// Held around every look-up in the two blacklists.
extern MutexLock g_blacklist_mutex;

// Clears g_ip_blacklist and g_domain_blacklist and fills them from feature.cfg. Domains are stored
// case-folded so that a query matches whatever its letter case. Run on the GUI thread while no capture or
// replay runs.
void load_blacklists();

// Full road (with the analysis engine's reset generation for the hits).
void check_ip_blacklist(const PacketRecord* record, uint64_t generation);
// The query checks of a UDP record to port 53: overlong name, domain blacklist (when the project's switch is
// on), dynamic domains. The name is read from the UDP payload where the classifier found it.
void check_dns_query(const PacketRecord* record, uint64_t generation);

// High-speed road: the IP blacklist check of a light record (addresses and ports only).
void check_ip_blacklist_light(const PacketRecord* record, uint32_t time_sec);
// High-speed road: the checks of an already decoded DNS query name.
void check_dns_query_name(const PacketRecord* record, const char* name, uint32_t time_sec);

// The UDP payload of a record's stored bytes: false unless the record is UDP and the classifier finds a
// UDP header inside the stored bytes.
bool record_udp_payload(const PacketRecord* record, const uint8_t** payload, uint32_t* length);

// Names of 68 characters or more are reported as a DNS attack; names are cut after 128 characters before
// the blacklist and pattern checks and before learning.
constexpr size_t kOverlongDnsName = 68;
constexpr size_t kDnsNameCut = 128;
