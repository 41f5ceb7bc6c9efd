#include "tests/support/pcap_writer.h"

#include <fstream>

namespace testsupport {

namespace {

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
    put32(out, f.wire_length ? f.wire_length : uint32_t(f.bytes.size()));
    out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
  }
  out.close();
  return bool(out);
}

}  // namespace testsupport
