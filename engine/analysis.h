// The per-packet analysis of a ring record: statistics trees and alerts.
#pragma once

#include "engine/packet_record.h"

void analyze_packet(const PacketRecord* record);
