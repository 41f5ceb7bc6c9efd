/*
 * Defines both high-speed checks with empty bodies that do nothing.
 */
#include "engine/blacklist.h"

void check_ip_blacklist_light(const PacketRecord*, uint32_t) {}
void check_dns_query_name(const PacketRecord*, const char*, uint32_t) {}
