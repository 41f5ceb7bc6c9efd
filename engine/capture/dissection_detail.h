// Shared by the files of the dissection (dissection.cpp, dissection_client.cpp, dissection_server.cpp);
// no other file uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/capture/dissection.h"

namespace dissection_detail {

// Starts the library, our own dissectors and `extra_dissectors` (may be null) first, the ten columns and
// the one session, in the calling process. `privileged`: the library reads nothing of the operator's.
bool start_library(bool privileged, void (*extra_dissectors)());
// The dissection itself (in the server's child): fills g_detail_items and returns their number.
// `microseconds`: header.ts_frac counts microseconds, else nanoseconds.
int dissect_here(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                 const CaptureHeader& header, bool microseconds, int32_t encapsulation);

// Writes all bytes to a socket (no SIGPIPE when the other end is gone); false when it could not.
bool send_all(int fd, const void* data, size_t size);

// The window side: one dissection by the server, which is started first when it does not run. Fills
// g_detail_items and *count; kNone when the server answered with items. One caller at a time.
DissectionFault dissect_in_server(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                                  const CaptureHeader& header, bool microseconds, int32_t encapsulation,
                                  int* count);

// The spool thread's part in (re)starting the server: it serves start requests between the two calls of
// serve_server_starts and waits for one for up to wait_ms at a time.
void serve_server_starts(bool serving);
void wait_for_server_start_request(int wait_ms);

}  // namespace dissection_detail
