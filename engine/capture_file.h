// Rolling capture files and the one-packet temporary capture file.
#pragma once

#include <cstdint>

#include "engine/packet_record.h"

// Appends one packet to the current capture file (opening a new one when needed).
void save_packet(const CaptureHeader* header, const uint8_t* bytes);
// Closes the current capture file; the next saved packet opens a new one.
void close_capture();
