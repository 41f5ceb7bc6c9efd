// Dissecting one packet of the list for display, and the layer rows the output pane and the detail
// dialog show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/capture/dissection.h"
#include "engine/packet/packet_record.h"

// One row of the layer tree: the item's label, the row it hangs under (-1: top level) and the index of
// its item in the dissection.
struct LayerRow {
  std::string text;
  int parent;
  int item;
};
// The layer-tree rule: the first top-level item (the summary of the whole frame) and its subtree are left
// out; an item of depth d hangs under the last row of depth d - 1 (dropped when there is none); depths of
// 64 and more are dropped.
std::vector<LayerRow> build_layer_rows(const PacketDetailItem* items, int count);

// What the output pane offers the packet list: its layer grid and its hex dump.
class PacketDetailSink {
 public:
  virtual ~PacketDetailSink() = default;
  // The layer grid loses its rows and the hex dump its data.
  virtual void ClearPacketDetail() = 0;
  virtual void ShowPacketBytes(const uint8_t* bytes, int count) = 0;
  virtual void ShowPacketLayers(const std::vector<LayerRow>& rows) = 0;
};

struct DissectedPacket {
  PacketRecord record;  // the rebuilt record (with the number of the one it was made from)
  std::vector<PacketDetailItem> items;
  DissectionFault fault = DissectionFault::kNone;  // why there are no items
};

// The layer pane's one row for a dissection that failed: "第N个网络包解析失败: " and the fault.
std::string dissection_failure_text(uint32_t number, DissectionFault fault);

// Writes the record as the one packet of the temporary capture file and dissects what the capture-file
// library reads back (reclassified); without a live capture (or when the file cannot be made) the stored
// record itself is dissected. The temporary file is removed in every case.
void DissectRecord(const PacketRecord& record, DissectedPacket* out);

// DissectRecord on a worker thread while this (the GUI) thread goes on handling events, with the busy
// cursor shown: starting the dissection library can take long, and a dissection takes a child process.
// Returns when the dissection is done. One at a time: a call made from an event handled meanwhile
// returns false at once and leaves `out` alone.
bool DissectRecordHandlingEvents(const PacketRecord& record, DissectedPacket* out);
// True while DissectRecordHandlingEvents runs.
bool dissection_running();

// Fills the sink from a dissection: bytes when there are any, then the layer rows (for a failed dissection,
// one row that says why).
void show_packet_detail(const DissectedPacket& packet, PacketDetailSink* sink);
