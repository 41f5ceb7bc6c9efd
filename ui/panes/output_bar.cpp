/*
 * Fills the three pages of the output notebook: a one-row, read-only grid of run status with a red
 * notice line below it, a tree of a packet's protocol layers, and a read-only hex dump of its
 * bytes. The timer feeds UpdateRunStatus, which builds the row anew after each Reset and otherwise
 * rewrites its cells, recomputing the column widths each time. The packet list drives
 * ClearPacketDetail, ShowPacketLayers and ShowPacketBytes. The constructor publishes the bar in
 * g_output_bar, and the destructor clears it only if it still points here.
 */
#include "ui/panes/output_bar.h"

#include <wx/aui/auibook.h>
#include <wx/dcclient.h>
#include <wx/dataview.h>
#include <wx/grid.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "hexdump/dump_ctrl.h"

COutputBar* g_output_bar = nullptr;

namespace {

wxString U(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Puts the control into the page with a sizer so it fills it.
void fill_page(wxWindow* page, wxWindow* control) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(control, 1, wxEXPAND);
  page->SetSizer(sizer);
  page->Layout();
}

}  // namespace

COutputBar::COutputBar(wxAuiNotebook* book) {
  // The notebook must already hold at least three pages; the bar only adds controls to them.
  wxWindow* pages[3] = {book->GetPage(0), book->GetPage(1), book->GetPage(2)};

  status_ = new wxGrid(pages[0], 1, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
  status_->CreateGrid(0, kRunStatusColumns, wxGrid::wxGridSelectRows);
  status_->SetRowLabelSize(0);
  status_->EnableEditing(false);
  status_->EnableDragGridSize(false);
  status_->DisableDragRowSize();
  for (int c = 0; c < kRunStatusColumns; ++c) {
    status_->SetColLabelValue(c, U(kRunStatusCaptions[c]));
    auto* attr = new wxGridCellAttr;
    // Columns 0 and 1 are left-aligned and every later column is centred; all are read-only.
    attr->SetAlignment(c >= 2 ? wxALIGN_CENTRE : wxALIGN_LEFT, wxALIGN_CENTRE);
    attr->SetReadOnly(true);
    status_->SetColAttr(c, attr);
  }
  // Each resize of the grid redistributes the column widths.
  status_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    SizeColumns();
  });
  notice_ = new wxStaticText(pages[0], wxID_ANY, wxString());
  notice_->SetForegroundColour(*wxRED);
  auto* status_sizer = new wxBoxSizer(wxVERTICAL);
  status_sizer->Add(status_, 1, wxEXPAND);
  status_sizer->Add(notice_, 0, wxEXPAND | wxALL, 3);
  pages[0]->SetSizer(status_sizer);
  // Hidden until ShowNotice gets a non-empty text, so the grid takes the page's whole height.
  notice_->Hide();
  pages[0]->Layout();

  layers_ = new wxDataViewTreeCtrl(pages[1], 1, wxDefaultPosition, wxDefaultSize,
                                   wxDV_NO_HEADER | wxDV_SINGLE | wxBORDER_SIMPLE);
  fill_page(pages[1], layers_);

  dump_ = new CDumpCtrl(pages[2], wxID_ANY);
  dump_->SetReadOnly(true);
  dump_->EnableRangeSelection(true);
  dump_->SetToolTipFormat(kToolTipTemplate);
  fill_page(pages[2], dump_);

  g_output_bar = this;
}

COutputBar::~COutputBar() {
  if (g_output_bar == this) g_output_bar = nullptr;
}

void COutputBar::SizeColumns() {
  // Columns fill the grid's width in proportion to their nominal widths.
  int width = status_->GetClientSize().x;
  // Returns while the grid has no width yet, for example while it is hidden.
  if (width <= 0) return;
  // The first column keeps room for the whole of its text (the name with the progress of a timed run).
  int first_min = 0;
  if (status_->GetNumberRows() > 0) {
    wxClientDC dc(status_->GetGridWindow());
    dc.SetFont(status_->GetDefaultCellFont());
    // The text width of cell (0, 0) plus 16 pixels; with no row, the first column gets no minimum.
    first_min = dc.GetTextExtent(status_->GetCellValue(0, 0)).x + 16;
  }
  const auto widths = run_status_column_widths(width, first_min);
  // Each width is kept at 1 pixel or more.
  for (int c = 0; c < kRunStatusColumns; ++c) status_->SetColSize(c, std::max(widths[c], 1));
}

void COutputBar::UpdateRunStatus(bool project_unconfigured, const RunStatusInput& input) {
  if (project_unconfigured) return;
  // has_row_ is false at the start and after Reset. In that case the old rows are deleted and the
  // row text is cleared, while rate_ carries over from earlier updates.
  bool new_row = !has_row_;
  if (new_row) {
    if (status_->GetNumberRows() > 0) status_->DeleteRows(0, status_->GetNumberRows());
    row_ = RunStatusRow{};
  }
  fill_run_status(input, &rate_, &row_);
  if (new_row) {
    status_->AppendRows(1);
    // Column 6 of the new row gets a white background.
    status_->SetCellBackgroundColour(0, 6, *wxWHITE);
    has_row_ = true;
  }
  for (int c = 0; c < kRunStatusColumns; ++c) status_->SetCellValue(0, c, U(row_[c]));
  // Resized after writing, because the first column's minimum depends on its new text.
  SizeColumns();
  status_->ForceRefresh();
}

void COutputBar::ShowNotice(const std::string& text) {
  notice_->SetLabel(U(text));
  notice_->Show(!text.empty());
  // The page's layout is redone so the grid gives up, or takes back, the line's height.
  notice_->GetParent()->Layout();
}

std::string COutputBar::notice() const {
  // A hidden notice reads as empty.
  return notice_->IsShown() ? std::string(notice_->GetLabel().utf8_str()) : std::string();
}

void COutputBar::Reset() {
  ShowNotice("");
  has_row_ = false;
  // The rows go now, not at the next update, so the grid shows nothing until then.
  if (status_->GetNumberRows() > 0) status_->DeleteRows(0, status_->GetNumberRows());
  ClearPacketDetail();
}

void COutputBar::ClearPacketDetail() {
  layers_->DeleteAllItems();
  layer_rows_ = 0;
  dump_->SetData(0, nullptr, 0, true);
}

void COutputBar::ShowPacketBytes(const uint8_t* bytes, int count) { dump_->SetData(count, bytes, 0, true); }

void COutputBar::ShowPacketLayers(const std::vector<std::string>& texts, const std::vector<int>& parents) {
  layers_->DeleteAllItems();
  std::vector<wxDataViewItem> items;
  // The first pass marks the rows that have sub-rows, so they are made as containers. A parent
  // index counts only when it names an earlier row; a missing, negative or forward index puts the
  // row at the top level.
  std::vector<bool> has_children(texts.size(), false);
  for (size_t i = 0; i < texts.size(); ++i) {
    int p = i < parents.size() ? parents[i] : -1;
    if (p >= 0 && static_cast<size_t>(p) < i) has_children[p] = true;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    int p = i < parents.size() ? parents[i] : -1;
    // For texts {Eth, IP, TCP} with parents {-1, 0, 1}, Eth and IP become containers: Eth at the
    // top level, IP under Eth, and TCP a plain item under IP.
    wxDataViewItem parent = (p >= 0 && static_cast<size_t>(p) < i) ? items[p] : wxDataViewItem();
    items.push_back(has_children[i] ? layers_->AppendContainer(parent, U(texts[i]))
                                    : layers_->AppendItem(parent, U(texts[i])));
  }
  // Rows with sub-rows start expanded (parents come before their sub-rows, so each is open to show).
  for (size_t i = 0; i < items.size(); ++i)
    if (has_children[i]) layers_->Expand(items[i]);
  // Counts every text, including rows placed at the top level because of a bad parent index.
  layer_rows_ = static_cast<int>(texts.size());
}

std::string COutputBar::StatusCell(int column) const {
  // Returns empty without a row or for a column outside 0 to kRunStatusColumns - 1.
  if (!has_row_ || column < 0 || column >= kRunStatusColumns) return {};
  return std::string(status_->GetCellValue(0, column).utf8_str());
}
