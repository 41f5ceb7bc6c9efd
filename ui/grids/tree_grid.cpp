/*
 * Shows a tree of owned rows in a wxDataViewCtrl. Each control item is the address of a
 * TreeGridRow, so the model finds cells, icons, parents and children through those pointers and
 * stores no other state. SetRows hands the whole tree to the model, tells the control to reread it
 * and expands every row; filling_ keeps that rebuild from raising selection notices. Size events
 * refit the columns after the resize is handled, and clicks and keys reach the owner through the
 * three std::function members.
 */
#include "ui/grids/tree_grid.h"

#include <wx/dc.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <numeric>

#include "ui/grids/percent_renderer.h"

TreeGridRow* TreeGridRow::AddChild(std::unique_ptr<TreeGridRow> row) {
  // GetParent reads this pointer to give the control each row's place in the tree.
  row->parent = this;
  children.push_back(std::move(row));
  return children.back().get();
}

class TreeGridModel : public wxDataViewModel {
 public:
  TreeGridModel(const std::vector<TreeGridColumn>& columns) : columns_(columns) {}

  std::vector<std::unique_ptr<TreeGridRow>> rows;
  std::vector<wxBitmapBundle> icons;

  unsigned int GetColumnCount() const override { return static_cast<unsigned>(columns_.size()); }
  wxString GetColumnType(unsigned int col) const override {
    // Column 0 is always icon-text, whatever its percent flag, to match the renderer chosen for it
    // in the constructor.
    if (col == 0) return wxS("wxDataViewIconText");
    return columns_[col].percent ? wxS("long") : wxS("string");
  }
  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int col) const override {
    // The item's ID is the row's address, so it is valid only while the model's rows own that row.
    auto* row = static_cast<TreeGridRow*>(item.GetID());
    // A row with fewer cells than columns shows empty text in the rest.
    wxString text = col < row->cells.size() ? wxString::FromUTF8(row->cells[col]) : wxString();
    if (col == 0) {
      wxBitmapBundle icon;
      // An icon index of -1 or past the end of icons gives an empty bundle.
      if (row->icon >= 0 && static_cast<size_t>(row->icon) < icons.size()) icon = icons[row->icon];
      value << wxDataViewIconText(text, icon);
    } else if (columns_[col].percent) {
      // A row with no percent entry for this column gets -1, the same value a row uses for "no
      // percentage".
      value = static_cast<long>(col < row->percent.size() ? row->percent[col] : -1);
    } else {
      value = text;
    }
  }
  // Read-only: every edit is refused.
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const override {
    auto* row = static_cast<TreeGridRow*>(item.GetID());
    // Returning false leaves the control's default colours in place for rows whose colour is
    // invalid.
    if (!row->background.IsOk()) return false;
    attr.SetBackgroundColour(row->background);
    return true;
  }
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    // Top rows have a null parent, and a null item is the control's invisible root.
    if (!item.IsOk()) return wxDataViewItem();
    return wxDataViewItem(static_cast<TreeGridRow*>(item.GetID())->parent);
  }
  bool IsContainer(const wxDataViewItem& item) const override {
    if (!item.IsOk()) return true;
    return !static_cast<TreeGridRow*>(item.GetID())->children.empty();
  }
  // Rows with sub-rows still show their values in every column.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
    // The invalid item is the root, whose children are the top rows.
    const auto& list = item.IsOk() ? static_cast<TreeGridRow*>(item.GetID())->children : rows;
    for (const auto& r : list) children.Add(wxDataViewItem(r.get()));
    return static_cast<unsigned>(list.size());
  }

 private:
  std::vector<TreeGridColumn> columns_;
};

TreeGrid::TreeGrid(wxWindow* parent, wxWindowID id, const std::vector<TreeGridColumn>& columns, long style)
    : wxDataViewCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style | wxBORDER_SIMPLE | wxTAB_TRAVERSAL),
      columns_(columns),
      model_(new TreeGridModel(columns)) {
  AssociateModel(model_);
  // AssociateModel holds its own reference, so dropping the one from new leaves the control as the
  // model's only owner. model_ stays a non-owning pointer.
  model_->DecRef();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TreeGridColumn& c = columns_[i];
    wxDataViewRenderer* renderer;
    if (i == 0)
      renderer = new wxDataViewIconTextRenderer(wxS("wxDataViewIconText"), wxDATAVIEW_CELL_INERT, c.align);
    else if (c.percent)
      renderer = new PercentRenderer();
    else
      renderer = new wxDataViewTextRenderer(wxS("string"), wxDATAVIEW_CELL_INERT, c.align);
    auto* column = new wxDataViewColumn(wxString::FromUTF8(c.title), renderer, static_cast<unsigned>(i),
                                        std::max(c.width, 1), c.align, 0);
    AppendColumn(column);
    if (i == 0) SetExpanderColumn(column);
  }
  Bind(wxEVT_SIZE, &TreeGrid::OnSize, this);
  Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &TreeGrid::OnSelection, this);
  Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &TreeGrid::OnActivated, this);
  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &TreeGrid::OnContextMenu, this);
  Bind(wxEVT_KEY_DOWN, &TreeGrid::OnKeyDown, this);
}

TreeGrid::~TreeGrid() = default;

void TreeGrid::SetIcons(const std::vector<wxBitmapBundle>& icons) { model_->icons = icons; }

const std::vector<std::unique_ptr<TreeGridRow>>& TreeGrid::rows() const { return model_->rows; }

static size_t count_rows(const std::vector<std::unique_ptr<TreeGridRow>>& rows) {
  size_t n = rows.size();
  // Each level adds its own rows, then the rows below them. Example: 2 top rows, one of them with
  // 3 sub-rows, gives 5.
  for (const auto& r : rows) n += count_rows(r->children);
  return n;
}

size_t TreeGrid::row_count() const { return count_rows(model_->rows); }

void TreeGrid::SetRows(std::vector<std::unique_ptr<TreeGridRow>> rows) {
  filling_ = true;
  // The selection holds pointers into the old rows, so it is cleared before those rows are freed.
  UnselectAll();
  model_->rows = std::move(rows);
  // A null parent maps these rows to the invisible root.
  for (auto& r : model_->rows) r->parent = nullptr;
  model_->Cleared();
  // Expanding only works after Cleared, because until then the control does not know the new
  // items.
  for (auto& r : model_->rows) ExpandAll(r.get());
  filling_ = false;
}

void TreeGrid::ExpandAll(TreeGridRow* row) {
  if (row->children.empty()) return;
  Expand(wxDataViewItem(row));
  for (auto& c : row->children) ExpandAll(c.get());
}

TreeGridRow* TreeGrid::SelectedRow() const {
  wxDataViewItem item = GetSelection();
  // GetSelection may give an invalid item when several rows are selected. In that case the first
  // item from GetSelections is used.
  if (!item.IsOk()) {
    wxDataViewItemArray items;
    if (GetSelections(items) > 0) item = items[0];
  }
  return item.IsOk() ? static_cast<TreeGridRow*>(item.GetID()) : nullptr;
}

void TreeGrid::SelectRow(TreeGridRow* row) {
  // Clearing first means a null row leaves nothing selected.
  UnselectAll();
  if (!row) return;
  Select(wxDataViewItem(row));
  EnsureVisible(wxDataViewItem(row));
}

wxRect TreeGrid::RowRect(TreeGridRow* row) const { return GetItemRect(wxDataViewItem(row)); }

void TreeGrid::FitColumns() {
  const int total = std::accumulate(columns_.begin(), columns_.end(), 0,
                                    [](int s, const TreeGridColumn& c) { return s + c.width; });
  int width = GetClientSize().x - 4;
  if (total <= 0 || width <= 0) return;
  int used = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The remainder goes to the last column. Example: nominal widths 100, 50 and 50 (total 200)
    // with width 400 give 200 and 100, and the last column gets 400 − 300 = 100.
    int w = i + 1 == columns_.size() ? width - used : static_cast<int>(static_cast<long long>(width) * columns_[i].width / total);
    w = std::max(w, columns_[i].width == 0 ? 0 : 1);
    // The last column's remainder can drop below zero when earlier columns were raised to 1; the
    // width set is clamped at 0.
    GetColumn(static_cast<unsigned>(i))->SetWidth(std::max(w, 0));
    used += w;
  }
}

void TreeGrid::OnSize(wxSizeEvent& event) {
  event.Skip();
  // Deferred so FitColumns runs after this event, including the base class's handling of it.
  CallAfter([this] { FitColumns(); });
}

void TreeGrid::OnSelection(wxDataViewEvent&) {
  if (filling_) return;
  if (on_selection_changed) on_selection_changed(SelectedRow());
}

void TreeGrid::OnActivated(wxDataViewEvent& event) {
  if (!event.GetItem().IsOk()) return;
  if (on_double_click) on_double_click(static_cast<TreeGridRow*>(event.GetItem().GetID()));
}

void TreeGrid::OnContextMenu(wxDataViewEvent& event) {
  wxDataViewItem item = event.GetItem();
  if (!item.IsOk()) return;  // below the last row: no row, no menu
  auto* row = static_cast<TreeGridRow*>(item.GetID());
  // A row that is already selected, even as one of several, keeps the selection as it is.
  if (!IsSelected(item)) {
    UnselectAll();
    Select(item);
    if (on_selection_changed) on_selection_changed(row);
  }
  wxPoint point = event.GetPosition();
  // When the event carries no position, the current mouse position is used instead.
  if (point == wxDefaultPosition) point = ScreenToClient(wxGetMousePosition());
  if (on_right_click) on_right_click(row, point);
}

void TreeGrid::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const bool home = key == WXK_HOME || key == WXK_NUMPAD_HOME;
  const bool end = key == WXK_END || key == WXK_NUMPAD_END;
  // Only the exact modifier set Ctrl with Home or End is handled here; any other key, or an empty
  // grid, goes on to the control.
  if (event.GetModifiers() != wxMOD_CONTROL || !(home || end) || model_->rows.empty()) {
    event.Skip();
    return;
  }
  TreeGridRow* row = home ? model_->rows.front().get() : model_->rows.back().get();
  // The last row shown: down through the last sub-rows of expanded rows.
  while (end && !row->children.empty() && IsExpanded(wxDataViewItem(row))) row = row->children.back().get();
  MoveSelectionTo(row);
}

void TreeGrid::MoveSelectionTo(TreeGridRow* row) {
  const wxDataViewItem item(row);
  UnselectAll();
  Select(item);
  // The current item moves as well, so the next arrow key starts from this row.
  SetCurrentItem(item);
  EnsureVisible(item);
  if (on_selection_changed) on_selection_changed(row);
}
