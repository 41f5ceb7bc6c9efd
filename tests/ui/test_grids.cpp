// The two grid layers and the list windows' frame, on the test display.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "tests/gui/gui_test.h"
#include "ui/grids/percent_renderer.h"
#include "ui/grids/tree_grid.h"
#include "ui/grids/virtual_grid.h"
#include "ui/grids/virtual_tree_grid.h"
#include "ui/art/art.h"
#include "ui/views/list_window.h"

namespace {

std::unique_ptr<TreeGridRow> row(const std::string& name, int percent = -1) {
  auto r = std::make_unique<TreeGridRow>();
  r->cells = {name, "1", "2", "", ""};
  r->percent = {-1, -1, -1, percent, percent};
  return r;
}

std::vector<TreeGridColumn> stat_columns() {
  return {{"名称", 230}, {"网络包数量", 100}, {"网络流量", 100}, {"网络包数量比例%", 150, true}, {"流量比例%", 150, true}};
}

int column_sum(wxDataViewCtrl* grid) {
  int sum = 0;
  for (unsigned i = 0; i < grid->GetColumnCount(); ++i) sum += grid->GetColumn(i)->GetWidth();
  return sum;
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = gui_test::MakeFrame(wxSize(700, 400)); }
  void TearDown() override { gui_test::DestroyAndWait(frame_); }
  // A virtual grid of 20 rows over the frame whose selection notices are recorded; or a statistics grid of
  // 20 rows shown, two of them with sub-rows (rows 6 and 7 below row 5, row 15 below row 14).
  VirtualGrid* MakeTwentyRowGrid(bool statistics = false) {
    VirtualGrid* grid;
    if (statistics) {
      auto* tree = new VirtualTreeGrid(frame_, 1, {{"a", 100}, {"b", 100}}, {});
      tree->item_text = [](int r, int c) { return std::to_string(r * 10 + c); };
      std::vector<uint8_t> depths(20, 0);
      depths[6] = depths[7] = depths[15] = 1;
      tree->SetItems(depths);
      grid = tree;
    } else {
      grid = new VirtualGrid(frame_, 1, {{"a", 100}, {"b", 100}});
      grid->cell_text = [](int r, int c) { return std::to_string(r * 10 + c); };
      grid->SetRowCount(20);
    }
    grid->SetSize(frame_->GetClientSize());
    grid->on_selection_changed = [this](int r) { notices.push_back("select " + std::to_string(r)); };
    return grid;
  }
  // A statistics grid of five columns over the items (depth, name, percent); the names that start with
  // "网络" are grey heading rows without counts, the others carry icon 3.
  struct Item {
    int depth;
    std::string name;
    int percent = 50;
    int icon = kIconArrow;
  };
  static constexpr int kIconArrow = 3;
  VirtualTreeGrid* MakeStatGrid(const std::vector<Item>& items, bool many_rows = false) {
    auto* grid = new VirtualTreeGrid(frame_, 1,
                                     {{"名称", 230}, {"网络包数量", 100}, {"网络流量", 100}, {"网络包数量比例%", 150}, {"流量比例%", 150}},
                                     {3, 4}, many_rows);
    grid->SetSize(frame_->GetClientSize());
    std::vector<wxBitmapBundle> icons;
    for (int i = 0; i < 7; ++i) icons.emplace_back(strip_image(ImageStrip::kTree, i, 16));
    grid->SetIcons(icons);
    auto heading = [items](int i) { return items[i].name.rfind("网络", 0) == 0; };
    grid->item_text = [items, heading](int i, int c) {
      return c == 0 ? items[i].name : heading(i) ? std::string() : std::to_string(c);
    };
    grid->item_icon = [items, heading](int i) { return heading(i) ? -1 : items[i].icon; };
    grid->item_percent = [items, heading](int i, int) { return heading(i) ? -1 : items[i].percent; };
    grid->item_colour = [heading](int i) { return heading(i) ? wxColour(0xC8, 0xC8, 0xC8) : wxColour(); };
    std::vector<uint8_t> depths;
    for (const Item& item : items) depths.push_back(static_cast<uint8_t>(item.depth));
    grid->SetItems(depths);
    grid->on_selection_changed = [this](int r) { notices.push_back("select " + std::to_string(r)); };
    return grid;
  }
  // The screen point at the middle of the row's second cell.
  static wxPoint CellCentre(VirtualGrid* grid, int r) {
    wxRect rect = grid->CellToRect(r, 1);
    wxPoint p = grid->CalcScrolledPosition(rect.GetPosition()) + wxPoint(rect.width / 2, rect.height / 2);
    return grid->GetGridWindow()->ClientToScreen(p);
  }
  // The rows the grid shows selected, in whole or in part.
  static std::vector<int> SelectedRows(VirtualGrid* grid) {
    std::vector<int> rows;
    for (int r = 0; r < grid->row_count(); ++r)
      if (grid->IsInSelection(r, 0) || grid->IsInSelection(r, 1)) rows.push_back(r);
    return rows;
  }
  // Exactly this row is shown selected, is the grid's selected row and was the last selection notice.
  void ExpectOnlySelected(VirtualGrid* grid, int row) {
    EXPECT_EQ(SelectedRows(grid), std::vector<int>{row});
    EXPECT_EQ(grid->SelectedRow(), row);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "select " + std::to_string(row));
  }
  wxFrame* frame_ = nullptr;
  // What the grids' callbacks record: members, since the grids and their callbacks outlive the test body.
  std::vector<std::string> notices;
  long asked = 0;
};

TEST_F(GridTest, TreeGridFillsTheWidthInProportionAndOpensSubRows) {
  auto* grid = new TreeGrid(frame_, 1, stat_columns());
  grid->SetSize(frame_->GetClientSize());
  std::vector<std::unique_ptr<TreeGridRow>> rows;
  rows.push_back(row("top", 50));
  TreeGridRow* child = rows[0]->AddChild(row("child", 20));
  TreeGridRow* grandchild = child->AddChild(row("grandchild", 10));
  grid->SetRows(std::move(rows));
  gui_test::Pump(200);
  grid->FitColumns();
  const int width = grid->GetClientSize().x - 4;
  EXPECT_NEAR(column_sum(grid), width, 2);
  EXPECT_NEAR(grid->GetColumn(0)->GetWidth(), width * 230 / 730, 2);
  EXPECT_NEAR(grid->GetColumn(3)->GetWidth(), width * 150 / 730, 2);
  EXPECT_TRUE(grid->IsExpanded(wxDataViewItem(child)));
  EXPECT_FALSE(grid->RowRect(grandchild).IsEmpty());  // shown: every level starts expanded
  EXPECT_EQ(grid->row_count(), 3u);
}

TEST_F(GridTest, TreeGridRightClickSelectsItsRowFirst) {
  auto* grid = new TreeGrid(frame_, 1, stat_columns());
  grid->SetSize(frame_->GetClientSize());
  std::vector<std::unique_ptr<TreeGridRow>> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(row("row " + std::to_string(i)));
  TreeGridRow* third = rows[2].get();
  grid->SetRows(std::move(rows));
  grid->on_selection_changed = [this](TreeGridRow* r) { notices.push_back("select " + (r ? r->cells[0] : "")); };
  grid->on_right_click = [this, grid](TreeGridRow* r, const wxPoint&) {
    notices.push_back("right " + r->cells[0] + " selected " + grid->SelectedRow()->cells[0]);
  };
  grid->on_double_click = [this](TreeGridRow* r) { notices.push_back("double " + r->cells[0]); };
  gui_test::Pump(300);
  wxRect rect = grid->RowRect(third);
  ASSERT_FALSE(rect.IsEmpty());
  wxUIActionSimulator sim;
  sim.MouseMove(grid->GetMainWindow()->ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2)));
  gui_test::Pump(100);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !notices.empty() && notices.back().rfind("right", 0) == 0; }));
  EXPECT_EQ(notices.back(), "right row 2 selected row 2");
  sim.MouseDblClick();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return notices.back() == "double row 2"; }));
  // Below the last row: no row, no notice.
  size_t before = notices.size();
  sim.MouseMove(grid->GetMainWindow()->ClientToScreen(wxPoint(20, grid->GetMainWindow()->GetClientSize().y - 5)));
  gui_test::Pump(100);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  gui_test::Pump(300);
  for (size_t i = before; i < notices.size(); ++i) EXPECT_EQ(notices[i].rfind("right", 0), std::string::npos);
}

// Ctrl+Home and Ctrl+End move the highlight with the focus, as they do in the packet list: to the first
// row and to the last row shown (a collapsed row's sub-rows are not shown), with a selection notice.
TEST_F(GridTest, TreeGridCtrlHomeAndEndSelectTheFirstAndLastRow) {
  for (long style : {0L, static_cast<long>(wxDV_MULTIPLE)}) {
    SCOPED_TRACE(style);
    auto* grid = new TreeGrid(frame_, 1, stat_columns(), style);
    grid->SetSize(frame_->GetClientSize());
    std::vector<std::unique_ptr<TreeGridRow>> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(row("row " + std::to_string(i)));
    rows[2]->AddChild(row("child"));
    TreeGridRow* last = rows[4]->AddChild(row("last child"));
    TreeGridRow* first = rows[0].get();
    TreeGridRow* middle = rows[2].get();
    TreeGridRow* fourth = rows[4].get();
    grid->SetRows(std::move(rows));
    notices.clear();
    grid->on_selection_changed = [this](TreeGridRow* r) { notices.push_back(r ? r->cells[0] : "none"); };
    gui_test::Pump(300);
    grid->SetFocus();
    grid->SelectRow(middle);
    grid->SetCurrentItem(wxDataViewItem(middle));
    gui_test::Pump(100);
    auto selected = [grid] {
      wxDataViewItemArray items;
      grid->GetSelections(items);
      std::vector<TreeGridRow*> rows;
      for (const wxDataViewItem& item : items) rows.push_back(static_cast<TreeGridRow*>(item.GetID()));
      return rows;
    };
    wxUIActionSimulator sim;
    struct Case {
      int key;
      std::function<void()> before;
      TreeGridRow* row;
    };
    const Case cases[] = {
        {WXK_END, [] {}, last},
        {WXK_HOME, [] {}, first},
        {WXK_END, [&] { grid->Collapse(wxDataViewItem(fourth)); }, fourth},
    };
    for (const Case& c : cases) {
      c.before();
      gui_test::Pump(100);
      const size_t before = notices.size();
      sim.Char(c.key, wxMOD_CONTROL);
      EXPECT_TRUE(gui_test::PumpUntil([&] { return selected() == std::vector<TreeGridRow*>{c.row}; }))
          << c.row->cells[0];
      EXPECT_EQ(grid->GetCurrentItem().GetID(), c.row);
      gui_test::Pump(100);
      ASSERT_EQ(notices.size(), before + 1);  // one notice
      EXPECT_EQ(notices.back(), c.row->cells[0]);
    }
    grid->Destroy();
    gui_test::Pump(100);
  }
}

TEST_F(GridTest, VirtualGridAsksOnlyForVisibleCells) {
  auto* grid = new VirtualGrid(frame_, 1, {{"a", 80}, {"b", 250}, {"c", 70}});
  grid->SetSize(frame_->GetClientSize());
  grid->cell_text = [this](int r, int c) {
    ++asked;
    return std::to_string(r) + "/" + std::to_string(c);
  };
  grid->SetRowCount(1000000);
  gui_test::Pump(300);
  grid->Update();
  EXPECT_EQ(grid->row_count(), 1000000);
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, 3000);
  EXPECT_EQ(grid->GetCellValue(999999, 2), "999999/2");
  grid->FitColumns();
  int sum = grid->GetColSize(0) + grid->GetColSize(1) + grid->GetColSize(2);
  EXPECT_EQ(sum, grid->GetClientSize().x);
  EXPECT_NEAR(grid->GetColSize(1), grid->GetClientSize().x * 250 / 400, 2);
}

TEST_F(GridTest, VirtualGridNoticesAndRowSelection) {
  VirtualGrid* grid = MakeTwentyRowGrid();
  grid->on_double_click = [this](int r) { notices.push_back("double " + std::to_string(r)); };
  grid->on_right_click = [this, grid](int r, const wxPoint&) {
    notices.push_back("right " + std::to_string(r) + " selected " + std::to_string(grid->SelectedRow()));
  };
  gui_test::Pump(300);
  auto cell_centre = [&](int r) { return CellCentre(grid, r); };
  wxUIActionSimulator sim;
  sim.MouseMove(cell_centre(2));
  gui_test::Pump(100);
  sim.MouseClick();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices.back(), "select 2");
  EXPECT_EQ(grid->SelectedRow(), 2);
  EXPECT_TRUE(grid->IsInSelection(2, 0));  // the whole row
  sim.MouseDblClick();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return notices.back() == "double 2"; }));
  sim.MouseMove(cell_centre(4));
  gui_test::Pump(100);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return notices.back().rfind("right", 0) == 0; }));
  EXPECT_EQ(notices.back(), "right 4 selected 4");
  EXPECT_NE(std::find(notices.begin(), notices.end(), "select 4"), notices.end());
}

// One row at a time: a click with Shift or Ctrl held selects the clicked row alone, as a plain click
// does; so do Shift with the arrow keys and a drag across rows. The same in the statistics grid.
TEST_F(GridTest, VirtualGridSelectsOneRowWhateverKeysAreHeld) {
  for (bool statistics : {false, true}) {
    SCOPED_TRACE(statistics ? "statistics grid" : "virtual grid");
    notices.clear();
    VirtualGrid* grid = MakeTwentyRowGrid(statistics);
    gui_test::Pump(300);
    auto cell_centre = [&](int r) { return CellCentre(grid, r); };
    auto selected = [grid] { return SelectedRows(grid); };
    wxUIActionSimulator sim;
    // A click on the row with the key held (0: none).
    auto click = [&](int r, int key) {
      sim.MouseMove(cell_centre(r));
      gui_test::Pump(100);
      if (key) sim.KeyDown(key);
      sim.MouseClick();
      if (key) sim.KeyUp(key);
    };
    struct Case {
      const char* what;
      std::function<void()> act;
      int row;
    };
    const Case cases[] = {
        {"plain click", [&] { click(2, 0); }, 2},
        {"shift click", [&] { click(5, WXK_SHIFT); }, 5},
        {"ctrl click", [&] { click(8, WXK_CONTROL); }, 8},
        {"ctrl click on another row", [&] { click(3, WXK_CONTROL); }, 3},
        {"ctrl click on the selected row", [&] { click(3, WXK_CONTROL); }, 3},
        {"shift down", [&] { sim.Char(WXK_DOWN, wxMOD_SHIFT); }, 4},
        {"shift page down", [&] { sim.Char(WXK_PAGEDOWN, wxMOD_SHIFT); }, -1},
        {"drag", [&] {
           grid->MakeCellVisible(0, 0);
           gui_test::Pump(100);
           sim.MouseMove(cell_centre(1));
           gui_test::Pump(100);
           sim.MouseDown();
           for (int r = 2; r <= 6; ++r) {
             sim.MouseMove(cell_centre(r));
             gui_test::Pump(30);
           }
           sim.MouseUp();
         },
         -1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      gui_test::Pump(600);  // no double click with the previous case
      c.act();
      gui_test::Pump(300);
      const int row = c.row >= 0 ? c.row : grid->GetGridCursorRow();
      EXPECT_TRUE(gui_test::PumpUntil([&] { return selected() == std::vector<int>{row}; }));
      ExpectOnlySelected(grid, row);
    }
    grid->Destroy();
    gui_test::Pump(100);
  }
}

// One row at a time by keyboard too: from row 5 of 20, each chord that wxGrid turns into a block, a
// column, a row or the whole grid leaves one row selected, moved as the key without Shift moves it (the
// grid leaves Ctrl with the page keys to its parents). The same in the statistics grid.
TEST_F(GridTest, VirtualGridKeyChordsLeaveOneRowSelected) {
  for (bool statistics : {false, true}) {
    SCOPED_TRACE(statistics ? "statistics grid" : "virtual grid");
    notices.clear();
    VirtualGrid* grid = MakeTwentyRowGrid(statistics);
    gui_test::Pump(300);
    auto selected = [grid] { return SelectedRows(grid); };
    wxUIActionSimulator sim;
    // The pointer over the grid (the keyboard follows it without a window manager) and row 5 clicked.
    sim.MouseMove(CellCentre(grid, 5));
    gui_test::Pump(100);
    sim.MouseClick();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return selected() == std::vector<int>{5}; }));
    // The key with the modifiers from row 5; the one row selected afterwards.
    auto press_from_row_5 = [&](int key, int modifiers) {
      grid->SelectOneRow(5);
      gui_test::Pump(100);
      sim.Char(key, modifiers);
      gui_test::Pump(300);
      gui_test::PumpUntil([&] { return selected().size() == 1 && selected()[0] == grid->GetGridCursorRow(); });
      return grid->GetGridCursorRow();
    };
    constexpr int kCtrlShift = wxMOD_CONTROL | wxMOD_SHIFT;
    constexpr int kAsWithoutShift = -1;
    struct Row {
      const char* what;
      int key;
      int modifiers;
      int row;  // the one row selected afterwards
    } rows[] = {
        {"ctrl shift down", WXK_DOWN, kCtrlShift, 19},
        {"ctrl shift up", WXK_UP, kCtrlShift, 0},
        {"ctrl shift home", WXK_HOME, kCtrlShift, 0},
        {"ctrl shift end", WXK_END, kCtrlShift, 19},
        {"ctrl shift page up", WXK_PAGEUP, kCtrlShift, kAsWithoutShift},
        {"ctrl shift page down", WXK_PAGEDOWN, kCtrlShift, kAsWithoutShift},
        {"ctrl shift right", WXK_RIGHT, kCtrlShift, 5},
        {"ctrl shift left", WXK_LEFT, kCtrlShift, 5},
        {"shift page up", WXK_PAGEUP, wxMOD_SHIFT, 0},
        {"shift home", WXK_HOME, wxMOD_SHIFT, 5},
        {"shift end", WXK_END, wxMOD_SHIFT, 5},
        {"shift space", WXK_SPACE, wxMOD_SHIFT, 5},
        {"ctrl space", WXK_SPACE, wxMOD_CONTROL, 5},
        {"ctrl shift space", WXK_SPACE, kCtrlShift, 5},
        {"ctrl a", 'A', wxMOD_CONTROL, 5},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const int expected =
          row.row != kAsWithoutShift ? row.row : press_from_row_5(row.key, row.modifiers & ~wxMOD_SHIFT);
      press_from_row_5(row.key, row.modifiers);
      ExpectOnlySelected(grid, expected);
    }
    grid->Destroy();
    gui_test::Pump(100);
  }
}

// The statistics grid paints the tree from the depths: an expand button on rows with sub-rows, one indent
// per depth, the icon, the percentage bar where it has room, and the heading row grey in every cell.
TEST_F(GridTest, StatisticsGridPaintsTheTreeTheIconsTheBarsAndTheHeadingRow) {
  VirtualTreeGrid* grid = MakeStatGrid({{0, "top", 50}, {1, "no icon", 50, -1}, {1, "网络包大小分布"}, {2, "bucket", 100}});
  gui_test::Pump(300);
  grid->FitColumns();
  gui_test::Pump(300);
  const int width = grid->GetClientSize().x;
  EXPECT_EQ(grid->GetColSize(0) + grid->GetColSize(1) + grid->GetColSize(2) + grid->GetColSize(3) + grid->GetColSize(4),
            width);
  EXPECT_NEAR(grid->GetColSize(0), width * 230 / 730, 2);
  EXPECT_NEAR(grid->GetColSize(3), width * 150 / 730, 2);
  EXPECT_EQ(grid->GetNumberRows(), 4);  // every row starts expanded
  // Buttons where sub-rows are, one indent deeper per depth.
  ASSERT_FALSE(grid->ButtonRect(0).IsEmpty());
  EXPECT_TRUE(grid->ButtonRect(1).IsEmpty());
  ASSERT_FALSE(grid->ButtonRect(2).IsEmpty());
  EXPECT_EQ(grid->ButtonRect(2).x - grid->ButtonRect(0).x, VirtualTreeGrid::kIndent);
  const wxImage image = gui_test::CaptureClient(grid->GetGridWindow()).ConvertToImage();
  auto cell = [&](int row, int col) {
    wxRect r = grid->CellToRect(row, col);
    r.SetPosition(grid->CalcScrolledPosition(r.GetPosition()));
    return r;
  };
  const wxColour background = gui_test::PixelAt(image, cell(0, 1).GetRight() - 3, cell(0, 1).y + 3);
  // Whether any pixel of the rectangle differs from the background.
  auto painted = [&](const wxRect& r) {
    for (int y = r.y; y < r.GetBottom(); ++y)
      for (int x = r.x; x < r.GetRight(); ++x)
        if (gui_test::PixelAt(image, x, y) != background) return true;
    return false;
  };
  // The icon after the button's room: row 0 has one (in colour), row 1 none (its text is grey or black).
  auto coloured = [&](int row) {
    const wxRect c = cell(row, 0);
    const int x = c.x + 2 + (row == 0 ? 0 : 1) * VirtualTreeGrid::kIndent + VirtualTreeGrid::kIndent;
    for (int y = c.y + 1; y < c.GetBottom(); ++y)
      for (int at = x; at < x + 18; ++at) {
        const wxColour p = gui_test::PixelAt(image, at, y);
        if (std::abs(p.Red() - p.Green()) > 40 || std::abs(p.Green() - p.Blue()) > 40) return true;
      }
    return false;
  };
  EXPECT_TRUE(coloured(0));
  EXPECT_FALSE(coloured(1));
  // The bar of a share where the column has room.
  wxClientDC dc(grid->GetGridWindow());
  dc.SetFont(grid->GetDefaultCellFont());
  const wxRect bar = percent_bar_rect(cell(0, 3), dc.GetTextExtent(wxS("50%")).x);
  ASSERT_FALSE(bar.IsEmpty());
  EXPECT_TRUE(painted(bar));
  EXPECT_FALSE(painted(wxRect(bar.GetRight() + 3, bar.y, cell(0, 3).GetRight() - bar.GetRight() - 4, bar.height)));
  // The heading row: grey in all five cells, past the text in the first; the row above is not.
  const wxColour grey(0xC8, 0xC8, 0xC8);
  for (int c = 0; c < 5; ++c) {
    const wxRect r = cell(2, c);
    EXPECT_EQ(gui_test::PixelAt(image, r.GetRight() - 3, r.y + r.height / 2), grey) << c;
    EXPECT_EQ(gui_test::PixelAt(image, r.GetRight() - 3, r.y + 1), grey) << c;
    if (c > 0) {
      EXPECT_EQ(gui_test::PixelAt(image, r.x + r.width / 2, r.y + r.height / 2), grey) << c;
    }
    EXPECT_NE(gui_test::PixelAt(image, r.GetRight() - 3, cell(1, c).y + r.height / 2), grey) << c;
  }
  EXPECT_EQ(grid->GetCellValue(2, 3), "");
}

// Rows collapse and expand by a click on their button and by keys; a selected row that becomes hidden
// gives its selection to the row collapsed. The tree: A (A1, A2 (A2a)), B (B1), C.
TEST_F(GridTest, StatisticsGridCollapsesAndExpandsByButtonAndKeys) {
  const std::vector<Item> items = {{0, "A"}, {1, "A1"}, {1, "A2"}, {2, "A2a"}, {0, "B"}, {1, "B1"}, {0, "C"}};
  VirtualTreeGrid* grid = MakeStatGrid(items);
  gui_test::Pump(300);
  auto shown = [&] {
    std::string out;
    for (int r = 0; r < grid->GetNumberRows(); ++r) out += (out.empty() ? "" : " ") + items[grid->ItemAt(r)].name;
    return out;
  };
  auto selected = [&] {
    std::string out;
    for (int r : grid->SelectedRows()) out += (out.empty() ? "" : " ") + items[grid->ItemAt(r)].name;
    return out;
  };
  wxUIActionSimulator sim;
  auto press_button = [&](int row) {
    const wxRect b = grid->ButtonRect(row);
    sim.MouseMove(grid->GetGridWindow()->ClientToScreen(b.GetPosition() + wxPoint(b.width / 2, b.height / 2)));
    gui_test::Pump(100);
    sim.MouseClick();
  };
  auto select = [&](const char* name) {
    for (int r = 0; r < grid->GetNumberRows(); ++r)
      if (items[grid->ItemAt(r)].name == name) grid->SelectOneRow(r);
  };
  // The pointer over the grid (the keyboard follows it without a window manager), the grid focused.
  const wxRect c = grid->CellToRect(6, 2);
  sim.MouseMove(grid->GetGridWindow()->ClientToScreen(c.GetPosition() + wxPoint(5, 5)));
  grid->SetFocus();
  gui_test::Pump(300);
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* shown;
    const char* selected;
  } steps[] = {
      {"no selection: the button of A", [&] { press_button(0); }, "A B B1 C", ""},
      {"the button of A again", [&] { press_button(0); }, "A A1 A2 A2a B B1 C", ""},
      {"left on a leaf goes up", [&] { select("A2a"); sim.Char(WXK_LEFT); }, "A A1 A2 A2a B B1 C", "A2"},
      {"left collapses", [&] { sim.Char(WXK_LEFT); }, "A A1 A2 B B1 C", "A2"},
      {"minus on a collapsed row", [&] { sim.Char(WXK_NUMPAD_SUBTRACT); }, "A A1 A2 B B1 C", "A2"},
      {"plus expands", [&] { sim.Char(WXK_NUMPAD_ADD); }, "A A1 A2 A2a B B1 C", "A2"},
      {"right on an expanded row goes down", [&] { sim.Char(WXK_RIGHT); }, "A A1 A2 A2a B B1 C", "A2a"},
      {"minus on A", [&] { select("A"); sim.Char(WXK_NUMPAD_SUBTRACT); }, "A B B1 C", "A"},
      {"right expands", [&] { sim.Char(WXK_RIGHT); }, "A A1 A2 A2a B B1 C", "A"},
      {"a hidden selection goes to the row collapsed", [&] { select("B1"); grid->Collapse(4); }, "A A1 A2 A2a B C",
       "B"},
      {"the button of a row not selected keeps the selection", [&] { select("A1"); press_button(4); },
       "A A1 A2 A2a B B1 C", "A1"},
  };
  std::vector<std::string> notices_after;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    gui_test::Pump(600);  // no double click with the step before
    step.act();
    EXPECT_TRUE(gui_test::PumpUntil([&] { return shown() == step.shown && selected() == step.selected; }));
    EXPECT_EQ(shown(), step.shown);
    EXPECT_EQ(selected(), step.selected);
    notices_after.push_back(notices.empty() ? "" : notices.back());
  }
  EXPECT_EQ(notices_after[9], "select 4");  // B, when it took the hidden B1's selection
}

// Ctrl+Home and Ctrl+End select the first and the last row shown (a collapsed row's sub-rows are not
// shown), in the one-row grids and in the overview's grid of many rows alike.
TEST_F(GridTest, StatisticsGridCtrlHomeAndEndSelectTheFirstAndLastRowShown) {
  for (bool many : {false, true}) {
    SCOPED_TRACE(many ? "many rows" : "one row");
    VirtualTreeGrid* grid = MakeStatGrid({{0, "A"}, {1, "A1"}, {0, "B"}, {1, "B1"}}, many);
    gui_test::Pump(300);
    wxUIActionSimulator sim;
    const wxRect c = grid->CellToRect(1, 2);
    sim.MouseMove(grid->GetGridWindow()->ClientToScreen(c.GetPosition() + wxPoint(5, 5)));
    gui_test::Pump(100);
    sim.MouseClick();
    gui_test::Pump(300);
    struct Case {
      int key;
      std::function<void()> before;
      int item;
    } cases[] = {{WXK_END, [] {}, 3}, {WXK_HOME, [] {}, 0}, {WXK_END, [&] { grid->Collapse(2); }, 2}};
    for (const Case& k : cases) {
      k.before();
      gui_test::Pump(100);
      sim.Char(k.key, wxMOD_CONTROL);
      EXPECT_TRUE(gui_test::PumpUntil([&] { return grid->SelectedRows() == std::vector<int>{grid->RowOf(k.item)}; }))
          << k.item;
      EXPECT_EQ(grid->SelectedItem(), k.item);
    }
    grid->Destroy();
    gui_test::Pump(100);
  }
}

// The overview's grid: Shift and Ctrl extend the selection; a plain click selects one row again.
TEST_F(GridTest, OverviewGridLetsShiftAndCtrlExtendTheSelection) {
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) items.push_back({0, "row " + std::to_string(i)});
  VirtualTreeGrid* grid = MakeStatGrid(items, true);
  gui_test::Pump(300);
  wxUIActionSimulator sim;
  auto click = [&](int r, int key) {
    sim.MouseMove(CellCentre(grid, r));
    gui_test::Pump(100);
    if (key) sim.KeyDown(key);
    sim.MouseClick();
    if (key) sim.KeyUp(key);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<int> rows;
  } cases[] = {
      {"plain click", [&] { click(2, 0); }, {2}},
      {"shift click", [&] { click(5, WXK_SHIFT); }, {2, 3, 4, 5}},
      {"ctrl click", [&] { click(8, WXK_CONTROL); }, {2, 3, 4, 5, 8}},
      {"plain click again", [&] { click(1, 0); }, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui_test::Pump(600);
    c.act();
    EXPECT_TRUE(gui_test::PumpUntil([&] { return grid->SelectedRows() == c.rows; }));
    EXPECT_EQ(grid->SelectedRows(), c.rows);
  }
}

// A right click reports its press point in the grid's own client coordinates, where the popup menu is
// shown: the tree grid and the virtual grid of the lists alike, also when the virtual grid is scrolled.
TEST_F(GridTest, RightClickReportsThePressPointWhereTheMenuOpens) {
  struct Case {
    const char* name;
    // Makes the grid; returns the screen point of a row's cell and the grid.
    std::function<wxPoint(wxWindow** grid, wxPoint* reported)> make;
  };
  const Case cases[] = {
      {"tree grid",
       [this](wxWindow** out, wxPoint* reported) {
         auto* grid = new TreeGrid(frame_, 1, stat_columns());
         grid->SetSize(frame_->GetClientSize());
         std::vector<std::unique_ptr<TreeGridRow>> rows;
         for (int i = 0; i < 6; ++i) rows.push_back(row("row " + std::to_string(i)));
         TreeGridRow* target = rows[4].get();
         grid->SetRows(std::move(rows));
         grid->on_right_click = [reported](TreeGridRow*, const wxPoint& p) { *reported = p; };
         gui_test::Pump(300);
         const wxRect rect = grid->RowRect(target);
         *out = grid;
         return grid->GetMainWindow()->ClientToScreen(rect.GetPosition() + wxPoint(37, rect.height / 2));
       }},
      {"virtual grid, scrolled",
       [this](wxWindow** out, wxPoint* reported) {
         auto* grid = new VirtualGrid(frame_, 1, {{"a", 100}, {"b", 100}});
         grid->SetSize(frame_->GetClientSize());
         grid->cell_text = [](int r, int c) { return std::to_string(r * 10 + c); };
         grid->SetRowCount(200);
         grid->on_right_click = [reported](int, const wxPoint& p) { *reported = p; };
         grid->MakeCellVisible(120, 0);
         gui_test::Pump(300);
         const wxRect rect = grid->CellToRect(grid->GetFirstFullyVisibleRow() + 2, 1);
         *out = grid;
         return grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(rect.GetPosition()) +
                                                      wxPoint(37, rect.height / 2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxWindow* grid = nullptr;
    wxPoint reported = wxDefaultPosition;
    const wxPoint press = c.make(&grid, &reported);
    wxUIActionSimulator sim;
    sim.MouseMove(press);
    gui_test::Pump(100);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return reported != wxDefaultPosition; }));
    const wxPoint on_screen = grid->ClientToScreen(reported);
    EXPECT_LE(std::abs(on_screen.x - press.x), 1) << on_screen.x << " " << press.x;
    EXPECT_LE(std::abs(on_screen.y - press.y), 1) << on_screen.y << " " << press.y;
    grid->Destroy();
    gui_test::Pump(100);
  }
}

// A header click sorts and marks its column's header: the mark differs for the two directions, and a
// new list loses it.
TEST_F(GridTest, VirtualGridHeaderShowsTheSortMark) {
  auto* grid = new VirtualGrid(frame_, 1, {{"编号", 100}, {"时间", 100}});
  grid->SetSize(frame_->GetClientSize());
  grid->cell_text = [](int r, int c) { return std::to_string(r * 10 + c); };
  grid->SetRowCount(5);
  std::vector<std::string> sorts;
  grid->on_sort = [&sorts](int column, bool ascending) {
    sorts.push_back(std::to_string(column) + (ascending ? " up" : " down"));
  };
  gui_test::Pump(300);
  wxWindow* header = grid->GetGridColLabelWindow();
  const wxRect first(0, 0, grid->GetColSize(0), grid->GetColLabelSize());
  auto header_image = [&] {
    header->Refresh();
    return gui_test::CaptureClient(header).GetSubBitmap(first).ConvertToImage();
  };
  auto same = [](const wxImage& a, const wxImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::memcmp(a.GetData(), b.GetData(), 3 * a.GetWidth() * a.GetHeight()) == 0;
  };
  const wxImage plain = header_image();
  wxUIActionSimulator sim;
  sim.MouseMove(header->ClientToScreen(wxPoint(first.width / 3, first.height / 2)));
  gui_test::Pump(100);
  sim.MouseClick();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return sorts.size() == 1; }));
  EXPECT_EQ(sorts[0], "0 up");
  sim.MouseMove(header->ClientToScreen(wxPoint(first.width / 3, first.height / 2 + 1)));  // away from the press
  gui_test::Pump(300);
  const wxImage up = header_image();
  EXPECT_FALSE(same(up, plain)) << "no mark after an ascending sort";
  gui_test::Pump(600);  // not a double click
  sim.MouseClick();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return sorts.size() == 2; }));
  EXPECT_EQ(sorts[1], "0 down");
  gui_test::Pump(300);
  const wxImage down = header_image();
  EXPECT_FALSE(same(down, plain)) << "no mark after a descending sort";
  EXPECT_FALSE(same(down, up));
  grid->ClearSortMark();
  gui_test::Pump(300);
  EXPECT_TRUE(same(header_image(), plain));
}

TEST_F(GridTest, ListWindowPlacesItsGridInsideAOnePixelFrame) {
  auto* book = new wxAuiNotebook(frame_, wxID_ANY);
  book->SetSize(frame_->GetClientSize());
  auto* window = new ListWindow(book, 0);
  book->AddPage(window, wxS("x"));
  gui_test::Pump(300);
  wxSize size = window->GetClientSize();
  ASSERT_NE(window->grid(), nullptr);
  EXPECT_EQ(window->grid()->GetRect(), wxRect(1, 1, size.x - 2, size.y - 2));
  wxBitmap shot = gui_test::CaptureClient(window);
  EXPECT_EQ(gui_test::PixelAt(shot, 0, size.y / 2), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
  EXPECT_EQ(gui_test::PixelAt(shot, size.x / 2, 0), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
}

TEST(PercentCell, BarOnlyWhenWiderThanTenPixelsAndClamped) {
  wxBitmap bitmap(300, 20, 24);
  wxMemoryDC dc(bitmap);
  const int text = dc.GetTextExtent(wxS("50%")).x;
  struct Case {
    int width;
    bool bar;
  } cases[] = {{text + 18, false}, {text + 19, true}, {200, true}, {text, false}};
  for (const Case& c : cases)
    EXPECT_EQ(!percent_bar_rect(wxRect(0, 0, c.width, 20), text).IsEmpty(), c.bar) << c.width - text;
  wxRect bar = percent_bar_rect(wxRect(0, 0, 200, 20), text);
  EXPECT_EQ(bar, wxRect(2 + text + 2, 4, 200 - 4 - text - 4, 12));
  // A share above 100 never paints past the bar.
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  paint_percent_cell(nullptr, dc, wxRect(0, 0, 200, 20), 250);
  dc.SelectObject(wxNullBitmap);
  wxImage image = bitmap.ConvertToImage();
  EXPECT_EQ(gui_test::PixelAt(image, 250, 10), *wxWHITE);
}

}  // namespace

namespace {

TEST(FitColumnWidths, ProportionalUnlessAColumnWouldFallBelowItsMinimum) {
  struct Case {
    std::vector<int> nominal, minimum;
    int width;
    std::vector<int> expected;
  } cases[] = {
      {{100, 100, 200}, {0, 0, 0}, 800, {200, 200, 400}},
      {{180, 150, 80}, {0, 0, 0}, 410, {180, 150, 80}},
      // The first column's share (90) is below its minimum: it keeps 150, the others share 55 in 15:8.
      {{180, 150, 80}, {150, 0, 0}, 205, {150, 35, 20}},
      {{180, 150, 80}, {100, 0, 0}, 410, {180, 150, 80}},  // the share is enough
      {{180, 150, 80}, {300, 0, 0}, 200, {300, 0, 0}},     // minimums wider than the grid: it scrolls
      {{100, 100}, {0, 60}, 100, {40, 60}},                // the last column has a minimum too
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_column_widths(c.nominal, c.minimum, c.width), c.expected) << c.width;
}

}  // namespace
