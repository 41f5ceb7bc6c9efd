// libFuzzer target: the classifier, record completion and the UDP payload finder on arbitrary frames.
// Every read must stay inside the frame; every text must stay terminated inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/packet/classifier.h"

namespace {

void check_text(const char* field, size_t size) {
  if (!std::memchr(field, '\0', size)) std::abort();
}

// A few named ports so that both naming branches run.
bool init_port_names() {
  std::strcpy(g_tcp_port_names[80], "HTTP");
  std::strcpy(g_tcp_port_names[21], "FTP");
  std::strcpy(g_udp_port_names[53], "DOMAIN");
  std::strcpy(g_udp_port_names[65535], "LAST");
  index_port_names();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = init_port_names();
  (void)ready;
  // An exact-size copy: a read past the frame's end is caught by ASan.
  std::vector<uint8_t> frame(data, data + size);
  static PacketRecord record;
  std::memset(&record, 0, sizeof record);
  int rc = classify_packet(frame.data(), uint32_t(frame.size()), &record);
  if (rc != (size >= 14 ? 1 : 0)) std::abort();
  if (record.depth < 0 || record.depth > 6) std::abort();
  if (rc) complete_record(&record);
  check_text(record.protocol, sizeof record.protocol);
  check_text(record.leaf_name, sizeof record.leaf_name);
  check_text(record.path_key, sizeof record.path_key);
  check_text(record.src_addr, sizeof record.src_addr);
  check_text(record.dst_addr, sizeof record.dst_addr);
  check_text(record.src_mac, sizeof record.src_mac);
  check_text(record.dst_mac, sizeof record.dst_mac);
  for (int i = 0; i < record.depth; ++i) check_text(record.levels[i], sizeof record.levels[i]);

  uint32_t offset = 0, length = 0;
  if (find_udp_payload(frame.data(), uint32_t(frame.size()), &offset, &length)) {
    if (uint64_t(offset) + length > frame.size()) std::abort();
    // The payload the high-speed road hands on lies behind a UDP header the classifier read too.
    if (record.transport != kTransportUdp) std::abort();
  }
  return 0;
}
