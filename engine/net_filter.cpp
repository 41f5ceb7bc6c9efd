/*
 * Always keeps the packet, returning 1 whatever its bytes or length.
 */
#include "engine/net_filter.h"

int netfilter_check(const uint8_t*, uint32_t) { return 1; }
