// Writes classic pcap files (microsecond time stamps, little-endian) from frames built in a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct PcapFrame {
  std::vector<uint8_t> bytes;  // the captured bytes
  uint32_t wire_length = 0;    // 0: the captured length
  uint32_t ts_sec = 1700000000;
  uint32_t ts_usec = 0;
};

constexpr uint32_t kLinkEthernet = 1;

// Returns false when the file cannot be written.
bool write_pcap(const std::filesystem::path& file, const std::vector<PcapFrame>& frames,
                uint32_t link_type = kLinkEthernet, uint32_t snaplen = 65535);

// Changes the pcap file written above so that the header of record `index` (from 0) claims `length`
// captured and wire bytes, as a damaged file would; the bytes that follow stay. False when the file has no
// such record.
bool claim_record_length(const std::filesystem::path& file, size_t index, uint32_t length);

}  // namespace testsupport
