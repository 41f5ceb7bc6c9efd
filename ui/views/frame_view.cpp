// The packet list window.
#include <wx/dialog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/analysis.h"
#include "engine/intake.h"
#include "engine/name_map.h"
#include "ui/dialogs/packet_detail_dialog.h"
#include "ui/grids/virtual_grid.h"
#include "ui/list_windows.h"
#include "ui/views/list_views.h"
#include "ui/views/list_window.h"

CFrameView* g_frame_view = nullptr;

namespace {

std::string entry_text(const char* plain, const char* named, const std::string& text) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    if (const char* found = find_name_value(g_learned_name_map, text.c_str())) name = found;
  }
  std::vector<char> buffer(text.size() + name.size() + 64);
  if (!name.empty())
    std::snprintf(buffer.data(), buffer.size(), named, text.c_str(), name.c_str());
  else
    std::snprintf(buffer.data(), buffer.size(), plain, text.c_str());
  return buffer.data();
}

}  // namespace

CFrameView::CFrameView(ListWindow* window) : ListView(window, VIEW_PACKETS) {
  std::vector<VirtualGridColumn> columns;
  for (int i = 0; i < kPacketColumnCount; ++i) columns.push_back({kPacketColumnTitles[i], kPacketColumnWidths[i]});
  // The packet grid's historic id 33016 lies above the toolkit's range of window ids (below 32767).
  grid_ = new VirtualGrid(window, wxID_ANY, columns);
  grid_->cell_text = [this](int row, int column) {
    return row >= 0 && static_cast<size_t>(row) < model_.size() ? model_.CellText(row, column) : std::string();
  };
  grid_->on_selection_changed = [this](int row) { OnPacketSelected(row); };
  grid_->on_double_click = [this](int row) { OnPacketDoubleClicked(row); };
  grid_->on_right_click = [this](int row, const wxPoint& point) {
    MenuEntries entries = MenuFor(row);
    if (entries.empty()) return;
    int id = show_popup_menu(grid_, entries, point);
    if (id) OnMenuChoice(id, row);
  };
  grid_->on_sort = [this](int column, bool ascending) { Sort(column, ascending); };
  window->SetGrid(grid_);
  g_frame_view = this;
}

CFrameView::~CFrameView() {
  if (g_frame_view == this) g_frame_view = nullptr;
}

void CFrameView::ShowCounts() { window()->SetTitle(model_.Title()); }

void CFrameView::Refresh(const AnalysisNode* selected) {
  if (!selected) return;
  node_ = selected;
  if (g_list_services.output) g_list_services.output->ClearPacketDetail();
  grid_->ClearSortMark();
  model_.Refresh(g_packet_ring, *selected);
  grid_->SetRowCount(static_cast<int>(model_.size()));
  grid_->FitColumns();
  ShowCounts();
}

void CFrameView::Reset() {
  model_.Clear();
  node_ = nullptr;
  grid_->ClearSortMark();
  grid_->SetRowCount(0);
  window()->SetTitle("数据包");
}

void CFrameView::OnPacketSelected(int row) {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return;
  PacketDetailSink* sink = g_list_services.output;
  if (sink) sink->ClearPacketDetail();
  // The row is found again by its number, as the grid shows it.
  long index = model_.FindNumber(static_cast<uint32_t>(std::strtoul(model_.CellText(row, 0).c_str(), nullptr, 10)));
  if (index < 0) return;
  DissectedPacket packet;
  DissectRecord(model_.RecordAt(index), &packet);
  if (sink) show_packet_detail(packet, sink);
}

void CFrameView::OnPacketDoubleClicked(int row) {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return;
  long index = model_.FindNumber(model_.at(row).number);
  if (index < 0) return;
  auto packet = std::make_unique<DissectedPacket>();
  DissectRecord(model_.RecordAt(index), packet.get());
  CNetPacketViewDlg dialog(nullptr);
  dialog.SetPacket(&packet->record, packet->items.data(), static_cast<int>(packet->items.size()));
  dialog.Build();
  if (show_detail_dialog)
    show_detail_dialog(&dialog);
  else
    dialog.ShowModal();
}

MenuEntries CFrameView::MenuFor(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return {};
  const ListedPacket& p = model_.at(row);
  const std::string s = model_.src_addr(p), d = model_.dst_addr(p), proto = model_.protocol(p);
  return {{1000, entry_text("查找源: %s", "查找源: %s [%s]", s)},
          {1001, entry_text("查找目的: %s", "查找目的: %s [%s]", d)},
          {1002, "查找协议: " + proto},
          {0, ""},
          {2000, entry_text("复制源: %s", "复制源: %s [%s]", s)},
          {2001, entry_text("复制目的: %s", "复制目的: %s [%s]", d)},
          {2002, "复制协议: " + proto},
          {2003, "复制内容摘要"},
          {0, ""},
          {2100, "查找指定内容..."}};
}

void CFrameView::OnMenuChoice(int id, int row) {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return;
  const ListServices& s = g_list_services;
  const ListedPacket& p = model_.at(row);
  const std::string src = model_.src_addr(p), dst = model_.dst_addr(p), proto = model_.protocol(p);
  switch (id) {
    case 1000:
    case 1001: {
      const std::string& text = id == 1000 ? src : dst;
      if (s.find_node && !s.find_node(TreeKind::kIp, text)) s.find_node(TreeKind::kMac, text);
      break;
    }
    case 1002:
      if (s.find_protocol_item) s.find_protocol_item(proto);
      break;
    case 2000:
    case 2001:
    case 2002:
      if (s.copy_to_clipboard) s.copy_to_clipboard(id == 2000 ? src : id == 2001 ? dst : proto);
      break;
    case 2003:
      // As the cell shows it: wire bytes that are no text would make the clipboard text empty.
      if (s.copy_to_clipboard) s.copy_to_clipboard(display_text(model_.Summary(row)));
      break;
    case 2100:
      NarrowByContent();
      break;
    default:
      break;
  }
}

void CFrameView::Sort(int column, bool ascending) {
  model_.Sort(column, ascending);
  grid_->SetRowCount(0);
  grid_->SetRowCount(static_cast<int>(model_.size()));
}

void CFrameView::NarrowByContent(const std::string& text) {
  model_.NarrowByContent(text);
  if (g_list_services.output) g_list_services.output->ClearPacketDetail();
  grid_->SetRowCount(0);
  grid_->SetRowCount(static_cast<int>(model_.size()));
  grid_->FitColumns();
  if (node_) ShowCounts();
}

void CFrameView::NarrowByContent() {
  std::string text;
  if (!g_list_services.ask_search_text || !g_list_services.ask_search_text("在列表中查找指定内容...", &text)) return;
  NarrowByContent(text);
}
