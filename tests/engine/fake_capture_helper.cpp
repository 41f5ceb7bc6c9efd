// A stand-in for the capture helper that speaks its protocol without an adapter: the adapter opens with a
// warning of its activation, then five frames to UDP ports 1 to 5 follow; at the stop (a byte on standard
// input, or its end) the statistics and the end, as the helper sends them. For the device "qvslow" it stays
// preparing the adapter (as the helper does while it compiles a long filter) and only ends at the stop.
//
//   fake_capture_helper <device> <capture length> <promiscuous> <read time-out> <parent pid>
#include <pcap/dlt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture_helper/capture_protocol.h"
#include "tests/support/frames.h"

namespace {

constexpr int kFrames = 5;

void write_all(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n <= 0) _exit(3);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void record(uint32_t type, const void* body, size_t length) {
  const CaptureRecordHead head = {type, static_cast<uint32_t>(length)};
  write_all(&head, sizeof head);
  if (length != 0) write_all(body, length);
}

void wait_for_the_stop() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != kHelperArgCount) return 2;
  if (std::string(argv[kHelperArgDevice]) == "qvslow") {
    wait_for_the_stop();
    record(kRecordEnd, nullptr, 0);
    return 0;
  }
  const CaptureOpened opened = {DLT_EN10MB, 65535, 0};
  record(kRecordOpened, &opened, sizeof opened);
  const std::string warning = std::string("网卡[") + argv[kHelperArgDevice] + "]: Warning - the stand-in warns";
  record(kRecordWarning, warning.data(), warning.size());
  for (int i = 1; i <= kFrames; ++i) {
    const std::vector<uint8_t> frame = testsupport::FrameBuilder()
                                           .ethernet(0x0800)
                                           .ipv4("10.201.0.2", "10.201.0.1", 17)
                                           .udp(40000, static_cast<uint16_t>(i))
                                           .pad_to(60)
                                           .build();
    const CapturePacketHead packet = {1700000000u + static_cast<uint32_t>(i), 0, static_cast<uint32_t>(frame.size()),
                                      static_cast<uint32_t>(frame.size())};
    std::vector<uint8_t> body(sizeof packet);
    std::memcpy(body.data(), &packet, sizeof packet);
    body.insert(body.end(), frame.begin(), frame.end());
    record(kRecordPacket, body.data(), body.size());
  }
  wait_for_the_stop();
  const CaptureStatistics statistics = {kFrames, 0, 0};
  record(kRecordStatistics, &statistics, sizeof statistics);
  record(kRecordEnd, nullptr, 0);
  return 0;
}
