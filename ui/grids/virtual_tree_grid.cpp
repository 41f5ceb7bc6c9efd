/*
 * Turns the generic virtual grid into a tree. TreeShape maps between items (places in tree order)
 * and the rows shown, and each row-based callback of the base grid goes through ItemAt to the
 * owner's item callbacks. TreeCellRenderer paints column 0 and PercentCellRenderer paints the
 * listed percentage columns. Expanding and collapsing, whether from a button press or a key, go
 * through Reshape. Reshape changes the shape, resets the row count, and carries the selection and
 * the cursor over by item rather than by row.
 */
#include "ui/grids/virtual_tree_grid.h"

#include <wx/dc.h>
#include <wx/renderer.h>

#include <algorithm>

#include "ui/grids/percent_renderer.h"

// Column 0: indent, expand button, icon, text.
class TreeCellRenderer : public wxGridCellStringRenderer {
 public:
  // Lays the cell out left to right by advancing x. First comes the item's indent, then a
  // kIndent-square button centred vertically when the item has children, then a kIndent step on
  // every row once the list is a tree, so leaf text lines up with the parents' text. Next comes
  // the icon, inset by 1 with 4 pixels after it, or a 2-pixel gap when there is no icon, and then
  // the centred text. Example: depth 1 in a tree puts the icon at rect.x + 2 + 16 + 16 + 1 =
  // rect.x + 35.
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool selected) override {
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, selected);  // the background
    // The cast relies on this renderer being set on a VirtualTreeGrid, as that grid's constructor
    // does.
    auto& tree = static_cast<VirtualTreeGrid&>(grid);
    const int item = tree.ItemAt(row);
    // A row past the shown items keeps just its background.
    if (item < 0) return;
    // Clipping keeps long text and the bitmap inside the cell.
    wxDCClipper clip(dc, rect);
    int x = rect.x + tree.IndentOf(item);
    if (tree.HasChildren(item)) {
      const wxRect button(x, rect.y + (rect.height - VirtualTreeGrid::kIndent) / 2, VirtualTreeGrid::kIndent,
                          VirtualTreeGrid::kIndent);
      wxRendererNative::Get().DrawTreeItemButton(tree.GetGridWindow(), dc, button,
                                                 tree.IsExpanded(item) ? int{wxCONTROL_EXPANDED} : 0);
    }
    // tree_ is set when any item is deeper than the one before it. A flat list keeps no button
    // room, so its text starts right after the 2-pixel indent.
    if (tree.tree_) x += VirtualTreeGrid::kIndent;
    const int icon = tree.item_icon ? tree.item_icon(item) : -1;
    // An icon number outside icons_, or a bitmap that did not load, counts as no icon.
    if (icon >= 0 && static_cast<size_t>(icon) < tree.icons_.size() && tree.icons_[icon].IsOk()) {
      const wxBitmap& bitmap = tree.icons_[icon];
      dc.DrawBitmap(bitmap, x + 1, rect.y + (rect.height - bitmap.GetHeight()) / 2, true);
      x += bitmap.GetWidth() + 4;
    } else {
      x += 2;
    }
    SetTextColoursAndFont(grid, attr, dc, selected);
    // The owner gives UTF-8; with no item_text the cell stays blank.
    const wxString text = wxString::FromUTF8(tree.item_text ? tree.item_text(item, col) : std::string());
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, x, rect.y + (rect.height - extent.y) / 2);
  }
  wxGridCellRenderer* Clone() const override { return new TreeCellRenderer; }
};

namespace {

// A percentage column: the value's text and bar (paint_percent_cell); nothing for -1.
class PercentCellRenderer : public wxGridCellStringRenderer {
 public:
  // Paints only the background when there is no item, no item_percent, or a negative value.
  // Otherwise paint_percent_cell draws into the clipped cell with the grid's text colours already
  // on the dc.
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool selected) override {
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, selected);
    auto& tree = static_cast<VirtualTreeGrid&>(grid);
    const int item = tree.ItemAt(row);
    const int value = item >= 0 && tree.item_percent ? tree.item_percent(item, col) : -1;
    if (value < 0) return;
    wxDCClipper clip(dc, rect);
    SetTextColoursAndFont(grid, attr, dc, selected);
    paint_percent_cell(tree.GetGridWindow(), dc, rect, value);
  }
  wxGridCellRenderer* Clone() const override { return new PercentCellRenderer; }
};

bool is_key(int key, std::initializer_list<int> keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

}  // namespace

VirtualTreeGrid::VirtualTreeGrid(wxWindow* parent, wxWindowID id, const std::vector<VirtualGridColumn>& columns,
                                 const std::vector<int>& percent_columns, bool many_rows)
    : VirtualGrid(parent, id, columns, many_rows) {
  // The base grid asks by row; these adapters turn the row into its item, so the owner's callbacks
  // see only item numbers.
  cell_text = [this](int row, int column) {
    const int item = ItemAt(row);
    return item >= 0 && item_text ? item_text(item, column) : std::string();
  };
  cell_colour = [this](int row, int) {
    const int item = ItemAt(row);
    return item >= 0 && item_colour ? item_colour(item) : wxColour();
  };
  SetColumnRenderer(0, new TreeCellRenderer);
  for (int column : percent_columns) SetColumnRenderer(column, new PercentCellRenderer);
  // Room for a 16-pixel icon and the expand button.
  SetDefaultRowSize(std::max(GetDefaultRowSize(), kIndent + 4), true);
  // Bound on the cells' window so that a press on the expand button can be consumed before the
  // base grid selects. The double click is bound as well, so a quick second press on the button
  // toggles again.
  GetGridWindow()->Bind(wxEVT_LEFT_DOWN, &VirtualTreeGrid::OnPress, this);
  GetGridWindow()->Bind(wxEVT_LEFT_DCLICK, &VirtualTreeGrid::OnPress, this);
}

// Each bundle is rendered once at 16x16; item_icon numbers index this vector in the order given.
void VirtualTreeGrid::SetIcons(const std::vector<wxBitmapBundle>& icons) {
  icons_.clear();
  for (const wxBitmapBundle& b : icons) icons_.push_back(b.GetBitmap(wxSize(16, 16)));
}

// Example: depths {0,0,1} make tree_ true at the second pair, while {0,0,0} leave it false. The
// old selection is dropped before the shape changes, because its rows would name other items
// afterwards.
void VirtualTreeGrid::SetItems(std::vector<uint8_t> depths, const std::vector<int32_t>& collapsed) {
  tree_ = false;
  for (size_t i = 0; i + 1 < depths.size() && !tree_; ++i) tree_ = depths[i + 1] > depths[i];
  SelectQuietly({}, -1);  // no row of the old items stays selected
  shape_.Reset(std::move(depths), collapsed);
  // The row count is the number of rows shown, not the number of items: hidden sub-items have no
  // row.
  SetRowCount(shape_.shown_count());
}

// Items without a shown row are skipped; the first row left becomes the cursor, or -1 when none is
// left.
void VirtualTreeGrid::SelectItems(const std::vector<int>& items) {
  std::vector<int> rows;
  for (int item : items)
    if (RowOf(item) >= 0) rows.push_back(RowOf(item));
  SelectQuietly(rows, rows.empty() ? -1 : rows.front());
  ForceRefresh();
}

// Depth 0 gives 2 pixels and each level adds kIndent, so depth 3 gives 50.
int VirtualTreeGrid::IndentOf(int item) const { return 2 + shape_.depth(item) * kIndent; }

// Uses the same x and vertical centring as TreeCellRenderer. The cell's origin is turned into
// scrolled coordinates, so the result compares directly with mouse positions in the cells' window.
wxRect VirtualTreeGrid::ButtonRect(int row) const {
  const int item = ItemAt(row);
  if (item < 0 || !HasChildren(item)) return wxRect();
  const wxRect cell = CellToRect(row, 0);
  const wxPoint at = CalcScrolledPosition(cell.GetPosition());
  return wxRect(at.x + IndentOf(item), at.y + (cell.height - kIndent) / 2, kIndent, kIndent);
}

bool VirtualTreeGrid::Collapse(int item) { return Reshape(item, true); }
bool VirtualTreeGrid::Expand(int item) { return Reshape(item, false); }

// Records the selection and the cursor as items first, because the rows under them shift once rows
// appear or vanish. Duplicates are merged, so three selected children of an item that collapses
// become one selected row. The change is reported only when an item was selected before and the
// selected item now differs.
bool VirtualTreeGrid::Reshape(int item, bool collapse) {
  std::vector<int> items;
  for (int row : SelectedRows()) items.push_back(ItemAt(row));
  const int cursor_item = ItemAt(GetGridCursorRow());
  const int before = SelectedItem();
  // Nothing else changes when the shape reports no change, as when expanding an item that is
  // already expanded.
  if (!(collapse ? shape_.Collapse(item) : shape_.Expand(item))) return false;
  SetRowCount(shape_.shown_count());
  std::vector<int> rows;
  for (int i : items) {
    const int row = RowOf(i) >= 0 ? RowOf(i) : RowOf(item);  // hidden: the row collapsed takes it
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  // The cursor follows the same rule: a hidden item's cursor goes to the collapsed row.
  const int cursor = RowOf(cursor_item) >= 0 ? RowOf(cursor_item) : RowOf(item);
  SelectQuietly(rows, cursor);
  ForceRefresh();
  if (before >= 0 && SelectedItem() != before && on_selection_changed) on_selection_changed(SelectedRow());
  return true;
}

// Row and column come from unscrolled coordinates, but ButtonRect is in scrolled ones, so the raw
// event position is tested against it.
void VirtualTreeGrid::OnPress(wxMouseEvent& event) {
  const wxPoint at = CalcUnscrolledPosition(event.GetPosition());
  const int row = YToRow(at.y);
  const int col = XToCol(at.x);
  if (row >= 0 && col == 0 && ButtonRect(row).Contains(event.GetPosition())) {
    const int item = ItemAt(row);
    SetFocus();
    // The item's state picks the direction: an expanded item collapses and a collapsed one
    // expands.
    Reshape(item, IsExpanded(item));
    return;  // the press is the button's: no selection
  }
  // Any other press goes on to the base grid's own handling.
  event.Skip();
}

// Returns false for keys it does not own, so the base grid handles them; true means consumed even
// when nothing changed. Arrows count only without modifiers, while + and - also count with Shift.
bool VirtualTreeGrid::HandleKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const int mods = event.GetModifiers();
  const bool arrow = is_key(key, {WXK_LEFT, WXK_NUMPAD_LEFT, WXK_RIGHT, WXK_NUMPAD_RIGHT});
  const bool plus = is_key(key, {'+', '=', WXK_ADD, WXK_NUMPAD_ADD});
  const bool minus = is_key(key, {'-', WXK_SUBTRACT, WXK_NUMPAD_SUBTRACT});
  if (!(arrow && mods == 0) && !((plus || minus) && (mods == 0 || mods == wxMOD_SHIFT))) return false;
  int row = GetGridCursorRow();
  // With no cursor row, the selected row is used.
  if (row < 0) row = SelectedRow();
  const int item = ItemAt(row);
  if (item < 0) return true;
  const bool right = plus || is_key(key, {WXK_RIGHT, WXK_NUMPAD_RIGHT});
  if (right) {
    // Right on an item that does not expand moves down one row, but only when the item is
    // expanded; that row is its first sub-row in tree order. + never moves.
    if (!Expand(item) && !plus && IsExpanded(item)) SelectOneRow(row + 1);
    return true;
  }
  // Left on an item that does not collapse goes to its parent, provided there is one and it is
  // shown; - never moves.
  if (!Collapse(item) && !minus) {
    const int parent = shape_.parent(item);
    if (parent >= 0 && RowOf(parent) >= 0) SelectOneRow(RowOf(parent));
  }
  return true;
}
