// The three alert lists: rows from the hit models, shown on the redraw timer.
#include <wx/filedlg.h>
#include <wx/thread.h>

#include <cstdio>

#include "engine/analysis/analysis.h"
#include "engine/config/text_helpers.h"
#include "ui/grids/virtual_grid.h"
#include "ui/list_windows.h"
#include "ui/message_box.h"
#include "ui/views/list_views.h"
#include "ui/views/list_window.h"

// Each points at the live view of its kind; the subclass constructors set it, and ~HitListView
// clears it.
CBlackView* g_black_view = nullptr;
CDynView* g_dyn_view = nullptr;
CMumaView* g_muma_view = nullptr;

HitListModel& black_hits() {
  // Created at the first call and shared by every view of the kind, so rows outlive any one view.
  static HitListModel model(HitListKind::kBlack);
  return model;
}
HitListModel& dyn_hits() {
  static HitListModel model(HitListKind::kDyn);
  return model;
}
HitListModel& muma_hits() {
  static HitListModel model(HitListKind::kMuma);
  return model;
}

namespace {

std::string format_entry(const char* format, const std::string& text) {
  // The 64 extra bytes cover the format's own text; longer output is cut by snprintf, which still
  // terminates it.
  std::vector<char> buffer(text.size() + 64);
  std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

}  // namespace

HitListView::HitListView(ListWindow* window, HitListModel* model, int view_type)
    : ListView(window, view_type), model_(model), timer_(window, TIMER_GRID_REDRAW) {
  std::vector<VirtualGridColumn> columns;
  const int count_column = hit_count_column(model->kind());
  int i = 0;
  for (const auto& [title, width] : hit_list_columns(model->kind()))
    columns.push_back({title, width, i++ == count_column ? wxALIGN_CENTRE : wxALIGN_LEFT});
  // The time column keeps room for a whole time however narrow the window.
  columns[0].min_text = kHitTimeWidest;
  grid_ = new VirtualGrid(window, 1, columns);
  grid_->cell_text = [this](int row, int column) { return model_->Cell(row, column); };
  if (model->kind() == HitListKind::kBlack) {
    grid_->cell_colour = [this](int row, int column) {
      // Only column 3 of the black list is coloured; other codes give an invalid wxColour, which
      // leaves the default.
      if (column != 3) return wxColour();
      int colour = model_->Colour(row);
      return colour == kHitColourYellow ? wxColour(255, 255, 0) : colour == kHitColourRed ? wxColour(255, 0, 0) : wxColour();
    };
  }
  grid_->on_right_click = [this](int row, const wxPoint& point) { OnRightClick(row, point); };
  window->SetGrid(grid_);
  // The engine's thread only asks for the message; the GUI shows it.
  wxWindow* target = window;
  model_->SetFullCallback([target, this] {
    // The engine thread only posts the request; the message box opens on the GUI thread.
    target->CallAfter([this] { ShowFullMessage(); });
  });
  // Changed cells and emptied lists are shown at once: directly on the GUI thread, posted from others.
  model_->SetChangeCallback([target, this] {
    // On the GUI thread the redraw happens before the caller goes on; from other threads it is
    // queued.
    if (wxThread::IsMain())
      ShowChanges();
    else
      target->CallAfter([this] { ShowChanges(); });
  });
  window->Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
    // The window gets every timer, so the id filters ours, and Skip lets other handlers see the
    // event.
    if (event.GetId() == TIMER_GRID_REDRAW) OnRedrawTimer();
    event.Skip();
  });
  // Every ten seconds, plus one pass at once so an already filled model shows immediately.
  timer_.Start(10000);
  OnRedrawTimer();
}

HitListView::~HitListView() {
  timer_.Stop();
  // Detaching the callbacks stops the shared model, which outlives this view, from calling into
  // it.
  model_->SetFullCallback(nullptr);
  model_->SetChangeCallback(nullptr);
  // A global is cleared only when it points at this view, so a newer view of the same kind keeps
  // its pointer.
  if (static_cast<HitListView*>(g_black_view) == this) g_black_view = nullptr;
  if (static_cast<HitListView*>(g_dyn_view) == this) g_dyn_view = nullptr;
  if (static_cast<HitListView*>(g_muma_view) == this) g_muma_view = nullptr;
}

void HitListView::ShowFullMessage() {
  // TakeFullNotice yields true once per notice, so the callback and the timer together still show
  // one message.
  if (!model_->TakeFullNotice()) return;
  // Shown by the GUI thread: the capture or replay thread that filled the list does not wait for it.
  message_box_utf8(hit_list_full_message().c_str(), MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
}

void HitListView::OnRedrawTimer() {
  // Taken before the row count, so a change that lands in between differs from shown_version_ on
  // the next tick.
  const uint64_t version = model_->version();
  const int rows = static_cast<int>(model_->row_count());
  if (rows != grid_->row_count()) {
    // Shrinking goes through zero rows, e.g. 50 to 0 to 30, so the grid drops every row before
    // taking the new count.
    if (rows < grid_->row_count()) grid_->SetRowCount(0);
    grid_->SetRowCount(rows);
    grid_->FitColumns();
  } else if (version != shown_version_) {
    grid_->RedrawCells();
  }
  shown_version_ = version;
  ShowFullMessage();
}

void HitListView::ShowChanges() {
  // Takes the pending changes, so each change is shown once.
  const HitListModel::Changes changes = model_->TakeChanges();
  if (changes.emptied) {
    grid_->SetRowCount(0);
    grid_->FitColumns();
  }
  std::vector<int> rows;
  // Rows past the grid's count are skipped; the timer adds them when it resizes.
  for (size_t r : changes.rows)
    if (r < static_cast<size_t>(grid_->row_count())) rows.push_back(static_cast<int>(r));
  grid_->RedrawRows(rows);
}

void HitListView::OnRightClick(int row, const wxPoint& point) {
  // A clear or reset whose notice is still on its way takes the rows away first: no menu on a row that
  // has no data.
  ShowChanges();
  // The row must exist in both the grid and the model, since either may have shrunk first.
  if (row < 0 || row >= grid_->row_count() || static_cast<size_t>(row) >= model_->row_count()) return;
  MenuTexts texts;
  if (!MenuTextsFor(row, &texts)) return;
  const MenuEntries entries = MenuFor(texts);
  // A show_menu hook replaces the popup when set; id 0 means nothing was chosen.
  const int id = show_menu ? show_menu(entries, point) : show_popup_menu(grid_, entries, point);
  if (id) OnMenuChoice(id, texts);
}

bool HitListView::MenuTextsFor(int row, MenuTexts* texts) const {
  // Checked again because this may be called apart from OnRightClick.
  if (row < 0 || static_cast<size_t>(row) >= model_->row_count()) return false;
  const bool dyn = model_->kind() == HitListKind::kDyn;
  texts->source = model_->Cell(row, 1);
  // The dyn list takes its second address from column 4, the other lists from column 3.
  texts->other = model_->Cell(row, dyn ? 4 : 3);
  return true;
}

MenuEntries HitListView::MenuFor(const MenuTexts& texts) const {
  MenuEntries entries;
  const bool dyn = model_->kind() == HitListKind::kDyn;
  // Ids 1001 and 1002 appear only for dotted IPv4 texts, while 1003 and 1004 are always offered,
  // with an id-0 entry with empty text between them.
  if (is_ipv4_text(texts.source.c_str())) entries.push_back({1001, format_entry("查找源IP: %s", texts.source)});
  if (is_ipv4_text(texts.other.c_str()))
    entries.push_back({1002, format_entry(dyn ? "查找域名对应IP: %s" : "查找目的IP: %s", texts.other)});
  entries.push_back({1003, "导出列表"});
  entries.push_back({0, ""});
  entries.push_back({1004, "清空列表"});
  return entries;
}

void HitListView::OnMenuChoice(int id, const MenuTexts& texts) {
  const ListServices& s = g_list_services;
  if (id == 1001 || id == 1002) {
    const std::string& text = id == 1001 ? texts.source : texts.other;
    // An unset find hook counts as not found; the not-cached notice then shows only if its own
    // hook is set.
    bool found = s.find_node && s.find_node(TreeKind::kIp, text);
    if (!found && s.show_not_cached) s.show_not_cached(text);
  } else if (id == 1003) {
    Export();
  } else if (id == 1004) {
    ClearList();
  }
}

void HitListView::Export() {
  // Without a project-name hook the proposal is just "_save.txt".
  const std::string proposed =
      (g_list_services.project_name ? g_list_services.project_name() : std::string()) + "_save.txt";
  std::string path;
  if (g_list_services.ask_export_path) {
    // The hook replaces the dialog; false means the operator cancelled.
    if (!g_list_services.ask_export_path(proposed, &path)) return;
  } else {
    wxFileDialog dialog(grid_, wxString::FromUTF8("保存列表数据"), wxString(), wxString::FromUTF8(proposed),
                        wxString::FromUTF8("文本文件(*.txt)|*.txt"), wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) return;
    path = dialog.GetPath().utf8_string();
  }
  std::string error;
  if (!model_->Export(path, &error)) {
    // The model's error text is not shown; only a fixed failure message is.
    message_box_utf8("保存文件失败!", MessageCaption::kError, wxOK | wxICON_ERROR);
    return;
  }
  message_box_utf8(format_entry("保存文件[%s]成功", path).c_str(), MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
}

void HitListView::ClearList() {
  // Only a Yes answer clears; any other answer leaves the rows.
  if (message_box_utf8("您确定要清空列表吗？", MessageCaption::kHint, wxYES_NO | wxICON_QUESTION) != wxID_YES) return;
  model_->Reset();
  grid_->SetRowCount(0);
  grid_->FitColumns();
  // With zero rows on both sides and this version stored, the next tick does not redraw again.
  shown_version_ = model_->version();
}

CBlackView::CBlackView(ListWindow* window) : HitListView(window, &black_hits(), VIEW_BLACKLIST) { g_black_view = this; }
CDynView::CDynView(ListWindow* window) : HitListView(window, &dyn_hits(), VIEW_DYNDOMAIN) { g_dyn_view = this; }
CMumaView::CMumaView(ListWindow* window) : HitListView(window, &muma_hits(), VIEW_DYNDOMAIN) { g_muma_view = this; }
