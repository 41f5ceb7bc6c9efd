// The body of a live capture: opening the adapter, the capture filter, the capture loop, and the live
// handle with what it publishes for the other threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <pcap/pcap.h>

#include "engine/base/ptr_list.h"

// The live capture handle, null when no live capture is open. The capture thread opens it and uses it
// without a lock (it is the only thread that reads packets from it); every other thread touches it only
// while holding g_capture_handle_lock, and only the service thread closes it, after the capture thread has
// ended (close_live_capture). The GUI never needs it: it reads live_capture_info and
// live_capture_statistics instead.
extern pcap_t* g_capture_handle;
extern std::mutex g_capture_handle_lock;

// Kernel capture buffer asked for when the adapter is opened: enough to ride out a pause of the capture
// thread (a message box, a slow disk).
constexpr int kCaptureBufferBytes = 64 * 1024 * 1024;
constexpr int kCaptureReadTimeoutMs = 1000;

// The capture thread's body: opens the adapter, installs the filter built from the project's filter
// records, prepares the capture folder and feeds every packet to handle_captured_packet until
// request_capture_stop. Returns -1 when the adapter cannot be opened (posted with post_message, with
// libpcap's reason), else 0.
int run_capture(const char* device_name, int promiscuous);

// Clears an earlier stop request. The service thread calls it before it creates a capture thread, so that
// a stop queued at any later moment (even before the adapter is open) ends that capture.
void arm_capture();
// Asks the running capture to end: marks the stop (checked before the handle is published and between
// reads) and breaks the capture loop when the handle is open. Safe from any thread.
void request_capture_stop();
bool capture_stop_requested();
// Why the last capture ended by itself ("网卡[<device>]抓包中止: <libpcap's reason>"), empty when it did not;
// the text is handed out once. The service thread shows it after it has taken the capture down.
std::string take_capture_end_reason();
// After the capture thread has ended: closes the live handle if one is open and withdraws what it
// published. Called by the service thread's stop.
void close_live_capture();

// (address or port or ...) and (...): the expressions of each filter kind joined with " or " inside
// parentheses, the kinds 0..3 in order joined with " and "; empty without filter records.
std::string build_filter_expression(const PtrList* filters);

// What the live handle publishes for the other threads.
struct LiveCaptureInfo {
  bool open = false;
  int link_type = 0;  // DLT_ value of the adapter
  int snaplen = 0;
};
LiveCaptureInfo live_capture_info();
// Cheap test used per packet: is a live capture handle open?
bool live_capture_open();

struct LiveCaptureStatistics {
  uint32_t received = 0;
  uint32_t dropped = 0;
  uint32_t interface_dropped = 0;
};
// The newest pcap_stats figures that the capture thread published (refreshed at least once a second while
// the capture runs); all zero when no live capture is open.
LiveCaptureStatistics live_capture_statistics();

// Publishing (the capture thread, and tests that need a live capture's link type without an adapter).
void publish_live_capture(int link_type, int snaplen);
void withdraw_live_capture();
