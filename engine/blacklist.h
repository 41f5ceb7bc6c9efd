// IP and domain blacklists and the DNS checks.
#pragma once

#include <cstdint>

#include "engine/packet_record.h"

// High-speed road: the IP blacklist check of a light record (addresses and ports only).
void check_ip_blacklist_light(const PacketRecord* record, uint32_t time_sec);
// High-speed road: the checks of an already decoded DNS query name.
void check_dns_query_name(const PacketRecord* record, const char* name, uint32_t time_sec);
