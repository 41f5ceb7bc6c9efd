/*
 * Builds classic pcap files one byte at a time, least significant byte first. write_pcap writes
 * the 24-byte file header, then a 16-byte record header and the captured bytes for each frame.
 * claim_record_length reads such a file back whole, walks the record headers to one record and
 * rewrites both of its length fields.
 */
#include "tests/support/pcap_writer.h"

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

namespace {

// Least significant byte first, so 0x01020304 goes out as 04 03 02 01 on any host.
void put32(std::ofstream& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}

void put16(std::ofstream& out, uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}

}  // namespace

bool write_pcap(const std::filesystem::path& file, const std::vector<PcapFrame>& frames, uint32_t link_type,
                uint32_t snaplen) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // The standard file header: magic, version 2.4, zero time zone and accuracy, snap length, link
  // type.
  put32(out, 0xA1B2C3D4);
  put16(out, 2);
  put16(out, 4);
  put32(out, 0);
  put32(out, 0);
  put32(out, snaplen);
  put32(out, link_type);
  for (const PcapFrame& f : frames) {
    put32(out, f.ts_sec);
    put32(out, f.ts_usec);
    put32(out, uint32_t(f.bytes.size()));
    // A zero wire_length means the frame was not cut, so the captured size stands in for it.
    put32(out, f.wire_length ? f.wire_length : uint32_t(f.bytes.size()));
    out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
  }
  out.close();
  return bool(out);
}

bool claim_record_length(const std::filesystem::path& file, size_t index, uint32_t length) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  size_t at = 24;
  // Steps over each earlier record by the captured length at offset 8. A first record of 60 bytes
  // at 24 puts the second at 100. An unreadable or short file stops the walk and gives false.
  for (size_t i = 0; i < index && at + 16 <= bytes.size(); ++i) at += 16 + get32(at + 8);
  if (at + 16 > bytes.size()) return false;
  const char claimed[4] = {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
  bytes.replace(at + 8, 4, claimed, 4);
  bytes.replace(at + 12, 4, claimed, 4);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace testsupport
