/*
 * Turns one listed packet record into what the output pane and the detail dialog show.
 * DissectRecord rebuilds the record through a temporary capture file, or dissects the stored
 * record directly, and copies the dissection items. DissectRecordHandlingEvents runs that on a
 * worker thread while the GUI thread keeps handling events. build_layer_rows and
 * show_packet_detail then turn the items into parent-linked rows for a PacketDetailSink.
 */
#include "ui/views/packet_detail.h"

#include <wx/app.h>
#include <wx/utils.h>
#include <wiretap/wtap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/capture/capture_file.h"
#include "engine/packet/classifier.h"

std::vector<LayerRow> build_layer_rows(const PacketDetailItem* items, int count) {
  constexpr int kMaxDepth = 64;
  std::vector<LayerRow> rows;
  // last_row[d] is the index of the latest row at depth d, or -1 when an item of depth d + 1 has
  // nothing to hang under.
  int last_row[kMaxDepth];
  std::fill(last_row, last_row + kMaxDepth, -1);
  int top = -1;
  for (int i = 0; i < count; ++i) {
    const PacketDetailItem& item = items[i];
    const int depth = item.depth;
    if (depth == 0) {
      ++top;
      // A new top-level row: rows of the previous one no longer take children.
      std::fill(last_row, last_row + kMaxDepth, -1);
    }
    // top is -1 before any depth-0 item and 0 for the first one, so both are dropped. For depths
    // 0,1,0,1,2 the first two items go, and the rest become row 0 (parent -1), row 1 (parent 0)
    // and row 2 (parent 1).
    if (top <= 0 || depth < 0 || depth >= kMaxDepth) {
      // Deeper followers of a dropped item find no parent row.
      if (depth >= 0 && depth < kMaxDepth) std::fill(last_row + depth, last_row + kMaxDepth, -1);
      continue;
    }
    int parent = -1;
    if (depth > 0) {
      parent = last_row[depth - 1];
      // A jump in depth, such as 3 right after 1, finds no parent row, so the item is skipped.
      if (parent < 0) continue;
    }
    rows.push_back({std::string(item.text, strnlen(item.text, sizeof item.text)), parent, i});
    last_row[depth] = static_cast<int>(rows.size()) - 1;
    // Clearing the deeper slots keeps a later deep item from hanging under a row of an earlier
    // branch.
    std::fill(last_row + depth + 1, last_row + kMaxDepth, -1);
  }
  return rows;
}

void DissectRecord(const PacketRecord& record, DissectedPacket* out) {
  PacketRecord& l = out->record;
  // Zeroed first, so the fields that neither path sets read as zero.
  memset(&l, 0, sizeof l);
  out->items.clear();
  const uint16_t held = std::min<uint16_t>(record.stored_length, kMaxStoredBytes);
  CaptureHeader header{record.ts_sec, record.ts_frac, held, record.wire_length};
  int count = 0;
  const PacketDetailItem* items = nullptr;
  if (TempCaptureReader* reader = write_temp_capture(&header, record.data)) {
    const CaptureHeader read = reader->header();
    l.ts_sec = read.ts_sec;
    l.ts_frac = read.ts_frac;
    l.captured_length = read.captured_length;
    l.wire_length = read.wire_length;
    l.encapsulation = reader->encapsulation();
    memcpy(l.pseudo_header, reader->pseudo_header(), std::min(sizeof l.pseudo_header, sizeof(union wtap_pseudo_header)));
    // Capped again, so the copy into l.data never passes kMaxStoredBytes, whatever the reader
    // reports.
    l.stored_length = static_cast<uint16_t>(std::min<uint32_t>(read.captured_length, kMaxStoredBytes));
    memcpy(l.data, reader->data(), l.stored_length);
    classify_packet(l.data, l.stored_length, &l);
    complete_record(&l);
    CaptureHeader dissect_header{l.ts_sec, l.ts_frac, l.stored_length, l.wire_length};
    items = dissect_single_packet(l.data, l.stored_length, l.pseudo_header, dissect_header, l.encapsulation, &count,
                                  &out->fault);
  } else {
    l = record;
    l.stored_length = held;
    items = dissect_packet_record(l, &count, &out->fault);  // a live frame's time counts microseconds
    if (l.encapsulation == 0) l.encapsulation = WTAP_ENCAP_ETHERNET;  // a live frame
  }
  // Both paths keep the input's number, which the failure text shows.
  l.number = record.number;
  if (items && count > 0) out->items.assign(items, items + count);
  remove_temp_capture();
}

namespace {
bool g_dissection_running = false;  // GUI thread only
}  // namespace

bool dissection_running() { return g_dissection_running; }

bool DissectRecordHandlingEvents(const PacketRecord& record, DissectedPacket* out) {
  // A call made from an event handled in the loop below returns here without touching out.
  if (g_dissection_running) return false;
  g_dissection_running = true;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  // The worker captures these locals by reference; the join below keeps them alive until it ends.
  std::thread worker([&] {
    DissectRecord(record, out);
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    finished.notify_one();
    // Wakes the GUI event loop so that a Yield in progress returns and the loop checks done again.
    wxWakeUpIdle();
  });
  {
    wxBusyCursor busy;
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock);
        // Waits at most 10 ms for done, then releases the lock to process events, so the GUI
        // answers about every 10 ms.
        if (finished.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; })) break;
      }
      if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(false);
      }
    }
  }
  worker.join();
  g_dissection_running = false;
  return true;
}

std::string dissection_failure_text(uint32_t number, DissectionFault fault) {
  return "第" + std::to_string(number) + "个网络包解析失败: " + dissection_fault_text(fault);
}

void show_packet_detail(const DissectedPacket& packet, PacketDetailSink* sink) {
  if (packet.record.stored_length != 0) sink->ShowPacketBytes(packet.record.data, packet.record.stored_length);
  if (packet.fault != DissectionFault::kNone) {
    // A failed dissection gives the layer pane a single top-level row with no item (-1).
    sink->ShowPacketLayers({{dissection_failure_text(packet.record.number, packet.fault), -1, -1}});
    return;
  }
  sink->ShowPacketLayers(build_layer_rows(packet.items.data(), static_cast<int>(packet.items.size())));
}
