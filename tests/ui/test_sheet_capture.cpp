// A project configured through the sheet (adapter and capture conditions chosen in its dialogs) captures on
// a veth pair in a namespace the test makes, with only the frames its conditions keep. Root only.
#include <wx/choice.h>
#include <wx/listctrl.h>

#include <chrono>

#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/capture/service_thread.h"
#include "tests/support/frames.h"
#include "tests/support/netns.h"
#include "tests/ui/sheet_fixture.h"
#include "ui/dialogs/filter_dialogs.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/widgets/ipv4_field.h"

using namespace std::chrono_literals;
using testsupport::NetnsVeth;

namespace {

std::vector<uint8_t> udp_frame(const std::string& dst_ip, uint16_t dst_port) {
  return testsupport::FrameBuilder()
      .ethernet(0x0800, "02:51:56:00:00:02", "02:51:56:00:00:01")
      .ipv4("10.201.0.2", dst_ip, 17)
      .udp(40000, dst_port)
      .text("quarvex")
      .pad_to(100)
      .build();
}

// Copies the ring's destinations oldest first while holding its lock.
std::vector<std::pair<std::string, uint16_t>> ring_records() {
  std::vector<std::pair<std::string, uint16_t>> seen;
  std::lock_guard<std::mutex> lock(g_packet_ring.lock);
  const PacketRing& ring = g_packet_ring;
  // Until the ring is full the oldest record sits in slot 0. After it has wrapped, write_position
  // points at the oldest. Example: capacity 1000 with 3 records reads slots 0, 1, 2.
  int32_t start = ring.fill_count < ring.capacity ? 0 : ring.write_position;
  for (int32_t i = 0; i < ring.fill_count; ++i) {
    const PacketRecord& r = ring.slots[(start + i) % ring.capacity];
    seen.emplace_back(r.dst_addr, r.dst_port);
  }
  return seen;
}

}  // namespace

// Flow: configure adapter and conditions through the sheet, start a capture on the chosen device,
// send three frames from the peer side, and check that only the frame matching both conditions
// reached the ring.
TEST_F(SheetTest, ConfiguredProjectCapturesOnAVethWithItsConditions) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "live capture needs root";
  testsupport::Watchdog watchdog(90s, "sheet capture");
  testsupport::ScopedInstallDir install(dir_);
  testsupport::MessageRecorder messages;
  NetnsVeth netns;
  if (!netns.ok()) GTEST_SKIP() << "a network namespace cannot be made here";
  // Everything after this runs inside the namespace until leave() at the end, so the adapter query
  // and the capture see the veth pair.
  ASSERT_TRUE(netns.enter());
  // The adapters of the namespace, as start-up lists them.
  std::memset(g_adapter_table.records, 0, sizeof g_adapter_table.records);
  g_adapter_table.count = 0;
  collect_adapters_from({{"lo", "lo", true}, {NetnsVeth::kCaptureSide, "capture side", false}});
  // A real address query lets the grid show the capture side's namespace address, 10.201.0.1.
  services_.interface_addresses = [](const char* device) { return query_interface_addresses(device); };
  // The project starts on lo, so the device check after OK proves the sheet stored the selection.
  std::strcpy(g_project->device, "lo");
  std::strcpy(g_project->number, "0000000000");

  const int answer = RunSheet(kPageAdapter, [&](BCGControlsPropSheet* sheet) {
    CNetCardPage* adapter = sheet->adapter_page();
    adapter->adapter_list()->SetSelection(1);
    adapter->FillGrid();
    // The namespace's own address of the capture side shows in the grid.
    bool address_row = false;
    for (int i = 0; i < adapter->grid()->GetItemCount(); ++i)
      if (adapter->grid()->GetItemText(i, 1) == wxS("10.201.0.1")) address_row = true;
    EXPECT_TRUE(address_row);
    sheet->SelectPage(kPageFilter);
    // Script entries must be queued before the Click that opens their dialog. The nested Add
    // answers the single-address dialog that Choose(destination, 1) opens from inside the address
    // dialog.
    script_.Add([&](wxDialog* d) {
      auto* dlg = dynamic_cast<CIPFilterDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      script_.Add([](wxDialog* d2) {
        auto* single = dynamic_cast<CIPSingleInputDlg*>(d2);
        ASSERT_NE(single, nullptr);
        single->field()->SetAddressText("10.201.0.50");
        EXPECT_TRUE(single->PressOk());
      });
      dlg->Choose(dlg->destination(), 1);
      dlg->direction()->SetSelection(1);
      EXPECT_TRUE(dlg->PressOk());
    });
    // Button 1052 opens the address condition dialog queued above; 1056 below opens the port
    // condition dialog.
    Click(sheet->filter_page(), 1052);
    script_.Add([&](wxDialog* d) {
      auto* dlg = dynamic_cast<CPortFilterDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      script_.Add([](wxDialog* d2) {
        auto* port = dynamic_cast<CPortInputDlg*>(d2);
        ASSERT_NE(port, nullptr);
        port->edit()->SetValue(wxS("5000"));
        EXPECT_TRUE(port->PressOk());
      });
      dlg->Choose(dlg->destination(), 1);
      EXPECT_TRUE(dlg->PressOk());
    });
    Click(sheet->filter_page(), 1056);
    EXPECT_TRUE(sheet->PressOk());
  });
  ASSERT_EQ(answer, wxID_OK);
  EXPECT_STREQ(g_project->device, NetnsVeth::kCaptureSide);

  // The ring holds 1000 records and is emptied together with the counters before capture starts.
  ASSERT_TRUE(allocate_packet_ring(1000));
  reset_packet_ring_and_counters();
  auto* service = new CServiceThread;
  ASSERT_TRUE(service->Create(true, false));
  // The promiscuous flag is passed to the command as the text "1" or "0".
  service->PostCommand(kCommandStartCapture, g_project->device, g_project->promiscuous ? "1" : "0");
  // Frames are sent only once the capture is open and the filter is in force; frames sent earlier
  // could arrive before capture or unfiltered.
  EXPECT_TRUE(testsupport::wait_until([] { return live_capture_open() && g_filter_in_force.load(); }, 10s));
  // Frame one has the wrong address, frame two the wrong port, and frame three matches both
  // conditions.
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide,
                                           {udp_frame("10.201.0.51", 5000), udp_frame("10.201.0.50", 5001),
                                            udp_frame("10.201.0.50", 5000)}));
  // Waiting for the first record gives the capture time to see the frames. The exact contents are
  // checked only after the capture has stopped.
  EXPECT_TRUE(testsupport::wait_until([] { return !ring_records().empty(); }, 10s));
  // Teardown order: stop the capture, shut the service down, join its thread, then delete it.
  EXPECT_TRUE(service->StopCaptureAndWait(5s));
  service->Shutdown();
  service->Join();
  delete service;
  EXPECT_EQ(ring_records(), (std::vector<std::pair<std::string, uint16_t>>{{"10.201.0.50", 5000}}));
  free_packet_ring();
  netns.leave();
  EXPECT_TRUE(messages.texts().empty());
}
