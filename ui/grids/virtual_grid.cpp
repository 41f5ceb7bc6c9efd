#include "ui/grids/virtual_grid.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <numeric>

class VirtualGridTable : public wxGridTableBase {
 public:
  VirtualGridTable(VirtualGrid* grid, const std::vector<VirtualGridColumn>& columns)
      : grid_(grid), columns_(columns) {
    for (const auto& c : columns_) {
      auto* attr = new wxGridCellAttr;
      attr->SetReadOnly(true);
      attr->SetAlignment(c.align, wxALIGN_CENTRE);
      column_attrs_.push_back(attr);
    }
  }
  ~VirtualGridTable() override {
    for (auto* a : column_attrs_) a->DecRef();
  }

  int GetNumberRows() override { return rows_; }
  int GetNumberCols() override { return static_cast<int>(columns_.size()); }
  wxString GetValue(int row, int col) override {
    if (!grid_->cell_text || row < 0 || row >= rows_) return wxString();
    return wxString::FromUTF8(grid_->cell_text(row, col));
  }
  void SetValue(int, int, const wxString&) override {}
  bool IsEmptyCell(int, int) override { return false; }
  wxString GetColLabelValue(int col) override { return wxString::FromUTF8(columns_[col].title); }
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) override {
    wxGridCellAttr* base = column_attrs_[col];
    wxColour colour = grid_->cell_colour ? grid_->cell_colour(row, col) : wxColour();
    if (!colour.IsOk()) {
      base->IncRef();
      return base;
    }
    wxGridCellAttr* attr = base->Clone();
    attr->SetBackgroundColour(colour);
    return attr;
  }

  void SetRowCount(int rows) {
    if (rows == rows_) return;
    if (rows < rows_) {
      wxGridTableMessage msg(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, rows, rows_ - rows);
      rows_ = rows;
      if (GetView()) GetView()->ProcessTableMessage(msg);
    } else {
      wxGridTableMessage msg(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, rows - rows_);
      rows_ = rows;
      if (GetView()) GetView()->ProcessTableMessage(msg);
    }
  }
  int rows() const { return rows_; }
  void SetColumnRenderer(int column, wxGridCellRenderer* renderer) {
    column_attrs_[static_cast<size_t>(column)]->SetRenderer(renderer);
  }

 private:
  VirtualGrid* grid_;
  std::vector<VirtualGridColumn> columns_;
  std::vector<wxGridCellAttr*> column_attrs_;
  int rows_ = 0;
};

VirtualGrid::VirtualGrid(wxWindow* parent, wxWindowID id, const std::vector<VirtualGridColumn>& columns,
                         bool many_rows)
    : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxTAB_TRAVERSAL | wxWANTS_CHARS),
      columns_(columns),
      table_(new VirtualGridTable(this, columns)),
      many_rows_(many_rows) {
  SetTable(table_, true, wxGridSelectRows);
  HideRowLabels();
  EnableEditing(false);
  EnableGridLines(true);
  EnableDragRowSize(false);
  SetCellHighlightPenWidth(0);
  SetCellHighlightROPenWidth(0);
  DisableDragColMove();
  SetDefaultCellOverflow(false);
  SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
  // Headers drawn by the platform's renderer, which draws the sort mark (the generic one draws none).
  SetUseNativeColLabels(true);
  Bind(wxEVT_SIZE, &VirtualGrid::OnSize, this);
  Bind(wxEVT_GRID_SELECT_CELL, &VirtualGrid::OnSelectCell, this);
  Bind(wxEVT_GRID_CELL_LEFT_CLICK, &VirtualGrid::OnLeftClick, this);
  // A drag across rows selects nothing more: the row pressed stays the one selected row.
  DisableDragGridSize();
  GetGridWindow()->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
    if (many_rows_ || !(event.Dragging() && event.LeftIsDown())) event.Skip();
  });
  Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &VirtualGrid::OnDoubleClick, this);
  Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &VirtualGrid::OnRightClick, this);
  Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &VirtualGrid::OnLabelClick, this);
  Bind(wxEVT_KEY_DOWN, &VirtualGrid::OnMoveKey, this);
}

VirtualGrid::~VirtualGrid() = default;

void VirtualGrid::SetRowCount(int rows) {
  rows = std::max(rows, 0);
  // Rows appended after a selected row keep it selected; rows that go away take the selection with them.
  const bool keep = rows >= row_count() && SelectedRow() >= 0;
  if (!keep) {
    ClearSelection();
    last_selected_ = -1;
  }
  // All rows removed: the next rows are a new list, which starts at its top.
  if (rows == 0) Scroll(0, 0);
  // wxGrid makes the first cell current when rows come into an empty grid: that is nobody's choice.
  quiet_ = true;
  table_->SetRowCount(rows);
  quiet_ = false;
  if (!keep) ClearSelection();
  ForceRefresh();
}

void VirtualGrid::SetColumnMinWidth(int column, int pixels) {
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return;
  columns_[column].min_width = std::max(pixels, 0);
  FitColumns();
}

int VirtualGrid::row_count() const { return table_->rows(); }

int VirtualGrid::SelectedRow() const {
  wxArrayInt rows = GetSelectedRows();
  if (!rows.empty()) return rows[0];
  return last_selected_ >= 0 && last_selected_ < row_count() ? last_selected_ : -1;
}

std::vector<int> VirtualGrid::SelectedRows() const {
  wxArrayInt rows = GetSelectedRows();
  std::vector<int> out(rows.begin(), rows.end());
  std::sort(out.begin(), out.end());
  if (out.empty() && SelectedRow() >= 0) out.push_back(SelectedRow());
  return out;
}

void VirtualGrid::SetColumnRenderer(int column, wxGridCellRenderer* renderer) {
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) {
    if (renderer) renderer->DecRef();
    return;
  }
  table_->SetColumnRenderer(column, renderer);
}

void VirtualGrid::SelectQuietly(const std::vector<int>& rows, int cursor) {
  ClearSelection();
  last_selected_ = -1;
  if (cursor >= 0 && cursor < row_count()) {
    quiet_ = true;
    SetGridCursor(cursor, 0);
    quiet_ = false;
  }
  for (int row : rows) {
    if (row < 0 || row >= row_count()) continue;
    SelectRow(row, true);
    if (last_selected_ < 0) last_selected_ = row;
  }
}

void VirtualGrid::SelectOneRow(int row) {
  if (row < 0 || row >= row_count()) return;
  extend_ = false;
  SetGridCursor(row, 0);  // sends the selection notice
  SelectRow(row);
  MakeCellVisible(row, 0);
}

std::vector<int> fit_column_widths(const std::vector<int>& nominal, const std::vector<int>& minimum, int width) {
  const size_t n = nominal.size();
  std::vector<int> widths(n, 0);
  std::vector<bool> pinned(n, false);
  // Columns whose share would fall below their minimum keep the minimum; the others share what is left.
  for (bool again = true; again;) {
    again = false;
    long long left = width, total = 0;
    for (size_t i = 0; i < n; ++i) {
      if (pinned[i])
        left -= minimum[i];
      else
        total += nominal[i];
    }
    long long used = 0;
    size_t last_free = n;
    for (size_t i = 0; i < n; ++i)
      if (!pinned[i]) last_free = i;
    for (size_t i = 0; i < n; ++i) {
      if (pinned[i]) {
        widths[i] = minimum[i];
        continue;
      }
      long long w = i == last_free ? left - used : total > 0 ? left * nominal[i] / total : 0;
      w = std::max<long long>(w, 0);
      if (w < minimum[i]) {
        pinned[i] = true;
        again = true;
        break;
      }
      widths[i] = static_cast<int>(w);
      used += w;
    }
  }
  return widths;
}

void VirtualGrid::FitColumns() {
  const int total = std::accumulate(columns_.begin(), columns_.end(), 0,
                                    [](int s, const VirtualGridColumn& c) { return s + c.width; });
  int width = GetClientSize().x;
  if (total <= 0 || width <= 0) return;
  std::vector<int> nominal, minimum;
  wxClientDC dc(GetGridWindow());
  dc.SetFont(GetDefaultCellFont());
  for (const VirtualGridColumn& c : columns_) {
    nominal.push_back(c.width);
    // The text, the cell's margins and the grid line.
    const int text = c.min_text.empty() ? 0 : dc.GetTextExtent(wxString::FromUTF8(c.min_text)).x + 10;
    minimum.push_back(std::max(text, c.min_width));
  }
  const std::vector<int> widths = fit_column_widths(nominal, minimum, width);
  BeginBatch();
  for (size_t i = 0; i < widths.size(); ++i) SetColSize(static_cast<int>(i), widths[i]);
  EndBatch();
}

void VirtualGrid::RedrawCells() { ForceRefresh(); }

void VirtualGrid::RedrawRows(const std::vector<int>& rows) {
  wxWindow* cells = GetGridWindow();
  const int width = cells->GetClientSize().x;
  for (int row : rows) {
    if (row < 0 || row >= row_count()) continue;
    const wxRect rect = BlockToDeviceRect(wxGridCellCoords(row, 0), wxGridCellCoords(row, GetNumberCols() - 1));
    if (rect.IsEmpty()) continue;  // scrolled out of sight: painted when it comes back
    cells->RefreshRect(wxRect(0, rect.y, width, rect.height), false);
  }
}

void VirtualGrid::ClearSortMark() { UnsetSortingColumn(); }

void VirtualGrid::OnSize(wxSizeEvent& event) {
  event.Skip();
  CallAfter([this] { FitColumns(); });
}

void VirtualGrid::OnSelectCell(wxGridEvent& event) {
  event.Skip();
  if (quiet_) return;
  const int row = event.GetRow();
  // With many rows, a click with Shift or Ctrl and a key with Shift let the toolkit extend the selection
  // (Ctrl with a key jumps, and selects the row it jumps to alone).
  const bool extend = many_rows_ && extend_;
  extend_ = false;
  if (!extend) SelectRow(row);
  if (row == last_selected_) return;
  last_selected_ = row;
  if (on_selection_changed) on_selection_changed(row);
}

void VirtualGrid::OnLeftClick(wxGridEvent& event) {
  const int row = event.GetRow();
  extend_ = event.ShiftDown() || event.ControlDown();
  if (many_rows_ || !(event.ShiftDown() || event.ControlDown() || event.MetaDown()) || row < 0 ||
      row >= row_count()) {
    event.Skip();  // the grid's own plain click
    return;
  }
  // wxGrid would extend the selection to a block (Shift) or add the row to it (Ctrl).
  SetFocus();
  SelectOneRow(row);
}

void VirtualGrid::OnDoubleClick(wxGridEvent& event) {
  if (on_double_click && event.GetRow() >= 0) on_double_click(event.GetRow());
}

void VirtualGrid::OnRightClick(wxGridEvent& event) {
  const int row = event.GetRow();
  if (row < 0 || row >= row_count()) return;
  // A row of many selected keeps them.
  if (many_rows_ ? !IsInSelection(row, 0) : SelectedRow() != row) SelectOneRow(row);
  // wxGrid gives the press point in the whole control's coordinates already (header and row labels
  // counted in), where the owner shows its menu.
  if (on_right_click) on_right_click(row, event.GetPosition());
}

bool VirtualGrid::CursorCannotMove(int key) const {
  const int row = GetGridCursorRow();
  const int column = GetGridCursorCol();
  if (row < 0 || column < 0) return false;
  switch (key) {
    case WXK_DOWN: case WXK_NUMPAD_DOWN: case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN:
      return row >= row_count() - 1;
    case WXK_UP: case WXK_NUMPAD_UP: case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP:
      return row == 0;
    case WXK_LEFT: case WXK_NUMPAD_LEFT:
      return column == 0;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT:
      return column >= GetNumberCols() - 1;
    default:
      return false;
  }
}

namespace {

bool is_move_key(int key) {
  switch (key) {
    case WXK_UP: case WXK_NUMPAD_UP: case WXK_DOWN: case WXK_NUMPAD_DOWN:
    case WXK_LEFT: case WXK_NUMPAD_LEFT: case WXK_RIGHT: case WXK_NUMPAD_RIGHT:
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN:
    case WXK_HOME: case WXK_NUMPAD_HOME: case WXK_END: case WXK_NUMPAD_END:
      return true;
    default:
      return false;
  }
}

// A chord that asks for more than one row: Space with Shift or Ctrl (or both), which wxGrid answers by
// selecting the row, the column or everything, and Ctrl+A, the usual select-all.
bool selects_more(const wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_SPACE || key == WXK_NUMPAD_SPACE) return event.ShiftDown() || event.ControlDown();
  return (key == 'A' || key == 'a') && event.ControlDown() && !event.AltDown();
}

}  // namespace

void VirtualGrid::OnMoveKey(wxKeyEvent& event) {
  if (HandleKey(event)) return;
  const int key = event.GetKeyCode();
  if (many_rows_) {
    extend_ = event.ShiftDown();
    if (!event.HasAnyModifiers() && CursorCannotMove(key)) return;
    event.Skip();
    return;
  }
  // One row at a time. The chords that would select more leave the selected row as it is.
  if (selects_more(event)) return;
  // Shift with a key that moves (with Ctrl or not) moves as the key without Shift does: wxGrid would
  // select a block from the current row.
  if (event.ShiftDown() && is_move_key(key)) event.SetShiftDown(false);
  // A move that cannot go on (Down on the last row, Up on the first) leaves the selected row as it is:
  // wxGrid would take its highlight away while the output pane still shows its packet.
  if (!event.HasAnyModifiers() && CursorCannotMove(key)) return;
  event.Skip();
}

void VirtualGrid::OnLabelClick(wxGridEvent& event) {
  const int col = event.GetCol();
  if (!on_sort || col < 0 || event.GetRow() >= 0) {
    event.Skip();
    return;
  }
  const bool ascending = GetSortingColumn() == col ? !IsSortOrderAscending() : true;
  on_sort(col, ascending);
  SetSortingColumn(col, ascending);
}
