// The virtual grid of the packet list and the alert lists: a wxGrid over a table that stores nothing but
// the row count and asks its owner for the text (and colour) of each cell it paints. Read-only, whole rows
// selected one at a time (Shift and Ctrl change nothing, with a click or a key; a grid made for many rows
// lets them extend the selection), columns sized to the width, a sort mark on header clicks, and the three
// notices.
#pragma once

#include <wx/grid.h>

#include <functional>
#include <string>
#include <vector>

struct VirtualGridColumn {
  std::string title;  // UTF-8
  int width;
  int align = wxALIGN_LEFT;
  // A text the column is never narrower than (UTF-8, measured in the cells' font); empty: none.
  std::string min_text = {};
  int min_width = 0;  // pixels the column keeps however narrow the grid (the others share the rest)
};

// Column widths that fill `width` in proportion to the nominal widths, except that no column is given
// less than its minimum (those keep their minimum and the others share the rest). The widths add up to
// `width` unless the minimums alone are wider.
std::vector<int> fit_column_widths(const std::vector<int>& nominal, const std::vector<int>& minimum, int width);

class VirtualGridTable;

class VirtualGrid : public wxGrid {
 public:
  // many_rows: Shift and Ctrl extend the selection (with a click, a drag or a key), as the toolkit does.
  VirtualGrid(wxWindow* parent, wxWindowID id, const std::vector<VirtualGridColumn>& columns,
              bool many_rows = false);
  ~VirtualGrid() override;

  // The owner's cells: text of (row, column), and the background colour (invalid: default).
  std::function<std::string(int row, int column)> cell_text;
  std::function<wxColour(int row, int column)> cell_colour;

  // A new row count. Rows appended keep the selected row; when rows go away no row is selected afterwards
  // (and none is reported as selected). A count of 0 removes all rows and scrolls back to the top.
  void SetRowCount(int rows);
  // Sets the least width of a column (see VirtualGridColumn::min_width).
  void SetColumnMinWidth(int column, int pixels);
  int row_count() const;
  // The selected row, or -1 (of many, the first).
  int SelectedRow() const;
  // Every row selected, in order.
  std::vector<int> SelectedRows() const;
  bool many_rows() const { return many_rows_; }
  // The column's cells are painted by the renderer (the grid takes the reference).
  void SetColumnRenderer(int column, wxGridCellRenderer* renderer);
  void SelectOneRow(int row);
  void FitColumns();
  // Repaints the visible cells (their texts may have changed).
  void RedrawCells();
  // Repaints the cells of these rows (rows past the count are ignored).
  void RedrawRows(const std::vector<int>& rows);
  void ClearSortMark();

  std::function<void(int row)> on_selection_changed;
  std::function<void(int row)> on_double_click;
  std::function<void(int row, const wxPoint& client_point)> on_right_click;
  // A header click: the column and the direction. Without it, headers do not sort.
  std::function<void(int column, bool ascending)> on_sort;

 protected:
  // A key the grid handles before the rules below (true: handled, the key goes no further).
  virtual bool HandleKey(wxKeyEvent&) { return false; }
  // The rows selected and the cursor row, with no selection notice and no scrolling.
  void SelectQuietly(const std::vector<int>& rows, int cursor);

 private:
  void OnSize(wxSizeEvent& event);
  void OnSelectCell(wxGridEvent& event);
  // A click with Shift or Ctrl held selects the clicked row alone, as a plain click does.
  void OnLeftClick(wxGridEvent& event);
  void OnDoubleClick(wxGridEvent& event);
  void OnRightClick(wxGridEvent& event);
  void OnLabelClick(wxGridEvent& event);
  // The keys leave one row selected: Shift with a key that moves moves as the key alone does; Space with
  // Shift or Ctrl, and Ctrl+A, select nothing more.
  void OnMoveKey(wxKeyEvent& event);
  // True for a key that moves the cursor when the cursor cannot move that way.
  bool CursorCannotMove(int key) const;

  std::vector<VirtualGridColumn> columns_;
  VirtualGridTable* table_;
  int last_selected_ = -1;
  bool quiet_ = false;  // the grid's own moves of the current cell are no selection
  bool many_rows_ = false;
  bool extend_ = false;  // the click or key that moves the current cell now extends the selection
};
