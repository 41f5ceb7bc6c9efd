// The body of a live capture: the capture helper that opens the adapter, the capture filter, the capture
// loop, and what the live capture publishes for the other threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/base/ptr_list.h"

// The adapter is opened by the capture helper (quarvex-capture, the only program that holds the capture
// capabilities), which the capture thread starts for each run and whose frames it reads from a pipe. This
// process never holds a pcap_t of an adapter.
//
// The read time-out the helper opens the adapter with: a frame may wait that long in the kernel's buffer
// before the helper sees it.
constexpr int kCaptureReadTimeoutMs = 1000;

// The helper program: quarvex-capture beside this program's file unless set (tests, benchmarks).
std::filesystem::path capture_helper_path();
void set_capture_helper_path(const std::filesystem::path& path);
// The running helper's process id, -1 when none runs.
pid_t capture_helper_pid();

// The capture thread's body: starts the helper with the device, the capture length, the promiscuous flag,
// the read time-out and the filter built from the project's filter records; once the helper has opened the
// adapter, prepares the capture folder and feeds every frame it hands over to handle_captured_packet until
// request_capture_stop (the helper is told to stop; frames still in the pipe then are passed over).
// Returns -1 when the adapter cannot be opened (the helper's reason is posted with post_message), else 0.
// A warning of the adapter's activation is posted too; only the filter's two messages wait for the operator.
// At the end of a run in which the kernel dropped packets, the output pane is told how many.
int run_capture(const char* device_name, int promiscuous);

// Clears an earlier stop request. The service thread calls it before it creates a capture thread, so that
// a stop queued at any later moment (even before the adapter is open) ends that capture.
void arm_capture();
// Asks the running capture to end: marks the stop and wakes the capture loop, which tells the helper.
// Safe from any thread.
void request_capture_stop();
bool capture_stop_requested();
// True while a capture is preparing its adapter: from the start of run_capture until the helper has opened
// the adapter or the capture has ended. The helper compiles the filter first, which may take up to its
// bound (README).
bool live_capture_preparing();
// Why the last capture ended by itself ("网卡[<device>]抓包中止: <libpcap's reason>"), empty when it did not;
// the text is handed out once. The service thread shows it after it has taken the capture down.
std::string take_capture_end_reason();
// After the capture thread has ended: withdraws what it published. Called by the service thread's stop.
void close_live_capture();

// (address or port or ...) and (...): the expressions of each filter kind joined with " or " inside
// parentheses, the kinds 0..3 in order joined with " and "; empty without filter records.
std::string build_filter_expression(const PtrList* filters);

// What the capture thread publishes of the open adapter for the other threads.
struct LiveCaptureInfo {
  bool open = false;
  int link_type = 0;  // DLT_ value of the adapter
  int snaplen = 0;
};
LiveCaptureInfo live_capture_info();
// Cheap test used per packet: is a live capture open?
bool live_capture_open();

struct LiveCaptureStatistics {
  uint32_t received = 0;
  uint32_t dropped = 0;
  uint32_t interface_dropped = 0;
};
// The newest pcap_stats figures that the helper sent (every 200 ms while the capture runs); all zero when
// no live capture is open.
LiveCaptureStatistics live_capture_statistics();

// The text told in the output pane at the end of a run in which the kernel dropped packets.
std::string dropped_packets_notice(const char* device_name, const LiveCaptureStatistics& statistics);

// Publishing (the capture thread, and tests that need a live capture's link type without an adapter).
void publish_live_capture(int link_type, int snaplen);
void withdraw_live_capture();
