// Single-packet dissection through libwireshark: the spool thread that starts the library once per
// process, the ten-column set, and the flattening of one packet's protocol tree into detail items. The
// dissections themselves run in the dissection server (dissection_server.h).
#pragma once

#include <cstdint>

#include "engine/packet/packet_record.h"
#include "engine/base/work_thread.h"

// One line of a dissected tree; the items of one dissection are consecutive in g_detail_items.
struct PacketDetailItem {
  int16_t depth;    // 0 for the protocols, +1 per nesting level
  char abbrev[64];  // the field's filter name (ip.src), empty when it has none
  char text[256];   // the label as the library shows it
  // Offset and length of the field's bytes. Only meaningful when in_frame is set: an item whose bytes
  // lie in another data source (reassembled or decompressed data) or that has no bytes at all cannot be
  // shown as a range of the frame.
  int32_t start;
  int32_t length;
  bool in_frame;
};

constexpr int kMaxDetailItems = 511;
extern PacketDetailItem g_detail_items[kMaxDetailItems];

// The thread that owns the library's lifetime in this process: starts it, then idles until its run flag is
// cleared, then releases it (and ends the dissection server). While it idles it starts the dissection
// server again when a dissection finds it gone: it lives as long as the program, and the server dies with
// the thread that started it. It reads nothing else (in particular not the project record).
class CSpoolThread : public CWorkThread {
 protected:
  int Run() override;
};
extern CSpoolThread* g_spool_thread;  // never deleted: the library lives until the program ends

// Creates and starts g_spool_thread (once; later calls do nothing). Returns false when the thread could
// not be started.
bool start_spool_thread();

// Starts the library and the column set, once per process, on the calling thread. A second caller
// (or a caller while another thread is starting it) waits for the first. True when the library is ready.
bool init_dissection_engine();
// Ends the dissection server and releases the column set and the library. The library cannot be started
// again in this process: dissections afterwards yield no items (DissectionFault::kUnavailable).
void cleanup_dissection_engine();
// Waits until the library has been started (by the spool thread or anybody else). False when the start
// failed, the library was released, or nobody started it within timeout_ms.
bool wait_for_dissection_engine(int timeout_ms = 60000);

// Why a dissection yielded nothing.
enum class DissectionFault : uint8_t {
  kNone = 0,
  kUnavailable,  // the library is released, or the dissection server could not be started
  kCrashed,      // the process that dissected the packet died (a crash in a dissector)
  kTimedOut,     // no answer within the time limit
  kFailed,       // any other failure (a garbled answer, no bytes)
};
// The fault in the operator's words ("解析进程崩溃", "解析超时", ...); "" for kNone.
const char* dissection_fault_text(DissectionFault fault);

// Dissects one packet and returns g_detail_items with the number of items in *count (0 when nothing was
// dissected; *fault, when given, then says why). `available` is the number of bytes that `bytes` really
// holds; the captured length used is the smaller of it and header.captured_length; header.ts_frac counts
// nanoseconds (as a capture file's reader gives them).
// `pseudo_header` (kPseudoHeaderSize bytes, may be null) is the reader's pseudo-header;
// `encapsulation` a libwiretap encapsulation (WTAP_ENCAP_*). The dissection runs in the dissection server
// (engine/capture/dissection_server.h), which is started here when it does not run, and waits for it
// (call it from a worker thread where waiting matters). Dissections run one at a time, each in a child of
// the server that starts from the library as it was after its start: no dissection sees state of an
// earlier one, and neither this process nor the server keeps anything of it.
const PacketDetailItem* dissect_single_packet(const uint8_t* bytes, uint32_t available,
                                              const uint8_t* pseudo_header, const CaptureHeader& header,
                                              int32_t encapsulation, int* count,
                                              DissectionFault* fault = nullptr);

// A stored ring record: dissects the bytes it really holds (stored_length), with its own header fields and
// time precision (a live frame's fraction counts microseconds, that of a frame read from a file nanoseconds).
// A live frame (encapsulation 0) is dissected as Ethernet.
const PacketDetailItem* dissect_packet_record(const PacketRecord& record, int* count,
                                              DissectionFault* fault = nullptr);
