// The tree grid of the output pane's layer grid and the packet detail dialog (small trees; the statistics
// windows use the virtual tree grid): a wxDataViewCtrl over a model of rows that may own sub-rows, each row with its cell texts, an icon,
// a background colour and percentage cells; read-only, whole rows selected, columns sized to the width,
// and the three notices (selection changed, double click, right click that first selects its row).
#pragma once

#include <wx/bmpbndl.h>
#include <wx/dataview.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TreeGridRow {
  std::vector<std::string> cells;  // UTF-8
  std::vector<int> percent;        // per cell: the percentage shown as a bar, or -1 for plain text
  int icon = -1;                   // index into the grid's icons, -1 none
  wxColour background;             // invalid: the default colours
  long data = -1;                  // the owner's value (an item index)
  std::vector<std::unique_ptr<TreeGridRow>> children;
  TreeGridRow* parent = nullptr;

  TreeGridRow* AddChild(std::unique_ptr<TreeGridRow> row);
};

struct TreeGridColumn {
  std::string title;  // UTF-8
  int width;          // nominal width; the columns share the grid's width in proportion
  bool percent = false;
  wxAlignment align = wxALIGN_LEFT;
};

class TreeGridModel;

class TreeGrid : public wxDataViewCtrl {
 public:
  // style: wxDV_MULTIPLE for extended selection, wxDV_NO_HEADER without column header.
  TreeGrid(wxWindow* parent, wxWindowID id, const std::vector<TreeGridColumn>& columns, long style = 0);
  ~TreeGrid() override;

  void SetIcons(const std::vector<wxBitmapBundle>& icons);
  // Replaces every row (expanded); the old rows are freed.
  void SetRows(std::vector<std::unique_ptr<TreeGridRow>> rows);
  void ClearRows() { SetRows({}); }
  const std::vector<std::unique_ptr<TreeGridRow>>& rows() const;
  size_t row_count() const;  // all rows, sub-rows included
  // The first selected row, or null.
  TreeGridRow* SelectedRow() const;
  void SelectRow(TreeGridRow* row);
  // Sizes the columns to the width in proportion to their nominal widths.
  void FitColumns();
  // Where a row is shown (client coordinates), for tests.
  wxRect RowRect(TreeGridRow* row) const;

  std::function<void(TreeGridRow*)> on_selection_changed;
  std::function<void(TreeGridRow*)> on_double_click;
  std::function<void(TreeGridRow*, const wxPoint& client_point)> on_right_click;

 private:
  void OnSize(wxSizeEvent& event);
  void OnSelection(wxDataViewEvent& event);
  void OnActivated(wxDataViewEvent& event);
  void OnContextMenu(wxDataViewEvent& event);
  // Ctrl+Home and Ctrl+End select the first and the last row shown (the native list would move only
  // its focus there).
  void OnKeyDown(wxKeyEvent& event);
  // The row becomes the one selected and current row, scrolled into view, with the selection notice.
  void MoveSelectionTo(TreeGridRow* row);
  void ExpandAll(TreeGridRow* row);

  std::vector<TreeGridColumn> columns_;
  TreeGridModel* model_;
  bool filling_ = false;
};
