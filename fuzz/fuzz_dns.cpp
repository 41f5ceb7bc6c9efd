// libFuzzer target: the DNS text service on arbitrary messages. The service must never read outside
// [message, end), and its texts must be terminated and printable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/packet/dns_text.h"

namespace {

void check_printable(const char* text, size_t size) {
  const void* end = std::memchr(text, '\0', size);
  if (!end) std::abort();
  for (const char* p = text; p != end; ++p)
    if (*p < 0x21 || *p > 0x7E) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses how the length relates to the end pointer: equal, longer, shorter, negative.
  uint8_t mode = data[0];
  std::vector<uint8_t> message(data + 1, data + size);
  const uint8_t* start = message.data();
  const uint8_t* end = start + message.size();
  int length = int(message.size());
  switch (mode % 4) {
    case 1: length += 1000; break;
    case 2: length = length / 2; break;
    case 3: length = -length; break;
    default: break;
  }
  static char name[kDnsNameBufferSize];
  static char address[kDnsAddressBufferSize];
  std::memset(name, 'X', sizeof name);
  dnsquery(start, length, 0, end, name);
  check_printable(name, sizeof name);
  std::memset(name, 'X', sizeof name);
  std::memset(address, 'X', sizeof address);
  dnsresponse(start, length, 0, end, name, address);
  check_printable(name, sizeof name);
  check_printable(address, sizeof address);
  if (!name[0] && address[0]) std::abort();
  return 0;
}
