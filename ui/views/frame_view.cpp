// The packet list window.
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/grid.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/names/name_map.h"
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

int time_column_min_width(wxWindow* grid) {
  wxClientDC dc(grid);
  dc.SetFont(static_cast<wxGrid*>(grid)->GetDefaultCellFont());
  const wxSize text = dc.GetTextExtent(wxString::FromUTF8(packet_time_text(0, 999999999, true)));
  return text.x + 2 * kCellMargin;
}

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
  grid_->on_right_click = [this](int row, const wxPoint& point) { OnRightClick(row, point); };
  grid_->on_sort = [this](int column, bool ascending) { Sort(column, ascending); };
  // A time of a replayed packet carries nine digits of nanoseconds: the column is never made narrower
  // than such a text.
  grid_->SetColumnMinWidth(1, time_column_min_width(grid_));
  window->SetGrid(grid_);
  g_frame_view = this;
}

CFrameView::~CFrameView() {
  alive_.reset();
  if (g_frame_view == this) g_frame_view = nullptr;
}

void CFrameView::ShowCounts() { window()->SetTitle(model_.Title()); }

void CFrameView::Refresh(const AnalysisNode* selected) {
  if (!selected) return;
  node_ = selected;
  ForgetSelection();
  if (g_list_services.output) g_list_services.output->ClearPacketDetail();
  grid_->ClearSortMark();
  grid_->SetRowCount(0);  // the rows of the previous list go, and the new one starts at its top
  model_.Refresh(g_packet_ring, *selected);
  grid_->SetRowCount(static_cast<int>(model_.size()));
  grid_->FitColumns();
  ShowCounts();
}

void CFrameView::Reset() {
  ForgetSelection();
  model_.Clear();
  node_ = nullptr;
  grid_->ClearSortMark();
  grid_->SetRowCount(0);
  window()->SetTitle("数据包");
}

void CFrameView::ForgetSelection() {
  ++generation_;
  requested_row_ = -1;
  detail_row_ = -1;
}

void CFrameView::OnPacketSelected(int row) {
  // The dissection runs after the grid has finished with the selection (so that the keys that move it
  // go on moving it meanwhile); a later selection replaces one not yet taken up.
  requested_row_ = row;
  if (dissect_posted_) return;
  dissect_posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  grid_->CallAfter([this, alive] {
    if (alive.expired()) return;
    dissect_posted_ = false;
    DissectRequested();
  });
}

void CFrameView::DissectRequested() {
  if (dissection_running()) return;  // the running one takes the requests up when it ends
  std::weak_ptr<bool> alive = alive_;
  for (;;) {
    if (requested_row_ >= 0) {
      const int row = requested_row_;
      requested_row_ = -1;
      ShowSelected(row);
    } else if (detail_row_ >= 0) {
      const int row = detail_row_;
      detail_row_ = -1;
      ShowDetail(row);
    } else {
      break;
    }
    if (alive.expired()) return;  // the window went while a dissection ran
  }
}

void CFrameView::ShowSelected(int row) {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return;
  PacketDetailSink* sink = g_list_services.output;
  if (sink) sink->ClearPacketDetail();
  // The row is found again by its number, as the grid shows it.
  long index = model_.FindNumber(static_cast<uint32_t>(std::strtoul(model_.CellText(row, 0).c_str(), nullptr, 10)));
  if (index < 0) return;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t generation = generation_;
  DissectedPacket packet;
  if (!DissectRecordHandlingEvents(model_.RecordAt(index), &packet) || alive.expired()) return;
  // Shown only while it is still the selected packet of the same list.
  if (generation != generation_ || requested_row_ >= 0) return;
  if (g_list_services.output) show_packet_detail(packet, g_list_services.output);
}

void CFrameView::OnPacketDoubleClicked(int row) {
  detail_row_ = row;
  DissectRequested();
}

void CFrameView::ShowDetail(int row) {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return;
  long index = model_.FindNumber(model_.at(row).number);
  if (index < 0) return;
  std::weak_ptr<bool> alive = alive_;
  auto packet = std::make_unique<DissectedPacket>();
  if (!DissectRecordHandlingEvents(model_.RecordAt(index), packet.get()) || alive.expired()) return;
  // The dialog has no tree to show: the output pane says why.
  if (packet->fault != DissectionFault::kNone && g_list_services.output)
    show_packet_detail(*packet, g_list_services.output);
  CNetPacketViewDlg dialog(nullptr);
  dialog.SetPacket(&packet->record, packet->items.data(), static_cast<int>(packet->items.size()));
  dialog.Build();
  if (show_detail_dialog)
    show_detail_dialog(&dialog);
  else
    dialog.ShowModal();
}

bool CFrameView::MenuTextsFor(int row, MenuTexts* texts) const {
  if (row < 0 || static_cast<size_t>(row) >= model_.size()) return false;
  const ListedPacket& p = model_.at(row);
  texts->source = model_.src_addr(p);
  texts->destination = model_.dst_addr(p);
  texts->protocol = model_.protocol(p);
  // As the cell shows it: wire bytes that are no text would make the clipboard text empty.
  texts->summary = display_text(model_.Summary(row));
  return true;
}

MenuEntries CFrameView::MenuFor(const MenuTexts& texts) const {
  return {{1000, entry_text("查找源: %s", "查找源: %s [%s]", texts.source)},
          {1001, entry_text("查找目的: %s", "查找目的: %s [%s]", texts.destination)},
          {1002, "查找协议: " + texts.protocol},
          {0, ""},
          {2000, entry_text("复制源: %s", "复制源: %s [%s]", texts.source)},
          {2001, entry_text("复制目的: %s", "复制目的: %s [%s]", texts.destination)},
          {2002, "复制协议: " + texts.protocol},
          {2003, "复制内容摘要"},
          {0, ""},
          {2100, "查找指定内容..."}};
}

void CFrameView::OnRightClick(int row, const wxPoint& point) {
  MenuTexts texts;
  if (!MenuTextsFor(row, &texts)) return;
  const MenuEntries entries = MenuFor(texts);
  std::weak_ptr<bool> alive = alive_;
  const int id = show_menu ? show_menu(entries, point) : show_popup_menu(grid_, entries, point);
  if (id && !alive.expired()) OnMenuChoice(id, texts);
}

void CFrameView::OnMenuChoice(int id, const MenuTexts& texts) {
  const ListServices& s = g_list_services;
  switch (id) {
    case 1000:
    case 1001: {
      const std::string& text = id == 1000 ? texts.source : texts.destination;
      if (s.find_node && !s.find_node(TreeKind::kIp, text)) s.find_node(TreeKind::kMac, text);
      break;
    }
    case 1002:
      if (s.find_protocol_item) s.find_protocol_item(texts.protocol);
      break;
    case 2000:
    case 2001:
    case 2002:
      if (s.copy_to_clipboard)
        s.copy_to_clipboard(id == 2000 ? texts.source : id == 2001 ? texts.destination : texts.protocol);
      break;
    case 2003:
      if (s.copy_to_clipboard) s.copy_to_clipboard(texts.summary);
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
  ForgetSelection();
  model_.NarrowByContent(text);
  if (g_list_services.output) g_list_services.output->ClearPacketDetail();
  grid_->SetRowCount(0);
  grid_->SetRowCount(static_cast<int>(model_.size()));
  grid_->FitColumns();
  if (!node_) return;
  // The title counts the node's packets as of now, not as of the refresh: a capture goes on meanwhile.
  model_.ReadNodePackets(*node_);
  ShowCounts();
}

void CFrameView::NarrowByContent() {
  std::string text;
  if (!g_list_services.ask_search_text || !g_list_services.ask_search_text("在列表中查找指定内容...", &text)) return;
  NarrowByContent(text);
}
