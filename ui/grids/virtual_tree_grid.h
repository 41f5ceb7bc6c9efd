// The virtual grid over a tree (the statistics lists): the owner's rows are the tree's items in tree order
// (each item followed by its sub-items), each with its depth; the grid shows the items of expanded rows and
// asks the owner for the cells of the rows it paints only. The first column shows the depth as an indent,
// an expand button on a row with sub-rows, the item's icon and its text; percentage columns paint a bar.
// Selection and keys follow the virtual grid's rules; besides, a click on the button, Right or + expand a
// row, Left or - collapse it (Left on a row that is not expanded goes to the row above it), and Right on
// an expanded row goes to its first sub-row.
#pragma once

#include <wx/bmpbndl.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/grids/tree_shape.h"
#include "ui/grids/virtual_grid.h"

class VirtualTreeGrid : public VirtualGrid {
 public:
  static constexpr int kIndent = 16;  // pixels per depth, and the width of the expand button's room

  VirtualTreeGrid(wxWindow* parent, wxWindowID id, const std::vector<VirtualGridColumn>& columns,
                  const std::vector<int>& percent_columns, bool many_rows = false);

  void SetIcons(const std::vector<wxBitmapBundle>& icons);

  // The owner's items, by the item's number (its place in tree order).
  std::function<std::string(int item, int column)> item_text;
  std::function<int(int item)> item_icon;                // -1: none
  std::function<int(int item, int column)> item_percent;  // -1: nothing painted
  std::function<wxColour(int item)> item_colour;          // invalid: the default colours

  // New items, each with its depth (every row expanded except the items listed); no row is selected. The
  // grid stays scrolled where it was (no items scroll to the top).
  void SetItems(std::vector<uint8_t> depths, const std::vector<int32_t>& collapsed = {});
  int item_count() const { return shape_.row_count(); }
  const TreeShape& shape() const { return shape_; }
  // The item of a row shown, or -1; the row of an item, or -1 when it is hidden.
  int ItemAt(int row) const { return shape_.row_at(row); }
  int RowOf(int item) const { return shape_.place_of(item); }
  int SelectedItem() const { return ItemAt(SelectedRow()); }
  // Selects the items shown (hidden ones are left out), with no notice and no scrolling.
  void SelectItems(const std::vector<int>& items);

  bool IsExpanded(int item) const { return shape_.expanded(item); }
  bool HasChildren(int item) const { return shape_.has_children(item); }
  // False when nothing changes. A selected row that becomes hidden gives its selection to the row
  // collapsed.
  bool Collapse(int item);
  bool Expand(int item);
  // The expand button of a row shown, in the cells' window (scrolled) coordinates; empty without one.
  wxRect ButtonRect(int row) const;

 protected:
  bool HandleKey(wxKeyEvent& event) override;

 private:
  friend class TreeCellRenderer;
  void OnPress(wxMouseEvent& event);
  bool Reshape(int item, bool collapse);
  // Where the expand button's room begins in a cell of column 0 (x relative to the cell), and whether the
  // list has any row with sub-rows (a flat list keeps no room for buttons).
  int IndentOf(int item) const;

  TreeShape shape_;
  bool tree_ = false;
  std::vector<wxBitmap> icons_;
};
