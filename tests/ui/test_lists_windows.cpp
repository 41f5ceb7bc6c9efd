// The eight list windows on the test display with the real engine replaying fixture captures: statistics
// rows of a selected node, the packet list with its dissection into the output pane and the detail dialog,
// and the alert lists filled from configuration files that match the captures.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/sizer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/alerts/blacklist.h"
#include "engine/capture/dissection.h"
#include "engine/capture/dissection_server.h"
#include "engine/alerts/dyndomain.h"
#include "engine/config/engine_paths.h"
#include "engine/config/text_helpers.h"
#include "engine/base/ui_hooks.h"
#include "engine/capture/intake.h"
#include "engine/capture/replay.h"
#include "engine/alerts/trojan.h"
#include "hexdump/dump_ctrl.h"
#include "tests/gui/gui_test.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/packet_detail_dialog.h"
#include "ui/grids/tree_grid.h"
#include "ui/grids/virtual_tree_grid.h"
#include "ui/grids/virtual_grid.h"
#include "ui/list_windows.h"
#include "ui/views/list_views.h"
#include "ui/views/list_window.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = QUARVEX_FIXTURE_PCAPS;

void start_dissection() {
  (void)testsupport::wireshark_config_root();
  ASSERT_TRUE(start_spool_thread());
  ASSERT_TRUE(wait_for_dissection_engine());
}

// The output pane as the packet list sees it: a layer grid and a hex dump.
class FakeOutputPane : public PacketDetailSink {
 public:
  explicit FakeOutputPane(wxWindow* parent) {
    layers = new TreeGrid(parent, wxID_ANY, {{"", 1024}, {"", 0}}, wxDV_NO_HEADER);
    dump = new CDumpCtrl(parent, wxID_ANY);
  }
  void ClearPacketDetail() override {
    ++clears;
    layers->ClearRows();
    dump->SetData(0, nullptr);
    bytes = 0;
  }
  void ShowPacketBytes(const uint8_t* data, int count) override {
    dump->SetData(count, data);
    bytes = count;
  }
  void ShowPacketLayers(const std::vector<LayerRow>& rows) override {
    std::vector<std::unique_ptr<TreeGridRow>> top;
    std::vector<TreeGridRow*> made;
    for (const LayerRow& l : rows) {
      auto r = std::make_unique<TreeGridRow>();
      r->cells = {l.text, ""};
      TreeGridRow* raw = r.get();
      if (l.parent < 0)
        top.push_back(std::move(r));
      else
        made[l.parent]->AddChild(std::move(r));
      made.push_back(raw);
    }
    layers->SetRows(std::move(top));
  }
  std::vector<std::string> TopTexts() const {
    std::vector<std::string> texts;
    for (const auto& r : layers->rows()) texts.push_back(r->cells[0]);
    return texts;
  }
  TreeGrid* layers;
  CDumpCtrl* dump;
  int clears = 0;
  int bytes = 0;
};

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The rows of a statistics list directly below a row (-1: the top rows).
std::vector<size_t> children_of(const StatList& list, int row) {
  std::vector<size_t> rows;
  const int depth = row < 0 ? 0 : list.at(static_cast<size_t>(row)).depth + 1;
  for (size_t r = static_cast<size_t>(row + 1); r < list.size() && list.at(r).depth >= depth; ++r)
    if (list.at(r).depth == depth) rows.push_back(r);
  return rows;
}

std::vector<std::string> names_of(const StatList& list, const std::vector<size_t>& rows) {
  std::vector<std::string> names;
  for (size_t r : rows) names.push_back(std::string(list.name(r)));
  return names;
}

std::vector<std::string> top_names(const StatList& list) { return names_of(list, children_of(list, -1)); }

// What the system clipboard holds as text (the list windows copy there as the program does).
std::string clipboard_text() {
  std::string text;
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
    wxTheClipboard->Close();
  }
  return text;
}

void clear_clipboard() {
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject("-"));
    wxTheClipboard->Close();
  }
}

class ListWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Reading capture files waits for the dissection library's start when it is linked in.
    start_dissection();
    gui_test::ClearMessageBoxes();
    ASSERT_TRUE(allocate_packet_ring(1000));
    reset_packet_ring_and_counters();
    for (HitListModel* m : {&black_hits(), &dyn_hits(), &muma_hits()}) m->Restart();
    set_ui_hooks(&hooks_);
    frame_ = gui_test::MakeFrame(wxSize(1000, 700));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    book_ = new wxAuiNotebook(frame_, wxID_ANY);
    sizer->Add(book_, 3, wxEXPAND);
    output_ = std::make_unique<FakeOutputPane>(frame_);
    sizer->Add(output_->layers, 1, wxEXPAND);
    sizer->Add(output_->dump, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    for (int n = 0; n < kListWindowCount; ++n)
      book_->AddPage(new ListWindow(book_, n), wxString::FromUTF8(kListWindows[n].title), n == 0);
    frame_->Layout();
    g_list_services = ListServices{};
    g_list_services.output = output_.get();
    g_list_services.find_node = [this](TreeKind tree, const std::string& text) {
      finds.push_back((tree == TreeKind::kIp ? "ip " : "mac ") + text);
      return tree == TreeKind::kMac;
    };
    clear_clipboard();
    g_list_services.show_not_cached = [this](const std::string& text) { finds.push_back("not cached " + text); };
    gui_test::Pump(200);
  }
  void TearDown() override {
    g_list_services = ListServices{};
    gui_test::DestroyAndWait(frame_);
    set_ui_hooks(nullptr);
    free_packet_ring();
    for (HitListModel* m : {&black_hits(), &dyn_hits(), &muma_hits()}) m->Restart();
  }

  void Replay(const char* name) {
    ASSERT_GT(replay_file_full((kFixtures / name).c_str(), [] { return true; }), 0) << name;
  }
  AnalysisNode* IpNode(const char* text) {
    std::lock_guard<std::mutex> guard(analysis_lock());
    return h_.ip_node(text);
  }
  ListWindow* Window(int n) { return static_cast<ListWindow*>(book_->GetPage(n)); }

  testsupport::AnalysisHarness h_;
  ListHitHooks hooks_;
  wxFrame* frame_ = nullptr;
  wxAuiNotebook* book_ = nullptr;
  std::unique_ptr<FakeOutputPane> output_;
  std::vector<std::string> finds;
};

TEST_F(ListWindowsTest, StatisticsWindowsShowTheSelectedNode) {
  Replay("dns_udp.pcap");
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  ASSERT_NE(ethernet, nullptr);
  refresh_list_view(VIEW_OVERVIEW, ethernet);
  const StatList& overview = g_overview_view->list();
  ASSERT_EQ(top_names(overview), std::vector<std::string>{"全部统计"});
  VirtualTreeGrid* grid = g_overview_view->grid();
  EXPECT_EQ(grid->GetCellValue(0, 1), "2");
  ASSERT_EQ(children_of(overview, 0).size(), 1u);
  const size_t node = children_of(overview, 0)[0];
  EXPECT_EQ(overview.name(node), "Ethernet");
  EXPECT_EQ(overview.at(node).icon, kIconSelected);
  ASSERT_EQ(children_of(overview, static_cast<int>(node)).size(), 1u);
  const size_t heading = children_of(overview, static_cast<int>(node))[0];
  EXPECT_EQ(overview.name(heading), "网络包大小分布");
  EXPECT_EQ(grid->item_colour(static_cast<int>(heading)), wxColour(0xC8, 0xC8, 0xC8));
  EXPECT_EQ(grid->GetCellValue(grid->RowOf(static_cast<int>(heading)), 1), "");
  EXPECT_EQ(children_of(overview, static_cast<int>(heading)).size(), 7u);
  EXPECT_EQ(grid->GetNumberRows(), 10);  // every row shown: sub-rows start expanded

  // The traffic list: the IPv4 addresses of the capture (tshark: 192.168.1.11 and 209.87.249.18).
  refresh_list_view(VIEW_TRAFFIC, nullptr);
  std::vector<std::string> traffic = top_names(g_net_view->list());
  std::sort(traffic.begin(), traffic.end());
  EXPECT_EQ(traffic, (std::vector<std::string>{"192.168.1.11", "209.87.249.18"}));
  EXPECT_EQ(g_net_view->list().size(), 2u);  // flat

  // The endpoints of one address: MAC rows with the address behind them.
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  refresh_list_view(VIEW_ENDPOINTS, client);
  const StatList& endpoints = g_mac_view->list();
  ASSERT_FALSE(endpoints.empty());
  EXPECT_EQ(endpoints.at(0).icon, kIconMac);
  const std::string mac(endpoints.name(0));
  EXPECT_EQ(g_mac_view->MenuFor(mac)[0].second, "查找MAC地址: " + mac);
  EXPECT_EQ(g_mac_view->MenuFor("192.168.1.11")[2].second, "复制IP: 192.168.1.11");
  g_mac_view->OnMenuChoice(1002, mac);
  EXPECT_EQ(finds.back(), "mac " + mac);
  g_mac_view->OnMenuChoice(2001, "192.168.1.11");
  EXPECT_EQ(clipboard_text(), "192.168.1.11");

  refresh_list_view(VIEW_PROTOCOLS, client);
  const StatList& protocols = g_protocol_view->list();
  ASSERT_FALSE(protocols.empty());
  EXPECT_EQ(protocols.name(0), "Ethernet");
  EXPECT_EQ(g_protocol_view->grid()->GetCellValue(0, 1), "2");
  const size_t protocol_rows = protocols.size();

  // No selected node: the rows stay.
  refresh_list_view(VIEW_PROTOCOLS, nullptr);
  EXPECT_EQ(g_protocol_view->list().size(), protocol_rows);
}

// A refresh keeps the rows the user chose by their names: the selected row and a collapsed row stay so in
// the rebuilt list of the same node.
TEST_F(ListWindowsTest, ARefreshKeepsTheSelectedAndTheCollapsedRows) {
  Replay("dns_udp.pcap");
  Replay("print-flags.pcap");
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  ASSERT_NE(ethernet, nullptr);
  book_->SetSelection(1);
  gui_test::Pump(100);
  refresh_list_view(VIEW_ENDPOINTS, ethernet);
  const StatList& list = g_mac_view->list();
  VirtualTreeGrid* grid = g_mac_view->grid();
  // Two MAC rows with an address behind each: the first collapsed, an address of the second selected.
  std::vector<size_t> macs;
  for (size_t r : children_of(list, -1))
    if (list.has_children(r)) macs.push_back(r);
  ASSERT_GE(macs.size(), 2u);
  const std::string collapsed(list.name(macs[0]));
  const size_t address = children_of(list, static_cast<int>(macs[1]))[0];
  const std::string selected = std::string(list.name(macs[1])) + "/" + std::string(list.name(address));
  ASSERT_TRUE(grid->Collapse(static_cast<int>(macs[0])));
  grid->SelectOneRow(grid->RowOf(static_cast<int>(address)));
  const int shown = grid->GetNumberRows();
  refresh_list_view(VIEW_ENDPOINTS, ethernet);
  ASSERT_FALSE(g_mac_view->building());
  EXPECT_EQ(grid->GetNumberRows(), shown);
  const int item = grid->SelectedItem();
  ASSERT_GE(item, 0);
  const int parent = grid->shape().parent(item);
  ASSERT_GE(parent, 0);
  EXPECT_EQ(std::string(list.name(static_cast<size_t>(parent))) + "/" +
                std::string(list.name(static_cast<size_t>(item))),
            selected);
  bool still_collapsed = false;
  for (size_t r : children_of(list, -1))
    if (list.name(r) == collapsed) still_collapsed = list.has_children(r) && !grid->IsExpanded(static_cast<int>(r));
  EXPECT_TRUE(still_collapsed);
  // The rows of another node start with nothing chosen, and so do the first node's after them.
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  for (AnalysisNode* node : {client, ethernet}) {
    refresh_list_view(VIEW_ENDPOINTS, node);
    EXPECT_EQ(grid->SelectedRows(), std::vector<int>{});
    EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(list.size()));  // every row shown
  }
}

// A large list is built over several turns of the event loop, shown when complete; a refresh meanwhile
// lets the build finish, and a reset of the analysis meanwhile drops it (the rows shown stay).
TEST_F(ListWindowsTest, ALargeListIsBuiltInTurnsAndAResetDropsIt) {
  Replay("dns_udp.pcap");
  Replay("print-flags.pcap");
  Replay("kday4.pcap");
  refresh_list_view(VIEW_TRAFFIC, nullptr);  // in one turn
  ASSERT_FALSE(g_net_view->building());
  std::vector<std::string> whole = top_names(g_net_view->list());
  ASSERT_GE(whole.size(), 3u);
  g_net_view->ShowRows({});
  g_net_view->build_step = 1;
  refresh_list_view(VIEW_TRAFFIC, nullptr);
  EXPECT_TRUE(g_net_view->building());
  EXPECT_TRUE(g_net_view->list().empty());  // nothing shown before the build is complete
  refresh_list_view(VIEW_TRAFFIC, nullptr);  // as the auto-refresh would: the build goes on
  EXPECT_TRUE(gui_test::PumpUntil([] { return !g_net_view->building(); }));
  EXPECT_EQ(top_names(g_net_view->list()), whole);

  g_net_view->ShowRows({});
  refresh_list_view(VIEW_TRAFFIC, nullptr);
  ASSERT_TRUE(g_net_view->building());
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    advance_analysis_generation();  // what a reset does first
  }
  EXPECT_TRUE(gui_test::PumpUntil([] { return !g_net_view->building(); }));
  EXPECT_TRUE(g_net_view->list().empty());
  g_net_view->build_step = StatListView::kBuildStep;
}

// A right press on a row selects it and offers the menu of its name; below the last row nothing is
// selected and no menu is shown.
TEST_F(ListWindowsTest, ARightClickSelectsItsRowAndOffersItsMenu) {
  Replay("dns_udp.pcap");
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  book_->SetSelection(1);
  gui_test::Pump(200);
  refresh_list_view(VIEW_ENDPOINTS, client);
  VirtualTreeGrid* grid = g_mac_view->grid();
  const StatList& list = g_mac_view->list();
  ASSERT_GE(list.size(), 2u);
  std::vector<std::string> menus;
  g_mac_view->show_menu = [&](const MenuEntries& entries, const wxPoint&) {
    menus.push_back(entries.front().second + " | selected " +
                    std::string(list.name(static_cast<size_t>(grid->SelectedItem()))));
    return 0;
  };
  auto press = [&](wxPoint point) {
    wxUIActionSimulator sim;
    sim.MouseMove(grid->GetGridWindow()->ClientToScreen(point));
    gui_test::Pump(100);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    gui_test::Pump(300);
  };
  const int row = grid->RowOf(1);
  const wxRect cell = grid->CellToRect(row, 1);
  press(grid->CalcScrolledPosition(cell.GetPosition()) + wxPoint(cell.width / 2, cell.height / 2));
  ASSERT_TRUE(gui_test::PumpUntil([&] { return menus.size() == 1; }));
  const std::string name(list.name(1));
  EXPECT_EQ(menus[0], (is_ipv4_text(name.c_str()) ? "查找IP: " : "查找MAC地址: ") + name + " | selected " + name);
  EXPECT_EQ(grid->SelectedRows(), std::vector<int>{row});
  press(wxPoint(20, grid->GetGridWindow()->GetClientSize().y - 5));
  EXPECT_EQ(menus.size(), 1u);
  EXPECT_EQ(grid->SelectedRows(), std::vector<int>{row});
  g_mac_view->show_menu = nullptr;
}

TEST_F(ListWindowsTest, SelectingAPacketFillsTheLayerGridAndTheDump) {
  start_dissection();
  Replay("dns_udp.pcap");
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  book_->SetSelection(3);
  gui_test::Pump(100);
  refresh_list_view(VIEW_PACKETS, client);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_EQ(grid->row_count(), 2);  // as source and as destination
  EXPECT_EQ(book_->GetPageText(3), wxString::FromUTF8("数据包 (2/2)"));
  EXPECT_EQ(grid->GetCellValue(0, 0), "1");
  EXPECT_EQ(grid->GetCellValue(0, 2).utf8_string(), "192.168.1.11:" + g_frame_view->model().CellText(0, 2).substr(13));
  EXPECT_TRUE(starts_with(grid->GetCellValue(1, 2).utf8_string(), "209.87.249.18:"));

  grid->SelectOneRow(1);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return output_->layers->row_count() > 0; }));
  EXPECT_EQ(output_->bytes, g_frame_view->model().at(1).stored_length);
  EXPECT_EQ(output_->dump->model().item_count(), output_->bytes);
  std::vector<std::string> tops = output_->TopTexts();
  ASSERT_EQ(tops.size(), 4u);
  EXPECT_TRUE(starts_with(tops[0], "Ethernet II"));
  EXPECT_TRUE(starts_with(tops[1], "Internet Protocol Version 4"));
  EXPECT_TRUE(starts_with(tops[2], "User Datagram Protocol"));
  EXPECT_TRUE(starts_with(tops[3], "Domain Name System"));

  // A refresh empties the output pane and the selection.
  int clears = output_->clears;
  refresh_list_view(VIEW_PACKETS, client);
  EXPECT_GT(output_->clears, clears);
  EXPECT_EQ(output_->layers->row_count(), 0u);
}

// A dissection server that cannot start: the layer pane says so for the selected packet, and the next
// selection after the server is back shows layers again.
TEST_F(ListWindowsTest, AFailedDissectionIsToldInTheLayerPane) {
  start_dissection();
  Replay("dns_udp.pcap");
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  refresh_list_view(VIEW_PACKETS, client);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_EQ(grid->row_count(), 2);
  stop_dissection_server();
  set_dissection_server_program((fs::temp_directory_path() / "quarvex-no-such-server").string());
  grid->SelectOneRow(1);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return output_->layers->row_count() > 0; }));
  EXPECT_EQ(output_->TopTexts(),
            std::vector<std::string>{"第" + grid->GetCellValue(1, 0).utf8_string() + "个网络包解析失败: 解析进程无法启动"});
  EXPECT_EQ(output_->bytes, g_frame_view->model().at(1).stored_length);

  set_dissection_server_program("");  // beside the program again
  grid->SelectOneRow(0);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return output_->TopTexts().size() == 4u; }));
  EXPECT_TRUE(starts_with(output_->TopTexts()[0], "Ethernet II"));
}

TEST_F(ListWindowsTest, DoubleClickOpensTheDetailDialogAndAFieldSelectsItsBytes) {
  start_dissection();
  Replay("dns_udp.pcap");
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  refresh_list_view(VIEW_PACKETS, client);
  bool shown = false;
  g_frame_view->show_detail_dialog = [&](wxDialog* dialog) {
    shown = true;
    auto* dlg = static_cast<CNetPacketViewDlg*>(dialog);
    EXPECT_EQ(dlg->GetTitle().utf8_string(), "网络包查看工具");
    dlg->Show();
    gui_test::Pump(100);
    TreeGrid* fields = dlg->field_grid();
    TreeGridRow* ip = nullptr;
    for (const auto& r : fields->rows())
      if (starts_with(r->cells[0], "Internet Protocol Version 4")) ip = r.get();
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(dlg->dump()->model().item_count(), g_frame_view->model().at(0).stored_length);
    fields->SelectRow(ip);
    dlg->OnFieldSelected(ip);
    EXPECT_TRUE(dlg->dump()->model().has_highlight());
    EXPECT_EQ(dlg->dump()->model().selection_start(), 14);
    EXPECT_EQ(dlg->dump()->model().selection_end(), 33);
    EXPECT_EQ(dlg->MenuFor(ip)[0].second, "复制所选信息");
    dlg->OnMenuChoice(2001, ip);
    EXPECT_EQ(clipboard_text(), ip->cells[0]);
    dlg->Hide();
  };
  g_frame_view->OnPacketDoubleClicked(0);
  EXPECT_TRUE(shown);
}

TEST_F(ListWindowsTest, AFieldInAnotherDataSourceSelectsNothing) {
  PacketRecord record{};
  record.stored_length = 40;
  std::vector<PacketDetailItem> items(3);
  items[1].depth = 0;
  items[1].start = 14;
  items[1].length = 20;
  items[1].in_frame = true;
  std::snprintf(items[1].text, sizeof items[1].text, "in frame");
  items[2].depth = 0;
  items[2].start = 0;
  items[2].length = 8;
  items[2].in_frame = false;
  std::snprintf(items[2].text, sizeof items[2].text, "reassembled");
  CNetPacketViewDlg dlg(frame_);
  dlg.SetPacket(&record, items.data(), 3);
  dlg.Build();
  ASSERT_EQ(dlg.field_grid()->rows().size(), 2u);
  dlg.OnFieldSelected(dlg.field_grid()->rows()[0].get());
  EXPECT_TRUE(dlg.dump()->model().has_highlight());
  dlg.OnFieldSelected(dlg.field_grid()->rows()[1].get());
  EXPECT_FALSE(dlg.dump()->model().has_highlight());
}

TEST_F(ListWindowsTest, PacketListMenuNarrowingAndSorting) {
  Replay("print-flags.pcap");  // ten TCP packets between 127.0.0.1:55920 and 127.0.0.1:80
  AnalysisNode* local = IpNode("127.0.0.1");
  ASSERT_NE(local, nullptr);
  refresh_list_view(VIEW_PACKETS, local);
  ASSERT_EQ(g_frame_view->model().size(), 10u);
  CFrameView::MenuTexts texts;
  ASSERT_TRUE(g_frame_view->MenuTextsFor(0, &texts));
  EXPECT_FALSE(g_frame_view->MenuTextsFor(10, &texts));
  MenuEntries menu = g_frame_view->MenuFor(texts);
  ASSERT_EQ(menu.size(), 10u);
  EXPECT_EQ(menu[0].second, "查找源: 127.0.0.1");
  EXPECT_EQ(menu[9].second, "查找指定内容...");
  g_frame_view->OnMenuChoice(1000, texts);  // not an IP node in this fake: then the MAC tree
  EXPECT_EQ(finds, (std::vector<std::string>{"ip 127.0.0.1", "mac 127.0.0.1"}));
  g_frame_view->OnMenuChoice(2000, texts);
  EXPECT_EQ(clipboard_text(), "127.0.0.1");
  g_frame_view->OnMenuChoice(2002, texts);
  EXPECT_EQ(clipboard_text(), g_frame_view->model().CellText(0, 4));
  g_frame_view->Sort(5, false);
  EXPECT_EQ(g_frame_view->grid()->GetCellValue(0, 5), "5625");
  g_list_services.ask_search_text = [](const std::string& caption, std::string* text) {
    EXPECT_EQ(caption, "在列表中查找指定内容...");
    *text = "GET";
    return true;
  };
  g_frame_view->OnMenuChoice(2100, texts);
  ASSERT_EQ(g_frame_view->grid()->row_count(), 1);
  EXPECT_EQ(g_frame_view->grid()->GetCellValue(0, 5), "268");
  EXPECT_EQ(book_->GetPageText(3), wxString::FromUTF8("数据包 (1/10)"));
  ASSERT_TRUE(g_frame_view->MenuTextsFor(0, &texts));
  g_frame_view->OnMenuChoice(2003, texts);
  // The summary skips a minimal TCP header: the twelve option bytes of this capture come first.
  const std::string summary = clipboard_text();
  EXPECT_EQ(summary.substr(12, 4), "GET ");
  EXPECT_EQ(summary, display_text(g_frame_view->model().Summary(0)));
}

// The node goes on counting after the list was built (a capture or a replay goes on): a content search
// titles the list with the node's packet count as of the search.
TEST_F(ListWindowsTest, AContentSearchTitlesTheListWithTheNodesCountAsOfTheSearch) {
  Replay("print-flags.pcap");  // ten packets of 127.0.0.1
  AnalysisNode* local = IpNode("127.0.0.1");
  ASSERT_NE(local, nullptr);
  book_->SetSelection(3);
  refresh_list_view(VIEW_PACKETS, local);
  ASSERT_EQ(book_->GetPageText(3), wxString::FromUTF8("数据包 (10/10)"));
  struct Row {
    const char* text;
    const char* title;
  } rows[] = {{"45", "数据包 (10/20)"},  // every packet holds the IPv4 header's first byte
              {"GET", "数据包 (1/30)"}};
  for (const Row& row : rows) {
    Replay("print-flags.pcap");  // ten more packets of the node after the list was built
    g_frame_view->NarrowByContent(std::string(row.text));
    EXPECT_EQ(book_->GetPageText(3).utf8_string(), row.title) << row.text;
  }
}

// The list is rebuilt with other rows while the menu is open (the refresh timer goes on under a popup):
// every entry still acts on the row that was clicked.
TEST_F(ListWindowsTest, PacketListMenuActsOnTheClickedRowWhenTheListChangesUnderIt) {
  Replay("dns_udp.pcap");     // 192.168.1.11 <-> 209.87.249.18, a DNS query and its answer
  Replay("print-flags.pcap");  // 127.0.0.1 <-> 127.0.0.1
  AnalysisNode* client = IpNode("192.168.1.11");
  AnalysisNode* local = IpNode("127.0.0.1");
  ASSERT_NE(client, nullptr);
  ASSERT_NE(local, nullptr);
  std::vector<std::string> protocols;
  g_list_services.find_protocol_item = [&](const std::string& text) {
    protocols.push_back(text);
    return true;
  };
  struct Case {
    int id;
    std::string copied;  // the clipboard afterwards ("" when the entry copies nothing)
    std::vector<std::string> finds;
  };
  refresh_list_view(VIEW_PACKETS, client);
  ASSERT_EQ(g_frame_view->model().size(), 2u);
  const std::string protocol = g_frame_view->model().CellText(1, 4);
  const std::string summary = g_frame_view->model().CellText(1, 6);
  ASSERT_NE(summary, "");
  const Case cases[] = {
      {1000, "", {"ip 209.87.249.18", "mac 209.87.249.18"}},
      {1001, "", {"ip 192.168.1.11", "mac 192.168.1.11"}},
      {1002, "", {}},
      {2000, "209.87.249.18", {}},
      {2001, "192.168.1.11", {}},
      {2002, protocol, {}},
      {2003, summary, {}},
  };
  for (const Case& c : cases) {
    refresh_list_view(VIEW_PACKETS, client);
    ASSERT_TRUE(starts_with(g_frame_view->model().CellText(1, 2), "209.87.249.18:"));
    clear_clipboard();
    finds.clear();
    protocols.clear();
    std::string shown_first;
    g_frame_view->show_menu = [&](const MenuEntries& entries, const wxPoint&) {
      shown_first = entries[0].second;
      refresh_list_view(VIEW_PACKETS, local);  // other rows under the open menu
      return c.id;
    };
    g_frame_view->OnRightClick(1, wxPoint(5, 5));
    EXPECT_EQ(shown_first, "查找源: 209.87.249.18");
    ASSERT_EQ(g_frame_view->model().size(), 10u);  // the list did change
    EXPECT_EQ(clipboard_text(), c.copied.empty() ? "-" : c.copied) << c.id;
    EXPECT_EQ(finds, c.finds) << c.id;
    EXPECT_EQ(protocols, c.id == 1002 ? std::vector<std::string>{protocol} : std::vector<std::string>{}) << c.id;
  }
  g_frame_view->show_menu = nullptr;
}

TEST_F(ListWindowsTest, AlertListsFillFromTheConfigurationThatMatchesTheCaptures) {
  {
    std::ofstream feature(conf_path("feature.cfg"));
    feature << "adddomain=www.tcpdump.org^3\r\naddip=209.87.249.18\r\nadd=http-get|text|GET|0|0\r\n";
    std::ofstream dyn(conf_path("dyndomain.cfg"));
    dyn << "add=*.tcpdump.org|测试动态域名\r\n";
  }
  load_blacklists();
  ASSERT_TRUE(load_dyndomain_patterns());
  ASSERT_TRUE(load_feature_signatures());
  Replay("dns_udp.pcap");
  Replay("print-flags.pcap");
  for (HitListView* view : std::initializer_list<HitListView*>{g_black_view, g_dyn_view, g_muma_view})
    view->OnRedrawTimer();

  VirtualGrid* black = g_black_view->grid();
  ASSERT_GE(black->row_count(), 1);
  bool domain_row = false;
  for (int r = 0; r < black->row_count(); ++r) {
    if (black->GetCellValue(r, 3) == "www.tcpdump.org") {
      domain_row = true;
      EXPECT_EQ(black->GetCellValue(r, 1), "192.168.1.11");
      EXPECT_EQ(black->GetCellValue(r, 5).utf8_string(), "域名");
      wxGridCellAttr* attr = black->GetTable()->GetAttr(r, 3, wxGridCellAttr::Any);
      EXPECT_EQ(attr->GetBackgroundColour(), wxColour(255, 0, 0));
      attr->DecRef();
    }
  }
  EXPECT_TRUE(domain_row);

  VirtualGrid* dyn = g_dyn_view->grid();
  ASSERT_GE(dyn->row_count(), 1);
  EXPECT_EQ(dyn->GetCellValue(0, 3), "www.tcpdump.org");
  EXPECT_EQ(dyn->GetCellValue(0, 6).utf8_string(), "测试动态域名");

  VirtualGrid* muma = g_muma_view->grid();
  ASSERT_EQ(muma->row_count(), 1);
  EXPECT_EQ(muma->GetCellValue(0, 5), "http-get");
  EXPECT_EQ(muma->GetCellValue(0, 1), "127.0.0.1");

  // Export through the menu, then clear it.
  testsupport::TempDir out;
  const fs::path file = out.path() / "hits.txt";
  std::strcpy(h_.project().name, "工程/甲");
  g_list_services.ask_export_path = [&](const std::string& proposed, std::string* path) {
    EXPECT_EQ(proposed, "工程_甲_save.txt");
    *path = file.string();
    return true;
  };
  HitListView::MenuTexts row0;
  ASSERT_TRUE(g_muma_view->MenuTextsFor(0, &row0));
  MenuEntries menu = g_muma_view->MenuFor(row0);
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0], (std::pair<int, std::string>{1001, "查找源IP: 127.0.0.1"}));
  EXPECT_EQ(menu[1], (std::pair<int, std::string>{1002, "查找目的IP: 127.0.0.1"}));
  EXPECT_EQ(menu[2], (std::pair<int, std::string>{1003, "导出列表"}));
  EXPECT_EQ(menu[4], (std::pair<int, std::string>{1004, "清空列表"}));
  g_muma_view->OnMenuChoice(1001, row0);
  EXPECT_EQ(finds.back(), "not cached 127.0.0.1");  // the fake finds no IP node
  g_muma_view->OnMenuChoice(1003, row0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), muma_hits().ExportText());
  EXPECT_TRUE(starts_with(muma_hits().ExportText(), muma->GetCellValue(0, 0).utf8_string() + "|127.0.0.1|"));
  ASSERT_FALSE(gui_test::MessageBoxes().empty());
  EXPECT_EQ(gui_test::MessageBoxes().back().message, "保存文件[" + file.string() + "]成功");
  EXPECT_EQ(gui_test::MessageBoxes().back().caption, "信息");

  gui_test::QueueAnswer(wxID_NO);
  g_muma_view->OnMenuChoice(1004, {});
  EXPECT_EQ(muma->row_count(), 1);
  gui_test::QueueAnswer(wxID_YES);
  g_muma_view->OnMenuChoice(1004, {});
  EXPECT_EQ(gui_test::MessageBoxes().back().message, "您确定要清空列表吗？");
  EXPECT_EQ(muma->row_count(), 0);
  EXPECT_EQ(muma_hits().row_count(), 0u);

  // An export that cannot be written is reported.
  g_list_services.ask_export_path = [&](const std::string&, std::string* path) {
    *path = (out.path() / "missing" / "x.txt").string();
    return true;
  };
  g_black_view->OnMenuChoice(1003, {});
  EXPECT_EQ(gui_test::MessageBoxes().back().message, "保存文件失败!");
  EXPECT_EQ(gui_test::MessageBoxes().back().caption, "错误");
}

TEST_F(ListWindowsTest, HitsFromAnEngineThreadReachTheGridOnlyThroughTheTimer) {
  auto fill = [] {
    std::thread engine([] {
      for (int i = 0; i <= HIT_LIST_LIMIT + 5; ++i)
        ui_hooks().AddMumaHit(analysis_generation(), "10.0.0.1", static_cast<uint16_t>(i % 60000), "10.0.0.2",
                              static_cast<uint16_t>(i / 60000), "s", 1);
    });
    engine.join();  // the engine's thread never waits for the box
  };
  fill();
  EXPECT_EQ(g_muma_view->grid()->row_count(), 0);  // nothing shown before the timer
  // The row-cap message, once, as a message box of the GUI thread.
  EXPECT_TRUE(gui_test::PumpUntil([] { return !gui_test::MessageBoxes().empty(); }));
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  const gui_test::MessageBoxRecord box = gui_test::MessageBoxes()[0];
  EXPECT_EQ(box.message,
            "表格中数据已经达到最大记录数(10000条),以后的数据将不再显示!\r\n\r\n"
            "(可以执行导出、或清空操作,继续显示以后的数据)");
  EXPECT_EQ(box.caption, "信息");
  EXPECT_TRUE(box.style & wxICON_INFORMATION);
  g_muma_view->OnRedrawTimer();
  EXPECT_EQ(g_muma_view->grid()->row_count(), HIT_LIST_LIMIT);
  EXPECT_EQ(g_muma_view->grid()->GetCellValue(HIT_LIST_LIMIT - 1, 2), std::to_string((HIT_LIST_LIMIT - 1) % 60000));
  gui_test::Pump(100);
  EXPECT_EQ(gui_test::MessageBoxes().size(), 1u);  // not again for the hits that were dropped
  // Cleared and filled again: a row was added since, so the message comes once more.
  gui_test::QueueAnswer(wxID_YES);
  g_muma_view->OnMenuChoice(1004, {});
  ASSERT_EQ(gui_test::MessageBoxes().size(), 2u);  // "您确定要清空列表吗？"
  fill();
  EXPECT_TRUE(gui_test::PumpUntil([] { return gui_test::MessageBoxes().size() == 3u; }));
  EXPECT_EQ(gui_test::MessageBoxes().back().message, box.message);
  gui_test::Pump(100);
  EXPECT_EQ(gui_test::MessageBoxes().size(), 3u);
}

TEST_F(ListWindowsTest, ARebuiltListSelectsNothingAndLeavesTheOutputPaneCleared) {
  Replay("print-flags.pcap");
  AnalysisNode* local = IpNode("127.0.0.1");
  ASSERT_NE(local, nullptr);
  book_->SetSelection(3);
  gui_test::Pump(100);
  refresh_list_view(VIEW_PACKETS, local);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_EQ(grid->row_count(), 10);
  gui_test::Pump(200);
  EXPECT_EQ(output_->layers->row_count(), 0u);  // nothing chose a row yet
  EXPECT_EQ(grid->SelectedRow(), -1);
  grid->SelectOneRow(2);
  ASSERT_TRUE(gui_test::PumpUntil([&] { return output_->layers->row_count() > 0; }));
  // Narrowing by a text every packet holds (the IPv4 header's first byte), then by one only some hold,
  // then a refresh: each time the output pane is cleared and stays so, and no row is selected.
  for (const char* text : {"45", "GET", ""}) {
    if (*text)
      g_frame_view->NarrowByContent(std::string(text));
    else
      refresh_list_view(VIEW_PACKETS, local);
    gui_test::Pump(300);
    EXPECT_EQ(output_->layers->row_count(), 0u) << text;
    EXPECT_EQ(output_->bytes, 0) << text;
    EXPECT_EQ(grid->SelectedRow(), -1) << text;
    ASSERT_GT(grid->row_count(), 0);
    grid->SelectOneRow(0);  // a row chosen afterwards is dissected as before
    EXPECT_TRUE(gui_test::PumpUntil([&] { return output_->layers->row_count() > 0; })) << text;
  }
}

TEST_F(ListWindowsTest, TheTimeColumnShowsTheNanosecondsOfAReplayedPacket) {
  Replay("dns_udp.pcap");
  AnalysisNode* client = IpNode("192.168.1.11");
  ASSERT_NE(client, nullptr);
  book_->SetSelection(3);
  frame_->SetClientSize(wxSize(640, 500));  // a narrow window: the nominal share of the width is too small
  frame_->Layout();
  gui_test::Pump(200);
  refresh_list_view(VIEW_PACKETS, client);
  gui_test::Pump(200);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_GT(grid->row_count(), 0);
  const std::string time = g_frame_view->model().CellText(0, 1);
  ASSERT_EQ(time.substr(time.find('.') + 1).size(), 9u) << time;  // nanoseconds from the capture file
  wxClientDC dc(grid);
  dc.SetFont(grid->GetDefaultCellFont());
  const int text_width = dc.GetTextExtent(wxString::FromUTF8(time)).x;
  EXPECT_GE(grid->GetColSize(1), text_width + 2 * kCellMargin) << time;
  EXPECT_GT(grid->GetColSize(6), 0);  // the summary gives up the room, and still shows
}

// Up and Down move the selection, and the output pane follows it: packets can be browsed from the keys.
TEST_F(ListWindowsTest, UpAndDownKeysBrowseThePackets) {
  Replay("print-flags.pcap");
  AnalysisNode* local = IpNode("127.0.0.1");
  ASSERT_NE(local, nullptr);
  book_->SetSelection(3);
  gui_test::Pump(100);
  refresh_list_view(VIEW_PACKETS, local);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_EQ(grid->row_count(), 10);
  grid->GetGridWindow()->SetFocus();
  grid->SelectOneRow(0);
  ASSERT_TRUE(gui_test::PumpUntil([&] { return output_->bytes > 0; }));
  auto shown_row = [&] {
    for (int row = 0; row < grid->row_count(); ++row)
      if (output_->bytes == static_cast<int>(g_frame_view->model().at(row).stored_length) &&
          output_->dump->model().item_count() > 0 &&
          std::memcmp(output_->dump->model().data(), g_frame_view->model().bytes(g_frame_view->model().at(row)),
                      output_->bytes) == 0)
        return row;
    return -1;
  };
  wxUIActionSimulator keys;
  struct Step {
    int key;
    int row;
  } steps[] = {{WXK_DOWN, 1}, {WXK_DOWN, 2}, {WXK_DOWN, 3}, {WXK_UP, 2}};
  for (const Step& step : steps) {
    keys.Char(step.key);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return grid->SelectedRow() == step.row && shown_row() == step.row; }))
        << "row " << grid->SelectedRow() << " shown " << shown_row();
  }
  // A move that cannot go on (Down on the last row, Up on the first, Left in the first column): the row
  // stays selected and highlighted, as the output pane still shows it.
  const int last = grid->row_count() - 1;
  const Step edges[] = {{WXK_DOWN, last}, {WXK_UP, 0}, {WXK_LEFT, 4}};
  for (const Step& edge : edges) {
    grid->SelectOneRow(edge.row);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return shown_row() == edge.row; }));
    keys.Char(edge.key);
    gui_test::Pump(300);
    EXPECT_EQ(grid->SelectedRow(), edge.row) << edge.key;
    EXPECT_TRUE(grid->IsInSelection(edge.row, 0)) << edge.key;
    EXPECT_EQ(grid->GetSelectedRows().size(), 1u) << edge.key;
    EXPECT_EQ(shown_row(), edge.row) << edge.key;
  }
}

// A list rebuilt for another node starts at its top, wherever the previous list was scrolled to.
TEST_F(ListWindowsTest, AListForAnotherNodeStartsAtItsTop) {
  Replay("mptcp-v0.pcap");
  AnalysisNode* first = IpNode("10.1.1.2");
  AnalysisNode* second = IpNode("10.1.2.2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  book_->SetSelection(3);
  gui_test::Pump(100);
  refresh_list_view(VIEW_PACKETS, first);
  VirtualGrid* grid = g_frame_view->grid();
  ASSERT_EQ(grid->row_count(), 190);
  grid->MakeCellVisible(grid->row_count() - 1, 0);
  gui_test::Pump(200);
  ASSERT_GT(grid->GetFirstFullyVisibleRow(), 100);
  refresh_list_view(VIEW_PACKETS, second);
  gui_test::Pump(200);
  ASSERT_EQ(grid->row_count(), 74);
  ASSERT_GT(grid->GetNumberRows() * grid->GetDefaultRowSize(), grid->GetGridWindow()->GetClientSize().y);
  EXPECT_EQ(grid->GetFirstFullyVisibleRow(), 0);
  EXPECT_EQ(grid->GetViewStart().y, 0);
}

TEST_F(ListWindowsTest, ActivatingAWindowRefreshesOnlyWhenTheKindChanges) {
  int refreshes = 0;
  g_list_services.refresh_view = [&] { ++refreshes; };
  set_current_view_type(VIEW_OVERVIEW);
  Window(2)->Activated();
  EXPECT_EQ(current_view_type(), VIEW_PROTOCOLS);
  EXPECT_EQ(refreshes, 1);
  Window(2)->Activated();  // already current
  EXPECT_EQ(refreshes, 1);
  Window(5)->Activated();
  Window(7)->Activated();  // the dynamic-domain and trojan lists share one kind
  EXPECT_EQ(current_view_type(), VIEW_DYNDOMAIN);
  EXPECT_EQ(refreshes, 2);
  book_->SetSelection(6);  // the notebook's page change is the activation
  gui_test::Pump(100);
  EXPECT_EQ(current_view_type(), VIEW_BLACKLIST);
  EXPECT_EQ(refreshes, 3);
}

// An ARP frame dissected while the library is not started yet: only an event that the GUI thread handles
// meanwhile starts it. The exit status tells whether the event was handled and the packet dissected.
int dissect_while_the_library_starts() {
  static testsupport::TempDir dir;
  fs::create_directories(dir.path() / "wireshark");
  setenv("WIRESHARK_CONFIG_DIR", (dir.path() / "wireshark").c_str(), 1);
  bool handled = false;
  wxTheApp->CallAfter([&handled] {
    handled = true;
    start_spool_thread();
  });
  const std::vector<uint8_t> frame = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1,
                                      6, 7, 8, 9, 10, 11, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2};
  PacketRecord record{};
  std::memcpy(record.data, frame.data(), frame.size());
  record.stored_length = static_cast<uint16_t>(frame.size());
  record.captured_length = record.wire_length = static_cast<uint32_t>(frame.size());
  DissectedPacket out;
  const bool ran = DissectRecordHandlingEvents(record, &out);
  return ran && handled && out.items.size() > 1 ? 0 : 1;
}

// While the dissection library is still starting, the GUI thread goes on handling events.
TEST(PacketDissectionWait, TheGuiHandlesEventsWhileTheLibraryStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(dissect_while_the_library_starts()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Pictures of the windows for the documentation: run with QUARVEX_SCREENSHOT_DIR set.
TEST_F(ListWindowsTest, ScreenshotsForTheDocumentation) {
  const char* out = getenv("QUARVEX_SCREENSHOT_DIR");
  if (!out) GTEST_SKIP() << "QUARVEX_SCREENSHOT_DIR not set";
  start_dissection();
  {
    std::ofstream feature(conf_path("feature.cfg"));
    feature << "adddomain=www.tcpdump.org^3\r\naddip=209.87.249.18\r\nadd=http-get|text|GET|0|0\r\n";
    std::ofstream dyn(conf_path("dyndomain.cfg"));
    dyn << "add=*.tcpdump.org|测试动态域名\r\n";
  }
  load_blacklists();
  load_dyndomain_patterns();
  load_feature_signatures();
  Replay("dns_udp.pcap");
  Replay("print-flags.pcap");
  Replay("kday4.pcap");
  AnalysisNode* ethernet;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    ethernet = find_ethernet_node();
  }
  auto shoot = [&](int page, const char* name) {
    book_->SetSelection(page);
    gui_test::Pump(400);
    wxBitmap shot = gui_test::CaptureClient(frame_);
    EXPECT_TRUE(gui_test::SavePng(shot, (fs::path(out) / name).string()));
  };
  refresh_list_view(VIEW_OVERVIEW, ethernet);
  shoot(0, "lists-overview.png");
  refresh_list_view(VIEW_PROTOCOLS, ethernet);
  shoot(2, "lists-protocols.png");
  refresh_list_view(VIEW_ENDPOINTS, ethernet);
  shoot(1, "lists-endpoints.png");
  refresh_list_view(VIEW_TRAFFIC, nullptr);
  shoot(4, "lists-traffic.png");
  refresh_list_view(VIEW_PACKETS, ethernet);
  book_->SetSelection(3);
  gui_test::Pump(200);
  g_frame_view->grid()->SelectOneRow(1);
  gui_test::Pump(300);
  shoot(3, "lists-packets.png");
  for (HitListView* view : std::initializer_list<HitListView*>{g_black_view, g_dyn_view, g_muma_view})
    view->OnRedrawTimer();
  shoot(6, "lists-blacklist.png");
  shoot(5, "lists-dyndomain.png");
  shoot(7, "lists-signatures.png");
  g_frame_view->show_detail_dialog = [&](wxDialog* dialog) {
    auto* dlg = static_cast<CNetPacketViewDlg*>(dialog);
    dlg->Move(60, 60);
    dlg->Show();
    gui_test::WaitShown(dlg);
    TreeGrid* fields = dlg->field_grid();
    if (fields->rows().size() > 1) {
      fields->SelectRow(fields->rows()[1].get());
      dlg->OnFieldSelected(fields->rows()[1].get());
    }
    gui_test::Pump(400);
    EXPECT_TRUE(gui_test::SavePng(gui_test::CaptureClient(dlg), (fs::path(out) / "packet-detail-dialog.png").string()));
    dlg->Hide();
  };
  g_frame_view->OnPacketDoubleClicked(1);
}

}  // namespace
