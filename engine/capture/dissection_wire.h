// The messages between the window program and the dissection server, on one stream socket (the server's
// descriptor 3). Both ends are built from the same sources, so the messages are the structures as they lie
// in memory; each starts with a magic number that the reader checks.
#pragma once

#include <cstdint>

#include "engine/capture/dissection.h"
#include "engine/packet/packet_record.h"

namespace dissection_wire {

constexpr int kServerSocket = 3;  // the socket's descriptor in the server
constexpr uint32_t kHelloMagic = 0x51564448;    // "QVDH": the server's first message, once the library started
constexpr uint32_t kRequestMagic = 0x51564452;  // "QVDR"
constexpr uint32_t kAnswerMagic = 0x51564441;   // "QVDA"
// The most bytes of one packet the server takes (libwiretap's largest snapshot length).
constexpr uint32_t kMaxPacketBytes = 262144;

struct Hello {
  uint32_t magic;
  uint32_t ready;  // 1 when the library started, 0 when its start failed
};

// Followed by `captured` bytes of the packet.
struct Request {
  uint32_t magic;
  uint32_t captured;  // bytes that follow (at most kMaxPacketBytes)
  CaptureHeader header;
  uint32_t microseconds;  // 1: header.ts_frac counts microseconds (a live frame), 0: nanoseconds
  int32_t encapsulation;
  uint32_t has_pseudo_header;
  uint8_t pseudo_header[kPseudoHeaderSize];
};

enum class Outcome : uint32_t { kDissected = 0, kCrashed = 1, kFailed = 2 };

// Followed by `count` PacketDetailItems.
struct Answer {
  uint32_t magic;
  Outcome outcome;
  int32_t signal;  // the signal that ended the dissecting child (kCrashed)
  int32_t count;   // 0..kMaxDetailItems
};

}  // namespace dissection_wire
