// The default MAC and IP group trees of a new project, from the machine's own addresses and gateways.
#pragma once

#include <string>
#include <vector>

#include "engine/project/project.h"

// Appends one address node per IPv4 address of the machine (loopback excluded), in the order the system
// lists them, to parent; writes the host name (at most 255 bytes) into host_name (256 bytes). Returns 1
// when the address list cannot be taken (no nodes added), else 0.
int add_local_addresses(GroupNode* parent, char* host_name);
// Appends one address node per adapter gateway: the first IPv4 default gateway of each interface, in
// interface order. Returns 0, or the error of the routing query.
int add_gateway_addresses(GroupNode* parent);
// The first default gateway of each interface (in interface order), from the kernel's routing table.
// Returns 0 or an errno value.
int query_default_gateways(std::vector<std::string>* gateways);
