/*
 * Defines the trojan signature check; it returns without reading the record.
 */
#include "engine/trojan.h"

void check_trojan_signatures(const PacketRecord*) {}
