// The three alert lists on the test display, fed as the engine feeds them (from a thread of its own or
// from the GUI thread): what the grids show between two ticks of the redraw timer.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>

#include <set>
#include <thread>

#include "tests/gui/gui_test.h"
#include "ui/grids/virtual_grid.h"
#include "ui/list_windows.h"
#include "ui/views/list_views.h"
#include "ui/views/list_window.h"

namespace {

constexpr int kDynWindow = 5, kBlackWindow = 6, kMumaWindow = 7;

class AlertWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    gui_test::ClearMessageBoxes();
    for (HitListModel* m : {&black_hits(), &dyn_hits(), &muma_hits()}) m->Restart();
    g_list_services = ListServices{};
    frame_ = gui_test::MakeFrame(wxSize(1000, 500));
    book_ = new wxAuiNotebook(frame_, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    for (int n : {kDynWindow, kBlackWindow, kMumaWindow})
      book_->AddPage(new ListWindow(book_, n), wxString::FromUTF8(kListWindows[n].title), n == kBlackWindow);
    frame_->Layout();
    gui_test::Pump(200);
  }
  void TearDown() override {
    gui_test::DestroyAndWait(frame_);
    for (HitListModel* m : {&black_hits(), &dyn_hits(), &muma_hits()}) m->Restart();
    g_list_services = ListServices{};
  }
  // Shows the page of the list window and waits until it is painted.
  void ShowPage(HitListView* view) {
    book_->SetSelection(book_->GetPageIndex(view->window()));
    gui_test::Pump(200);
  }
  // Runs the hits on a thread of their own, as the capture or replay thread gives them.
  static void FromEngineThread(const std::function<void()>& hits) {
    std::thread engine(hits);
    engine.join();
  }

  wxFrame* frame_ = nullptr;
  wxAuiNotebook* book_ = nullptr;
};

TEST_F(AlertWindowsTest, ARepeatIsRedrawnAtOnceWhileNewRowsWaitForTheTimer) {
  ShowPage(g_black_view);
  VirtualGrid* grid = g_black_view->grid();
  FromEngineThread([] { black_hits().AddBlackHit("10.0.0.1", 1111, "", "evil.example", 1000, 0); });
  g_black_view->OnRedrawTimer();
  ASSERT_EQ(grid->row_count(), 1);
  gui_test::Pump(200);

  // Which cells the grid paints from now on.
  std::set<std::pair<int, int>> painted;
  auto cells = grid->cell_text;
  grid->cell_text = [&painted, cells](int row, int column) {
    painted.insert({row, column});
    return cells(row, column);
  };
  FromEngineThread([] {
    black_hits().AddBlackHit("10.0.0.1", 2222, "", "evil.example", 1011, 0);  // counted: 2, new port
    black_hits().AddBlackHit("10.0.0.9", 3333, "", "other.example", 1011, 0);  // a new row
  });
  EXPECT_TRUE(gui_test::PumpUntil([&] { return painted.count({0, 4}) > 0; })) << "the changed count was not repainted";
  EXPECT_EQ(grid->GetCellValue(0, 4), "2");
  EXPECT_EQ(grid->GetCellValue(0, 2), "2222");
  EXPECT_EQ(grid->row_count(), 1);  // the new row shows on the next tick
  g_black_view->OnRedrawTimer();
  EXPECT_EQ(grid->row_count(), 2);

  // A repeat within ten seconds changes nothing and asks for no repaint.
  gui_test::Pump(100);
  painted.clear();
  FromEngineThread([] { black_hits().AddBlackHit("10.0.0.1", 4444, "", "evil.example", 1015, 0); });
  gui_test::Pump(300);
  EXPECT_EQ(grid->GetCellValue(0, 2), "2222");
  EXPECT_EQ(painted.count({0, 4}), 0u);
}

TEST_F(AlertWindowsTest, AFloodOfRepeatsGivesTheWindowOneNotice) {
  int notices = 0;
  HitListModel model(HitListKind::kMuma);
  model.SetChangeCallback([&] { ++notices; });
  model.AddMumaHit("10.0.0.1", 1, "10.0.0.2", 80, "sig", 5);
  EXPECT_EQ(notices, 0);  // a new row waits for the timer
  for (int i = 0; i < 1000; ++i) model.AddMumaHit("10.0.0.1", 1, "10.0.0.2", 80, "sig", 5);
  EXPECT_EQ(notices, 1);
  HitListModel::Changes changes = model.TakeChanges();
  EXPECT_FALSE(changes.emptied);
  EXPECT_EQ(changes.rows, std::vector<size_t>{0});
  model.AddMumaHit("10.0.0.1", 1, "10.0.0.2", 80, "sig", 5);
  EXPECT_EQ(notices, 2);
  model.Reset(0);
  EXPECT_EQ(notices, 2);  // not taken yet: no second notice
  changes = model.TakeChanges();
  EXPECT_TRUE(changes.emptied);
  EXPECT_TRUE(changes.rows.empty());
}

TEST_F(AlertWindowsTest, AProjectResetEmptiesTheGridsAtOnce) {
  ShowPage(g_black_view);
  black_hits().AddBlackHit("10.0.0.1", 1111, "", "evil.example", 1000, 1);
  black_hits().AddBlackHit("10.0.0.1", 1111, "", "evil.example", 1020, 1);
  dyn_hits().AddDynHit("10.0.0.1", 53, "", "a.dyn.example", "动态", 1000);
  muma_hits().AddMumaHit("10.0.0.1", 1, "10.0.0.2", 80, "sig", 5);
  for (HitListView* view : std::initializer_list<HitListView*>{g_black_view, g_dyn_view, g_muma_view}) {
    view->OnRedrawTimer();
    ASSERT_EQ(view->grid()->row_count(), 1);
  }
  EXPECT_EQ(g_black_view->grid()->GetCellValue(0, 4), "2");
  // The reset runs on the GUI thread (the project reset) or on another (a clear racing a hit): either
  // way no old row is left on screen for the next tick.
  black_hits().Reset(1);
  dyn_hits().Reset(1);
  EXPECT_EQ(g_black_view->grid()->row_count(), 0);
  EXPECT_EQ(g_dyn_view->grid()->row_count(), 0);
  FromEngineThread([] { muma_hits().Reset(1); });
  EXPECT_TRUE(gui_test::PumpUntil([] { return g_muma_view->grid()->row_count() == 0; }));

  // A hit after the reset makes a row that counts from 1 again.
  black_hits().AddBlackHit("10.0.0.1", 1111, "", "evil.example", 1030, 1, 1);
  g_black_view->OnRedrawTimer();
  ASSERT_EQ(g_black_view->grid()->row_count(), 1);
  EXPECT_EQ(g_black_view->grid()->GetCellValue(0, 4), "1");
}

TEST_F(AlertWindowsTest, ARightClickOnARowWhoseDataWentOpensNoMenu) {
  std::vector<MenuEntries> menus;
  g_dyn_view->show_menu = [&](const MenuEntries& entries, const wxPoint&) {
    menus.push_back(entries);
    return 0;
  };
  dyn_hits().AddDynHit("10.0.0.1", 53, "", "a.dyn.example", "动态", 1000);
  g_dyn_view->OnRedrawTimer();
  ASSERT_EQ(g_dyn_view->grid()->row_count(), 1);
  g_dyn_view->grid()->on_right_click(0, wxPoint(5, 5));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].front(), (std::pair<int, std::string>{1001, "查找源IP: 10.0.0.1"}));

  // The engine side empties the list; its notice has not reached the window yet when the click comes.
  FromEngineThread([] { dyn_hits().Reset(1); });
  ASSERT_EQ(g_dyn_view->grid()->row_count(), 1);
  g_dyn_view->grid()->on_right_click(0, wxPoint(5, 5));
  EXPECT_EQ(menus.size(), 1u);
  EXPECT_EQ(g_dyn_view->grid()->row_count(), 0);
  gui_test::Pump(100);
  EXPECT_EQ(g_dyn_view->grid()->row_count(), 0);
}

TEST_F(AlertWindowsTest, AMenuEntryActsOnTheRowItNamesWhenTheListChangesUnderTheMenu) {
  std::vector<std::string> found;
  g_list_services.find_node = [&](TreeKind, const std::string& text) {
    found.push_back(text);
    return true;
  };
  dyn_hits().AddDynHit("10.0.0.1", 53, "10.0.0.53", "a.dyn.example", "动态", 1000);
  g_dyn_view->OnRedrawTimer();
  ASSERT_EQ(g_dyn_view->grid()->row_count(), 1);
  // The project is reset and another hit takes row 0 while the menu is open.
  for (int chosen : {1001, 1002}) {
    g_dyn_view->show_menu = [&](const MenuEntries&, const wxPoint&) {
      FromEngineThread([] {
        dyn_hits().Reset(1);
        dyn_hits().AddDynHit("10.9.9.9", 53, "10.9.9.53", "b.dyn.example", "动态", 2000, 1);
      });
      return chosen;
    };
    g_dyn_view->grid()->on_right_click(0, wxPoint(5, 5));
    FromEngineThread([] {
      dyn_hits().Reset(1);
      dyn_hits().AddDynHit("10.0.0.1", 53, "10.0.0.53", "a.dyn.example", "动态", 1000, 1);
    });
    gui_test::Pump(100);
    g_dyn_view->OnRedrawTimer();
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "10.0.0.1");
  EXPECT_EQ(found[1], "10.0.0.53");
}

TEST_F(AlertWindowsTest, TheTimeColumnHoldsAWholeTimeInANarrowWindow) {
  frame_->SetClientSize(wxSize(520, 400));
  frame_->Layout();
  gui_test::Pump(300);
  const std::string time = hit_time_text(1700000000);
  for (HitListView* view : std::initializer_list<HitListView*>{g_black_view, g_dyn_view, g_muma_view}) {
    ShowPage(view);
    VirtualGrid* grid = view->grid();
    grid->FitColumns();
    wxClientDC dc(grid->GetGridWindow());
    dc.SetFont(grid->GetDefaultCellFont());
    const int text = dc.GetTextExtent(wxString::FromUTF8(time)).x;
    EXPECT_GE(grid->GetColSize(0), text + 4) << kListWindows[view->window()->index()].title;
    // The other columns share the rest in proportion, and together they still fill the width.
    int sum = 0;
    for (int c = 0; c < grid->GetNumberCols(); ++c) sum += grid->GetColSize(c);
    if (text + 10 < grid->GetClientSize().x) {
      EXPECT_EQ(sum, grid->GetClientSize().x);
    }
    EXPECT_NEAR(grid->GetColSize(1) * 80.0 / 150, grid->GetColSize(2), 2.0);
  }
}

// The redraw timer lays out rows that came since its last tick: rows appended keep the selected row; rows
// that went away (a reset the grid has not heard of yet, and fewer rows again) take the selection away.
TEST_F(AlertWindowsTest, TheRedrawKeepsTheSelectedRowWhenRowsAreAppended) {
  ShowPage(g_black_view);
  VirtualGrid* grid = g_black_view->grid();
  // Hits of new clients numbered from `first` (each a new row), as the capture thread reports them.
  auto add_hits = [](int first, int count) {
    FromEngineThread([first, count] {
      for (int i = first; i < first + count; ++i)
        black_hits().AddBlackHit(("10.0.1." + std::to_string(i)).c_str(), 1111, "", "evil.example", 1000, 0);
    });
  };
  add_hits(0, 20);
  g_black_view->OnRedrawTimer();
  ASSERT_EQ(grid->row_count(), 20);
  struct Row {
    const char* what;
    std::function<void()> change;
    int rows;
    int selected;  // afterwards, or -1
  } rows[] = {
      {"five rows appended", [&] { add_hits(20, 5); }, 25, 5},
      {"reset, then three rows", [&] { FromEngineThread([] { black_hits().Reset(); }); add_hits(0, 3); }, 3, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    grid->SelectOneRow(5);
    ASSERT_EQ(grid->SelectedRow(), 5);
    row.change();
    g_black_view->OnRedrawTimer();  // the tick, before the reset's notice reaches the window
    ASSERT_EQ(grid->row_count(), row.rows);
    EXPECT_EQ(grid->SelectedRow(), row.selected);
    EXPECT_EQ(grid->GetSelectedRows().size(), row.selected >= 0 ? 1u : 0u);
    if (row.selected >= 0) {
      EXPECT_TRUE(grid->IsInSelection(row.selected, 0));
    }
    gui_test::Pump(100);
  }
}

}  // namespace
