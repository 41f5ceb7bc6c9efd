// The tree panes, the output pane's layer grid and the statistics grid's heading row on the test display.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/dataview.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "engine/analysis/stats_tree.h"
#include "tests/gui/gui_test.h"
#include "ui/grids/tree_grid.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"

namespace {

class PanesTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = gui_test::MakeFrame(wxSize(700, 400)); }
  void TearDown() override {
    gui_test::DestroyAndWait(frame_);
    g_selected_node = nullptr;
    for (AnalysisNode* node : nodes_) delete node;
  }
  AnalysisNode* Node(const char* name) {
    nodes_.push_back(new AnalysisNode(0, name, nullptr, nullptr));
    return nodes_.back();
  }
  wxFrame* frame_ = nullptr;
  std::vector<AnalysisNode*> nodes_;
};

TEST_F(PanesTest, LayerRowsWithSubRowsStartExpanded) {
  auto* book = new wxAuiNotebook(frame_, wxID_ANY);
  book->SetSize(frame_->GetClientSize());
  for (const char* title : {"工程运行状态", "协议分层查看", "网络包数据分析"}) book->AddPage(new wxPanel(book), wxString::FromUTF8(title));
  COutputBar bar(book);
  book->SetSelection(1);
  // Frame > Ethernet II > Destination; Internet Protocol > Flags > one flag; a leaf row at the top.
  bar.ShowPacketLayers({"Ethernet II", "Destination", "Internet Protocol", "Flags", "More fragments", "Data"},
                       {-1, 0, -1, 2, 3, -1});
  gui_test::Pump(200);
  wxDataViewTreeCtrl* layers = bar.layers();
  wxDataViewItemArray top;
  layers->GetStore()->GetChildren(wxDataViewItem(), top);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_TRUE(layers->IsExpanded(top[0]));
  EXPECT_TRUE(layers->IsExpanded(top[1]));
  wxDataViewItemArray ip;
  layers->GetStore()->GetChildren(top[1], ip);
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_TRUE(layers->IsExpanded(ip[0]));  // every level, not only the top
  EXPECT_FALSE(layers->GetItemRect(ip[0]).IsEmpty());
  wxDataViewItemArray flags;
  layers->GetStore()->GetChildren(ip[0], flags);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_FALSE(layers->GetItemRect(flags[0]).IsEmpty());  // the deepest row is on screen
  EXPECT_EQ(bar.layer_row_count(), 6);
}

// An item that is still highlighted in its own tree, clicked after an item of another tree was chosen,
// makes its node the current one again.
TEST_F(PanesTest, ClickingTheHighlightedItemOfAnotherTreeMakesItCurrent) {
  auto* book = new wxAuiNotebook(frame_, wxID_ANY);
  book->SetSize(frame_->GetClientSize());
  CWorkspaceBar* panes[3] = {new CWorkspaceBar(book, TreeKind::kProtocol, 198), new CWorkspaceBar(book, TreeKind::kIp, 199),
                             new CWorkspaceBar(book, TreeKind::kMac, 200)};
  for (CWorkspaceBar* pane : panes) {
    book->AddPage(pane, wxS("tree"));
    pane->on_select = [](AnalysisNode* node) { g_selected_node = node; };
  }
  AnalysisNode* ethernet = Node("Ethernet");
  AnalysisNode* address = Node("10.0.0.1");
  TreeOp op;
  op.node = ethernet;
  op.label = "Ethernet";
  ASSERT_TRUE(apply_tree_op(panes, op, 0));
  op.tree = TreeKind::kIp;
  op.node = address;
  op.label = "10.0.0.1";
  ASSERT_TRUE(apply_tree_op(panes, op, 0));

  book->SetSelection(0);
  gui_test::Pump(200);
  CNetTreeCtrl* protocols = panes[0]->tree();
  const wxTreeItemId item(ethernet->tree_item);
  protocols->SelectItem(item);
  EXPECT_EQ(g_selected_node, ethernet);
  book->SetSelection(1);
  gui_test::Pump(100);
  panes[1]->tree()->SelectItem(wxTreeItemId(address->tree_item));
  EXPECT_EQ(g_selected_node, address);

  // Back to the protocol tree, whose item is still highlighted: a real click on it.
  book->SetSelection(0);
  gui_test::Pump(200);
  ASSERT_EQ(protocols->GetSelection(), item);
  wxRect rect;
  ASSERT_TRUE(protocols->GetBoundingRect(item, rect, true));
  wxUIActionSimulator sim;
  sim.MouseMove(protocols->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
  gui_test::Pump(50);
  sim.MouseClick();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return g_selected_node == ethernet; }));

  // The same with a click in the item's indent, left of its button and icon (the row is the item's).
  book->SetSelection(1);
  gui_test::Pump(100);
  panes[1]->tree()->OnItemClicked(wxTreeItemId(address->tree_item));
  ASSERT_EQ(g_selected_node, address);
  book->SetSelection(0);
  gui_test::Pump(200);
  const wxPoint indent(2, rect.y + rect.height / 2);
  int flags = 0;
  ASSERT_EQ(protocols->HitTest(indent, flags), item);
  ASSERT_NE(flags & wxTREE_HITTEST_ONITEMINDENT, 0);
  sim.MouseMove(protocols->ClientToScreen(indent));
  gui_test::Pump(50);
  sim.MouseClick();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return g_selected_node == ethernet; }));
  sim.MouseMove(protocols->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
  gui_test::Pump(50);

  // A click on the item that is current already gives no second notice.
  int notices = 0;
  panes[0]->on_select = [&](AnalysisNode* node) {
    ++notices;
    g_selected_node = node;
  };
  sim.MouseClick();
  gui_test::Pump(300);
  EXPECT_EQ(notices, 0);
}

TEST_F(PanesTest, TheHeadingRowIsGreyInEveryColumn) {
  auto* grid = new TreeGrid(frame_, 1,
                            {{"名称", 230}, {"网络包数量", 100}, {"网络流量", 100}, {"网络包数量比例%", 150, true}, {"流量比例%", 150, true}});
  grid->SetSize(frame_->GetClientSize());
  const wxColour grey(0xC8, 0xC8, 0xC8);
  std::vector<std::unique_ptr<TreeGridRow>> rows;
  auto plain = std::make_unique<TreeGridRow>();
  plain->cells = {"Ethernet", "", "", "", ""};
  plain->percent = {-1, -1, -1, -1, -1};
  auto heading = std::make_unique<TreeGridRow>();
  heading->cells = {"网络包大小分布", "", "", "", ""};
  heading->percent = {-1, -1, -1, -1, -1};
  heading->background = grey;
  auto bucket = std::make_unique<TreeGridRow>();
  bucket->cells = {"0-63", "1", "60", "", ""};
  bucket->percent = {-1, -1, -1, 50, 50};
  TreeGridRow* heading_row = heading.get();
  heading->AddChild(std::move(bucket));
  TreeGridRow* plain_row = plain.get();
  plain->AddChild(std::move(heading));
  rows.push_back(std::move(plain));
  grid->SetRows(std::move(rows));
  gui_test::Pump(200);
  grid->FitColumns();
  grid->UnselectAll();
  gui_test::Pump(300);

  const wxRect row = grid->RowRect(heading_row);
  const wxRect above = grid->RowRect(plain_row);
  ASSERT_FALSE(row.IsEmpty());
  const wxBitmap shot = gui_test::CaptureClient(grid->GetMainWindow());
  const wxImage image = shot.ConvertToImage();
  int left = 0;
  for (unsigned c = 0; c < grid->GetColumnCount(); ++c) {
    const int width = grid->GetColumn(c)->GetWidth();
    if (c > 0) {  // column 0 carries the expander and the text
      // Middle and near both edges of the cell, and the column's middle in the plain row above.
      EXPECT_EQ(gui_test::PixelAt(image, left + width / 2, row.y + row.height / 2), grey) << "column " << c;
      EXPECT_EQ(gui_test::PixelAt(image, left + 3, row.y + 1), grey) << "column " << c;
      EXPECT_EQ(gui_test::PixelAt(image, left + width - 3, row.y + row.height - 2), grey) << "column " << c;
      EXPECT_NE(gui_test::PixelAt(image, left + width / 2, above.y + above.height / 2), grey) << "column " << c;
    }
    left += width;
  }
}

}  // namespace
