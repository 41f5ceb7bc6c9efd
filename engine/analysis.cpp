#include "engine/analysis.h"

void analyze_packet(const PacketRecord*) {}
