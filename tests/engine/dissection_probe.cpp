// Started by test_dissection to be killed: starts the dissection server first thing (as the window program
// does), prints the server's process id once the server has dissected a packet, then dissects a packet that
// never finishes. Argument: the server program.
#include <cstdio>
#include <vector>

#include <wiretap/wtap.h>

#include "engine/capture/dissection_server.h"

namespace {

// An Ethernet, IPv4 and UDP frame to the given port with four bytes of payload (checksums left zero).
std::vector<uint8_t> udp_frame(uint8_t port) {
  return {0x00, 0x11, 0x22, 0x33, 0x44, 0x66, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00,
          0x45, 0x00, 0x00, 32,   0x12, 0x34, 0x40, 0x00, 64,   17,   0,    0,    192,  168,
          1,    11,   10,   0,    0,    2,    0x9C, 0x40, 0x00, port, 0x00, 12,   0x00, 0x00,
          'p',  'r',  'o',  'b'};
}

bool dissect(uint8_t port) {
  const std::vector<uint8_t> frame = udp_frame(port);
  const CaptureHeader header{1600000000, 0, static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
  int count = 0;
  dissect_single_packet(frame.data(), static_cast<uint32_t>(frame.size()), nullptr, header, WTAP_ENCAP_ETHERNET,
                        &count);
  return count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  set_dissection_server_program(argv[1]);
  if (!start_dissection_server() || !dissect(53)) return 1;
  std::printf("%d\n", static_cast<int>(dissection_server_pid()));
  std::fflush(stdout);
  dissect(9);  // the port that never finishes: the test kills this process meanwhile
  return 3;
}
