// Trojan signatures matched against the stored bytes of a record.
#pragma once

#include "engine/packet_record.h"

void check_trojan_signatures(const PacketRecord* record);
