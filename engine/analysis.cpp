/*
 * Per-packet analysis and signature hooks that do nothing with the record.
 */
#include "engine/analysis.h"

void analyze_packet(const PacketRecord*) {}
#include "engine/trojan.h"

void check_trojan_signatures(const PacketRecord*) {}
