// A generated capture of mixed LAN traffic held in memory, for benchmarks (and tests that want volume):
// ARP, 802.1Q-tagged frames, IPv4 and IPv6, TCP (HTTP requests and data, HTTPS, unnamed ports, bare
// acknowledgements), UDP (DNS queries and answers, NTP, SSDP, unnamed ports), ICMP and PPPoE sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/packet/packet_record.h"

namespace testsupport {

struct LanCapture {
  std::vector<uint8_t> bytes;  // every frame's captured bytes, back to back
  std::vector<uint32_t> offsets;
  std::vector<CaptureHeader> headers;

  size_t size() const { return headers.size(); }
  const uint8_t* frame(size_t i) const { return bytes.data() + offsets[i]; }
};

// The same seed gives the same capture.
LanCapture generate_lan_capture(size_t frame_count, uint32_t seed = 1);

}  // namespace testsupport
