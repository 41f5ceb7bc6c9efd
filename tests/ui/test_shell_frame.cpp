// The main frame under Xvfb: panes and tabs, ribbon clicks, update rules, styles, the exit question.
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>
#include <wx/regex.h>
#include <wx/aui/floatpane.h>

#include <glib-object.h>
#include <glib.h>

#include <atomic>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <set>
#include <fstream>
#include <thread>

#include "engine/base/messages.h"
#include "tests/ui/shell_fixture.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/gtk_native.h"
#include "ui/message_box.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/quarvex_app.h"
#include "ui/run_status.h"
#include "ui/ribbon_view.h"
#include "ui/user_config.h"
#include "ui/views/list_window.h"
#include "ui/views/packet_list_model.h"
#include "ui/visual_styles.h"
#include "ui/workspace_layout.h"

namespace {

std::vector<std::string> page_titles(wxAuiNotebook* book) {
  std::vector<std::string> titles;
  for (size_t i = 0; i < book->GetPageCount(); ++i) titles.push_back(book->GetPageText(i).utf8_string());
  return titles;
}

void click_at(const wxPoint& screen) {
  wxUIActionSimulator sim;
  sim.MouseMove(screen);
  gui_test::Pump(50);
  sim.MouseClick();
  gui_test::Pump(50);
}

TEST_F(ShellTest, TabsAndPanesWithTheirTitles) {
  MakeFrame();
  EXPECT_EQ(frame_->GetTitle().utf8_string(), "恒岚网络安全分析工具（单机版）V5.0");
  EXPECT_EQ(page_titles(frame_->list_notebook()),
            (std::vector<std::string>{"数据统计", "物理端点", "网络协议", "数据包", "实时流量", "动态域名", "域名过滤", "特征过滤"}));
  EXPECT_EQ(frame_->list_notebook()->GetSelection(), 0);
  for (int n = 0; n < 8; ++n) {
    ListWindow* w = frame_->FindChildWindow(n);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->index(), n);
  }
  EXPECT_EQ(page_titles(frame_->output_notebook()),
            (std::vector<std::string>{"工程运行状态", "协议分层查看", "网络包数据分析"}));
  wxAuiManager& aui = frame_->aui();
  // Each tree is a pane of its own with its title as caption, docked on the left, one over the other in
  // one row: protocol, IP, MAC. Each floats and docks at every side; none has a close button.
  const char* const titles[3] = {"协议分析", "IP端点分析", "物理端点分析"};
  wxRect trees[3];
  for (int i = 0; i < 3; ++i) {
    const wxAuiPaneInfo& pane = frame_->TreePaneInfo(i);
    ASSERT_TRUE(pane.IsOk());
    EXPECT_EQ(pane.window, static_cast<wxWindow*>(frame_->workspace_bar(i)));
    EXPECT_EQ(pane.caption.utf8_string(), titles[i]);
    EXPECT_EQ(frame_->TreePaneTitle(i).utf8_string(), titles[i]);
    EXPECT_TRUE(pane.IsShown() && pane.IsDocked() && pane.HasCaption()) << i;
    EXPECT_EQ(pane.dock_direction, wxAUI_DOCK_LEFT);
    EXPECT_EQ(pane.dock_layer, frame_->TreePaneInfo(0).dock_layer);
    EXPECT_EQ(pane.dock_row, frame_->TreePaneInfo(0).dock_row);
    EXPECT_EQ(pane.dock_pos, i);
    EXPECT_TRUE(pane.IsFloatable() && pane.IsMovable() && pane.IsResizable()) << i;
    EXPECT_TRUE(pane.IsLeftDockable() && pane.IsRightDockable() && pane.IsTopDockable() && pane.IsBottomDockable()) << i;
    EXPECT_FALSE(pane.HasCloseButton()) << i;
    trees[i] = frame_->workspace_bar(i)->GetScreenRect();
  }
  EXPECT_LT(trees[0].GetBottom(), trees[1].GetTop());
  EXPECT_LT(trees[1].GetBottom(), trees[2].GetTop());
  EXPECT_GT(trees[2].GetHeight(), 50);
  EXPECT_EQ(aui.GetPane(frame_->output_notebook()).dock_direction, wxAUI_DOCK_BOTTOM);
  EXPECT_TRUE(aui.GetPane(frame_->list_notebook()).IsShown());
  // The panes lie where they are docked.
  wxRect lists = frame_->list_notebook()->GetScreenRect();
  wxRect output = frame_->output_notebook()->GetScreenRect();
  for (const wxRect& tree : trees) EXPECT_LT(tree.GetRight(), lists.GetLeft());
  EXPECT_LT(lists.GetBottom(), output.GetTop());
  EXPECT_GT(lists.GetWidth(), 300);
  EXPECT_GT(lists.GetHeight(), 200);
  EXPECT_EQ(frame_->GetStatusBar()->GetFieldsCount(), 4);
  // With the pointer on no command, the idle text.
  wxUIActionSimulator().MouseMove(frame_->list_notebook()->GetScreenRect().GetPosition() + wxPoint(200, 200));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->GetStatusBar()->GetStatusText(0) == idle_message(); }));
  EXPECT_EQ(idle_message().utf8_string(), "Ready");
  EXPECT_EQ(frame_->tick_timer().GetId(), cmd::kTimerTick);
  EXPECT_EQ(frame_->tick_timer().GetInterval(), 1000);
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

TEST_F(ShellTest, RibbonClicksReachTheHandlers) {
  install_.conf();
  std::ofstream(install_.conf() / "configbutton.cfg") << "AddPanel=工具\nAddButton=3|外部分析|5\n";
  engine_.project.number = "P-7; touch x";
  MakeFrame();
  RibbonView* ribbon = frame_->ribbon_view();

  // A ribbon button on the first page: start.
  wxRibbonButtonBar* bar = ribbon->FindButtonBar(cmd::kStartCapture);
  ASSERT_NE(bar, nullptr);
  wxRect rect = bar->GetItemRect(cmd::kStartCapture);
  click_at(bar->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !engine_.calls.empty(); }));
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"start"});

  // A check box on the view page.
  ribbon->bar()->SetActivePage(static_cast<size_t>(ribbon->PageOf(cmd::kAutoRefresh)));
  gui_test::Pump(100);
  wxCheckBox* box = ribbon->FindCheckBox(cmd::kAutoRefresh);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(gui_test::WaitShown(box));
  click_at(box->ClientToScreen(wxPoint(8, box->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->auto_refresh(); }));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return box->IsChecked(); }));

  // A configured button on the configuration page starts the tool with its number and the project number.
  ribbon->bar()->SetActivePage(static_cast<size_t>(ribbon->PageOf(50003)));
  gui_test::Pump(100);
  wxRibbonButtonBar* tools = ribbon->FindButtonBar(50003);
  ASSERT_NE(tools, nullptr);
  rect = tools->GetItemRect(50003);
  click_at(tools->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !engine_.tools.empty(); }));
  ASSERT_EQ(engine_.tools.size(), 1u);
  EXPECT_EQ(engine_.tools[0], (std::pair<int, std::string>{3, "P-7; touch x"}));
}

// A ribbon button whose command opens a modal dialog: its tooltip is not left drawn over the dialog, and
// once the dialog is closed, with the pointer elsewhere, the button is not left highlighted.
TEST_F(ShellTest, ARibbonButtonThatOpenedAModalDialogIsLeftAsThePointerLeftIt) {
  std::ofstream(install_.conf() / "tooltips.cfg") << "[1]\nTOOLTIP=开始捕捉\nDESCRIPTION=按工程设置开始捕捉网络包\n";
  MakeFrame();
  wxRibbonButtonBar* bar = frame_->ribbon_view()->FindButtonBar(cmd::kStartCapture);
  ASSERT_NE(bar, nullptr);
  const wxRect rect = bar->GetItemRect(cmd::kStartCapture);
  const wxPoint button = bar->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
  bool opened = false, tooltip_over_dialog = true;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent&) {
    opened = true;
    const wxRect lists = frame_->list_notebook()->GetScreenRect();
    wxDialog dialog(frame_, wxID_ANY, wxS("modal"), lists.GetPosition() + wxPoint(100, 100), wxSize(300, 200));
    dialog.CallAfter([&] {
      gui_test::WaitShown(&dialog);
      gui_test::Pump(1000);
      tooltip_over_dialog = native_tooltip_shown();
      // The operator goes to the dialog and closes it.
      wxUIActionSimulator().MouseMove(dialog.GetScreenRect().GetPosition() + wxPoint(150, 100));
      gui_test::Pump(300);
      dialog.EndModal(wxID_OK);
    });
    dialog.ShowModal();
  }, cmd::kStartCapture);
  wxUIActionSimulator sim;
  sim.MouseMove(button - wxPoint(4, 4));
  gui_test::Pump(100);
  sim.MouseMove(button);  // the bar gives the button's tooltip on the first move, GTK shows it after the next
  gui_test::Pump(100);
  sim.MouseMove(button + wxPoint(1, 1));
  // Long enough on the button for its tooltip.
  ASSERT_TRUE(gui_test::PumpUntil([] { return native_tooltip_shown(); }, 5000));
  EXPECT_NE(bar->GetHoveredItem(), nullptr);
  sim.MouseClick();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return opened; }));
  gui_test::Pump(500);
  EXPECT_FALSE(tooltip_over_dialog);
  EXPECT_EQ(bar->GetHoveredItem(), nullptr);
  EXPECT_FALSE(native_tooltip_shown());
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), idle_message());
}

TEST_F(ShellTest, StartAndStopAreNeverBothEnabled) {
  MakeFrame();
  for (bool running : {false, true, false}) {
    engine_.running = running;
    wxUpdateUIEvent start = UpdateUi(cmd::kStartCapture), stop = UpdateUi(cmd::kStopCapture);
    EXPECT_NE(start.GetEnabled(), stop.GetEnabled());
    EXPECT_EQ(stop.GetEnabled(), running);
  }
  engine_.running = true;
  EXPECT_FALSE(frame_->RunCommand(cmd::kStartCapture));
  EXPECT_TRUE(frame_->RunCommand(cmd::kStopCapture));
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"stop"});
}

TEST_F(ShellTest, CommandsWithoutHandlersShowDisabledOthersEnabled) {
  MakeFrame();
  struct Case {
    int id;
    bool enabled;
  } cases[] = {
      {cmd::kProjectSettings, false}, {cmd::kReplay, false},    {cmd::kSearchIp, false},
      {cmd::kIpAliases, false},       {cmd::kNewProject, false}, {cmd::kRefreshList, true},
      {cmd::kOnlineHelp, true},       {cmd::kStyleButton, true}, {cmd::kAbout, true},
      {cmd::kExit, true},             {50001, true},             {50035, true},
      {cmd::kProtocolPane, true},     {32823, true},             {cmd::kRealtimeDetail, true},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateUi(c.id).GetEnabled(), c.enabled) << c.id;
  engine_.project.unconfigured = false;
  engine_.project.analysis_method = 3;
  EXPECT_FALSE(UpdateUi(cmd::kRealtimeDetail).GetEnabled());
  EXPECT_FALSE(UpdateUi(cmd::kHighSpeedTraffic).GetEnabled());
}

TEST_F(ShellTest, PaneCommandsHideAndShowTheTreePanes) {
  MakeFrame();
  const int ids[3] = {cmd::kToggleProtocolPane, cmd::kToggleIpPane, cmd::kToggleMacPane};
  // Each command hides its own pane only.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(UpdateUi(ids[i]).GetChecked());
    EXPECT_TRUE(frame_->RunCommand(ids[i]));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(frame_->TreePaneInfo(j).IsShown(), j > i) << i << " " << j;
  }
  for (int id : ids) EXPECT_FALSE(UpdateUi(id).GetChecked());
  // Shown again in any order, each comes back to its own place.
  frame_->RunCommand(cmd::kToggleMacPane);
  EXPECT_TRUE(frame_->TreePaneInfo(2).IsShown());
  EXPECT_FALSE(frame_->TreePaneInfo(0).IsShown() || frame_->TreePaneInfo(1).IsShown());
  frame_->RunCommand(cmd::kToggleProtocolPane);
  frame_->RunCommand(cmd::kToggleIpPane);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(UpdateUi(ids[i]).GetChecked());
    EXPECT_EQ(frame_->TreePaneInfo(i).dock_direction, wxAUI_DOCK_LEFT);
    EXPECT_EQ(frame_->TreePaneInfo(i).dock_pos, i);
  }
  gui_test::Pump(50);
  EXPECT_LT(frame_->workspace_bar(0)->GetScreenRect().GetBottom(), frame_->workspace_bar(1)->GetScreenRect().GetTop());
}

// A tree pane floats and docks alone: the other two stay where they were.
TEST_F(ShellTest, ATreePaneFloatsAndDocksOnItsOwn) {
  MakeFrame();
  wxAuiManager& aui = frame_->aui();
  // Dragged by its caption into the list area, the MAC pane floats.
  const wxRect caption = frame_->workspace_bar(2)->GetScreenRect();
  const wxPoint grab(caption.x + 40, caption.y - 8);
  const wxPoint drop = frame_->list_notebook()->GetScreenRect().GetPosition() + wxPoint(300, 200);
  wxUIActionSimulator sim;
  sim.MouseMove(grab);
  gui_test::Pump(50);
  sim.MouseDown();
  gui_test::Pump(50);
  for (int step = 1; step <= 10; ++step) {
    sim.MouseMove(grab + (drop - grab) * step / 10);
    gui_test::Pump(30);
  }
  sim.MouseUp();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->TreePaneInfo(2).IsFloating(); }));
  EXPECT_NE(wxDynamicCast(wxGetTopLevelParent(frame_->workspace_bar(2)), wxAuiFloatingFrame), nullptr);
  EXPECT_EQ(wxGetTopLevelParent(frame_->workspace_bar(0)), frame_);
  EXPECT_TRUE(frame_->TreePaneInfo(0).IsDocked() && frame_->TreePaneInfo(1).IsDocked());

  // The IP pane floats too, on its own.
  frame_->TreePaneInfo(1).Float().FloatingPosition(frame_->GetScreenPosition() + wxPoint(500, 300));
  aui.Update();
  EXPECT_TRUE(frame_->TreePaneInfo(1).IsFloating());
  EXPECT_NE(wxGetTopLevelParent(frame_->workspace_bar(1)), wxGetTopLevelParent(frame_->workspace_bar(2)));
  // Docked at the right and at the top, they stay apart from the protocol pane.
  frame_->TreePaneInfo(1).Dock().Right();
  frame_->TreePaneInfo(2).Dock().Top();
  aui.Update();
  gui_test::Pump(50);
  EXPECT_EQ(frame_->TreePaneInfo(0).dock_direction, wxAUI_DOCK_LEFT);
  EXPECT_EQ(frame_->TreePaneInfo(1).dock_direction, wxAUI_DOCK_RIGHT);
  EXPECT_EQ(frame_->TreePaneInfo(2).dock_direction, wxAUI_DOCK_TOP);
  const wxRect lists = frame_->list_notebook()->GetScreenRect();
  EXPECT_LT(frame_->workspace_bar(0)->GetScreenRect().GetRight(), lists.GetLeft());
  EXPECT_GT(frame_->workspace_bar(1)->GetScreenRect().GetLeft(), lists.GetRight());
  EXPECT_LT(frame_->workspace_bar(2)->GetScreenRect().GetBottom(), lists.GetTop());
  // A pane command still hides and shows a docked-away pane.
  frame_->RunCommand(cmd::kToggleIpPane);
  EXPECT_FALSE(frame_->IsTreePaneVisible(1));
  frame_->ShowTreePane(1);
  EXPECT_TRUE(frame_->IsTreePaneVisible(1));
  EXPECT_EQ(frame_->TreePaneInfo(1).dock_direction, wxAUI_DOCK_RIGHT);
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

TEST_F(ShellTest, OutputCommandsShowThePaneWithTheirTab) {
  MakeFrame();
  frame_->aui().GetPane(frame_->output_notebook()).Hide();
  frame_->aui().Update();
  for (int id : {cmd::kShowRunStatus, cmd::kShowProtocolLayers, cmd::kShowPacketData}) EXPECT_FALSE(UpdateUi(id).GetChecked());
  EXPECT_TRUE(frame_->RunCommand(cmd::kShowProtocolLayers));
  EXPECT_TRUE(frame_->IsOutputVisible());
  EXPECT_EQ(frame_->output_notebook()->GetSelection(), 1);
  EXPECT_FALSE(UpdateUi(cmd::kShowRunStatus).GetChecked());
  EXPECT_TRUE(UpdateUi(cmd::kShowProtocolLayers).GetChecked());
  EXPECT_FALSE(UpdateUi(cmd::kShowPacketData).GetChecked());
}

TEST_F(ShellTest, ListCommandsActivateTheirWindow) {
  MakeFrame();
  EXPECT_TRUE(UpdateUi(cmd::kShowOverview).GetChecked());
  EXPECT_TRUE(frame_->RunCommand(cmd::kShowPacketList));
  EXPECT_EQ(frame_->list_notebook()->GetSelection(), 3);
  // The packet list's title with its counter still marks its box.
  frame_->list_notebook()->SetPageText(3, wxString::FromUTF8("数据包 (12/20000)"));
  EXPECT_TRUE(UpdateUi(cmd::kShowPacketList).GetChecked());
  EXPECT_FALSE(UpdateUi(cmd::kShowOverview).GetChecked());
  frame_->RunCommand(cmd::kShowTraffic);
  EXPECT_EQ(frame_->list_notebook()->GetSelection(), 4);
  EXPECT_TRUE(UpdateUi(cmd::kShowTraffic).GetChecked());
}

TEST_F(ShellTest, StylesSwitchAndPersistAcrossARestartOfTheFrame) {
  MakeFrame();
  // First start without a stored value: 样式-黑色.
  EXPECT_EQ(frame_->visual_style(), cmd::kStyleDefault);
  EXPECT_TRUE(UpdateUi(cmd::kStyleDefault).GetChecked());
  // What the style gives the widgets: the strip's colour, the ribbon's colour scheme, the dock's captions.
  auto looks_like = [this](int id) {
    const VisualStyle* style = find_visual_style(id);
    auto rgb = [](uint32_t v) { return wxColour((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); };
    wxWindow* strip = frame_->ribbon_view()->FindStripButton(cmd::kStyleButton)->GetParent();
    wxColour primary, secondary, tertiary;
    frame_->ribbon_view()->bar()->GetArtProvider()->GetColourScheme(&primary, &secondary, &tertiary);
    return strip->GetBackgroundColour() == rgb(style->caption_active) && primary == rgb(style->primary) &&
           frame_->aui().GetArtProvider()->GetColour(wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR) == rgb(style->caption_active);
  };
  EXPECT_TRUE(looks_like(cmd::kStyleDefault));

  EXPECT_TRUE(frame_->RunCommand(32838));
  EXPECT_EQ(frame_->visual_style(), 32838);
  EXPECT_TRUE(UpdateUi(32838).GetChecked());
  EXPECT_FALSE(UpdateUi(cmd::kStyleDefault).GetChecked());
  EXPECT_TRUE(looks_like(32838));
  EXPECT_FALSE(looks_like(cmd::kStyleDefault));

  // Written at once: another reader of the file sees it before the frame ends.
  {
    wxFileConfig reader(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8(config_file_.c_str()), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(read_application_look(&reader), 32838);
  }
  DestroyFrame();
  OpenConfig();
  MakeFrame();
  EXPECT_EQ(frame_->visual_style(), 32838);
  EXPECT_TRUE(UpdateUi(32838).GetChecked());
  EXPECT_TRUE(looks_like(32838));
}

TEST_F(ShellTest, AStoredValueThatIsNoStyleGivesTheDefault) {
  config_->Write(wxS("/Settings/ApplicationLook"), 12345L);
  MakeFrame();
  EXPECT_EQ(frame_->visual_style(), cmd::kStyleDefault);
}

TEST_F(ShellTest, ExitQuestionNoKeepsTheFrameYesShutsDown) {
  MakeFrame();
  gui_test::QueueAnswer(wxID_NO);
  EXPECT_TRUE(frame_->RunCommand(cmd::kExit));
  gui_test::Pump(100);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "您确定要退出本系统吗？");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "提示");
  EXPECT_EQ(g_main_frame, frame_);
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_FALSE(frame_->IsBeingDeleted());
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_TRUE(frame_->tick_timer().IsRunning());

  gui_test::QueueAnswer(wxID_YES);
  frame_->Close();
  EXPECT_TRUE(gui_test::PumpUntil([] { return g_main_frame == nullptr; }));
  frame_ = nullptr;
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"shut_down"});
}

TEST_F(ShellTest, ExitFreesThePacketListsCopy) {
  ASSERT_TRUE(alloc_filtered_packets(5000));
  PacketListModel packet_list;  // takes the room start-up made, as the packet list's model does
  ASSERT_GE(packet_list.room(), 5000u);
  MakeFrame();
  gui_test::QueueAnswer(wxID_YES);
  frame_->Close();
  EXPECT_TRUE(gui_test::PumpUntil([] { return g_main_frame == nullptr; }));
  frame_ = nullptr;
  EXPECT_EQ(packet_list.room(), 0u);
  EXPECT_EQ(packet_list.size(), 0u);
}

TEST_F(ShellTest, TimerTickStopsATimedRunAndRefreshesWhenAsked) {
  MakeFrame();
  frame_->tick_timer().Stop();
  engine_.running = true;
  engine_.project.duration = 60;
  engine_.project.start_time = 1000;
  engine_.run_status_updates = 0;
  frame_->OnTick(1060);
  EXPECT_TRUE(engine_.calls.empty());
  frame_->OnTick(1061);
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(engine_.run_status_updates, 2);
  engine_.calls.clear();
  engine_.project.duration = 0;
  engine_.project.start_time = 1;
  frame_->OnTick(999999);
  EXPECT_TRUE(engine_.calls.empty());  // a duration of 0 never ends a run
  frame_->RunCommand(cmd::kAutoRefresh);
  frame_->OnTick(999999);
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"refresh"});
}

TEST_F(ShellTest, OnlineHelpNeedsAnAddress) {
  MakeFrame();
  g_help_url.clear();
  frame_->RunCommand(cmd::kOnlineHelp);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "在线帮助需要联网!");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "信息");
  g_help_url = "https://help.example/";
  frame_->RunCommand(cmd::kOnlineHelp);
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"url https://help.example/"});
  g_help_url.clear();
}

TEST_F(ShellTest, ConfigButtonMessagesShowWhileTheFrameIsMade) {
  std::ofstream(install_.conf() / "configbutton.cfg")
      << "AddButton=1|早|1\nAddPanel=工具\nAddButton=3|外部分析\nAddButton=36|多|1\nAddButton=4|报告|2\n";
  MakeFrame();
  std::vector<std::string> texts;
  for (const auto& box : gui_test::MessageBoxes()) {
    EXPECT_EQ(box.caption, "错误");
    texts.push_back(box.message);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"AddPanel必须在AddButton之前", "AddButton失败,[3|外部分析]格式不正确"}));
  EXPECT_NE(frame_->ribbon_view()->FindButtonBar(50004), nullptr);
  EXPECT_NE(frame_->ribbon_view()->FindButtonBar(50036), nullptr);
}

// A configured button whose number the tool does not know (0, 36) is on the ribbon, disabled, and does
// nothing; the buttons after it keep their own tooltips.cfg sections.
TEST_F(ShellTest, ConfiguredButtonsWithoutAToolNumberShowDisabled) {
  std::ofstream(install_.conf() / "configbutton.cfg")
      << "AddPanel=工具\nAddButton=0|零|1\nAddButton=36|多|1\nAddButton=4|报告|2\n";
  std::ofstream(install_.conf() / "tooltips.cfg") << "[19]\nBUTTONNAME=流量报告\n";
  MakeFrame();
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  for (int id : {50000, 50036}) {
    ASSERT_NE(frame_->ribbon_view()->FindButtonBar(id), nullptr) << id;
    EXPECT_FALSE(UpdateUi(id).GetEnabled()) << id;
    EXPECT_FALSE(frame_->RunCommand(id)) << id;
  }
  EXPECT_TRUE(UpdateUi(50004).GetEnabled());
  EXPECT_TRUE(engine_.tools.empty());
  EXPECT_EQ(frame_->ribbon_model().find(50004)->label, "流量报告");
  EXPECT_TRUE(frame_->RunCommand(50004));
  EXPECT_EQ(engine_.tools.size(), 1u);
}

TEST_F(ShellTest, RecentEntryOfAMissingFileIsDroppedOthersOpen) {
  std::filesystem::path kept = dir_.write("kept.kvx", "x");
  history_.AddFileToHistory(wxString::FromUTF8((dir_.path() / "gone.kvx").c_str()));
  history_.AddFileToHistory(wxString::FromUTF8(kept.c_str()));  // now first
  MakeFrame();
  wxCommandEvent gone(wxEVT_MENU, cmd::kRecentFirst + 1);
  frame_->GetEventHandler()->ProcessEvent(gone);
  EXPECT_EQ(history_.GetCount(), 1u);
  EXPECT_TRUE(engine_.opened.empty());
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  wxCommandEvent open(wxEVT_MENU, cmd::kRecentFirst);
  frame_->GetEventHandler()->ProcessEvent(open);
  EXPECT_EQ(engine_.opened, std::vector<std::string>{kept.string()});
}

TEST_F(ShellTest, AboutDialogTexts) {
  MakeFrame();
  CAboutDlg dialog(frame_, wxString::FromUTF8("恒岚网络安全分析工具（单机版）V5.0"));
  EXPECT_EQ(dialog.GetTitle().utf8_string(), "恒岚网络安全分析工具（单机版）V5.0");
  EXPECT_EQ(dialog.product_label()->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  wxStaticText* version = dialog.version_label();
  wxStaticText* company = dialog.company_label();
  ASSERT_NE(version, nullptr);
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(version->GetLabel().utf8_string(), "单机版本: V5.0.1 (Build 18203)");
  EXPECT_EQ(company->GetLabel().utf8_string(), "恒岚科技有限公司");
  // Without a configured web page there is no link.
  EXPECT_EQ(dialog.link(), nullptr);
}

}  // namespace


namespace {

// A posted message (a capture-file failure while the capture runs) leaves the worker going at once; the box
// shows when the GUI thread next handles events, and a second one of its kind is not stacked on it.
TEST_F(ShellTest, PostedEngineMessagesFromAWorkerDoNotWait) {
  MakeFrame();
  install_engine_message_handler();
  static PostedMessageKind kind;
  std::thread worker([] {
    post_message(kind, "抓包文件写入失败: %s", "/data/1.cap");
    post_message(kind, "抓包文件写入失败: %s", "/data/2.cap");
  });
  worker.join();  // nobody has answered anything yet
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  EXPECT_TRUE(kind.showing());
  EXPECT_EQ(pending_engine_messages(), 1);
  ASSERT_TRUE(gui_test::PumpUntil([] { return pending_engine_messages() == 0; }, 5000));
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "抓包文件写入失败: /data/1.cap");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "信息");
  EXPECT_FALSE(kind.showing());
  remove_engine_message_handler();
}

TEST_F(ShellTest, EngineMessagesFromAWorkerWaitForTheOperator) {
  MakeFrame();
  install_engine_message_handler();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    show_message("打开网卡失败: %s", "eth9");
    returned = true;
  });
  EXPECT_TRUE(gui_test::PumpUntil([&] { return returned.load(); }, 5000));
  worker.join();
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "打开网卡失败: eth9");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "信息");
  set_message_handler({});
}

}  // namespace

namespace {

TEST_F(ShellTest, MainMenuHoldsTheProjectCommandsRecentFilesAndExit) {
  history_.AddFileToHistory(wxS("/data/a.kvx"));
  MakeFrame();
  RibbonView::CommandMenu main = frame_->ribbon_view()->CreateMainMenu();
  std::vector<std::pair<int, std::string>> items;
  for (wxMenuItem* item : main.menu->GetMenuItems()) {
    if (item->IsSeparator() || !item->IsEnabled()) continue;
    items.emplace_back(main.Command(item->GetId()), item->GetItemLabelText().utf8_string());
  }
  EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{{57600, "建立工程"},
                                                             {57601, "打开工程"},
                                                             {57603, "保存工程"},
                                                             {57604, "另存为..."},
                                                             {57602, "关闭工程"},
                                                             {57616, "1 /data/a.kvx"},
                                                             {57665, "退出系统"}}));
  // Enabling comes from the frame's rules: the project commands wait for their handlers, exit is ready.
  main.UpdateUI(frame_->GetEventHandler());
  for (wxMenuItem* item : main.menu->GetMenuItems()) {
    int command = main.Command(item->GetId());
    if (command == cmd::kNewProject) {
      EXPECT_FALSE(item->IsEnabled());
    }
    if (command == cmd::kExit || command == cmd::kRecentFirst) {
      EXPECT_TRUE(item->IsEnabled());
    }
  }
}

TEST_F(ShellTest, StyleMenuMarksTheCurrentStyle) {
  MakeFrame();
  frame_->RunCommand(32841);
  RibbonView::CommandMenu styles = RibbonView::CreateStyleMenu();
  styles.UpdateUI(frame_->GetEventHandler());
  std::vector<int> ids;
  for (wxMenuItem* item : styles.menu->GetMenuItems()) {
    int command = styles.Command(item->GetId());
    ids.push_back(command);
    EXPECT_TRUE(item->IsRadio());
    EXPECT_EQ(item->IsChecked(), command == 32841) << command;
  }
  EXPECT_EQ(ids, (std::vector<int>{32838, 32839, 32840, 32841, 32836, 32833, 32834, 32835, 32837, 32842}));
}

}  // namespace

namespace {

TEST_F(ShellTest, StyleButtonOpensTheStyleMenuAndTheChoiceApplies) {
  MakeFrame();
  wxWindow* button = frame_->ribbon_view()->FindStripButton(cmd::kStyleButton);
  ASSERT_NE(button, nullptr);
  // Keys for the menu once it is open: the first item (样式-蓝色), chosen. Repeated until the style
  // changed, in case the menu opened later than the first keys.
  wxTimer keys;
  keys.Bind(wxEVT_TIMER, [this, &keys](wxTimerEvent&) {
    if (frame_->visual_style() == 32838) {
      keys.Stop();
      return;
    }
    wxUIActionSimulator sim;
    sim.Char(WXK_DOWN);
    wxMilliSleep(50);
    sim.Char(WXK_RETURN);
  });
  keys.Start(700);
  click_at(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->visual_style() == 32838; }, 10000));
  keys.Stop();
}

}  // namespace

namespace {

// Answers every message box with "no" after reading its button labels.
class ButtonLabelReader : public wxModalDialogHook {
 public:
  std::vector<std::string> labels;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box) return wxID_NONE;
    const long style = box->GetMessageDialogStyle();
    std::string text;
    if (style & wxYES_NO) text += box->GetYesLabel().utf8_string() + " " + box->GetNoLabel().utf8_string();
    if (style & wxOK) text += box->GetOKLabel().utf8_string();
    if (style & wxCANCEL) text += " " + box->GetCancelLabel().utf8_string();
    labels.push_back(text);
    return wxID_NO;
  }
  void Exit(wxDialog*) override {}
};

TEST_F(ShellTest, ChineseWhateverTheLocale) {
  set_up_program_language();
  MakeFrame();
  // The message pane's idle text (the pointer away from every command) is "Ready" in this language too;
  // the toolkit's own texts come from its Chinese catalog.
  wxUIActionSimulator sim;
  wxWindow* lists = frame_->list_notebook();
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->GetStatusBar()->GetStatusText(0).utf8_string() == "Ready"; }))
      << frame_->GetStatusBar()->GetStatusText(0).utf8_string();
  EXPECT_EQ(wxGetTranslation(wxS("Cancel")).utf8_string(), "取消");

  ButtonLabelReader reader;
  reader.Register();
  message_box_utf8("甲", MessageCaption::kHint, wxYES_NO | wxICON_QUESTION);
  message_box_utf8("乙", MessageCaption::kInfo, wxOK);
  message_box_utf8("丙", MessageCaption::kInfo, wxOK | wxCANCEL);
  message_box_utf8("丁", MessageCaption::kHint, wxYES_NO | wxCANCEL);
  reader.Unregister();
  // GTK spells the mnemonic with '_'.
  EXPECT_EQ(reader.labels, (std::vector<std::string>{"是(_Y) 否(_N)", "确定", "确定 取消", "是(_Y) 否(_N) 取消"}));
}

// GTK's own texts (the file choosers take theirs from gettext) are Chinese under any locale the operator
// starts with; of the locale only the messages part changes, so numbers and texts are read as before.
TEST(ProgramLanguage, GtkTextsAreChineseUnderAnyLocale) {
  auto saved_env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put_env = [](const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  };
  const char* const names[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
  std::vector<std::optional<std::string>> before;
  for (const char* n : names) before.push_back(saved_env(n));
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);

  const struct {
    const char* name;
    const char* lang;
    const char* language;
  } sessions[] = {
      {"no locale at all (a login shell)", nullptr, nullptr},
      {"a language list of the operator's", nullptr, "en_US:en"},
      {"C.UTF-8", "C.UTF-8", nullptr},
  };
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.name);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    put_env("LANG", s.lang ? std::optional<std::string>(s.lang) : std::nullopt);
    put_env("LANGUAGE", s.language ? std::optional<std::string>(s.language) : std::nullopt);
    std::setlocale(LC_ALL, "");  // as the toolkit starts
    ASSERT_STREQ(g_dgettext("gtk30", "_Cancel"), "_Cancel");  // GTK speaks English here so far
    const std::string time = std::setlocale(LC_TIME, nullptr);
    const std::string collate = std::setlocale(LC_COLLATE, nullptr);
    set_up_program_language();
    EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), "取消(_C)");
    EXPECT_STREQ(g_dgettext("gtk30", "_Save"), "保存(_S)");
    EXPECT_STREQ(g_dgettext("gtk30", "_Name:"), "名称(_N)：");
    EXPECT_STREQ(g_get_language_names()[0], "zh_CN");  // the file types' descriptions
    // The system's error texts that GTK and the program show are whole Chinese, no question marks.
    EXPECT_STREQ(std::strerror(ENOENT), "没有那个文件或目录");
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(std::setlocale(LC_TIME, nullptr), time);
    EXPECT_EQ(std::setlocale(LC_COLLATE, nullptr), collate);
  }

  // A messages locale that is not installed changes nothing, quietly.
  setenv("LANGUAGE", "en_US:en", 1);
  std::setlocale(LC_ALL, "C");
  EXPECT_FALSE(use_messages_locale("xx_XX.UTF-8"));
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_STREQ(std::getenv("LANGUAGE"), "en_US:en");

  for (size_t i = 0; i < std::size(names); ++i) put_env(names[i], before[i]);
  std::setlocale(LC_ALL, locale_before.c_str());
  set_up_program_language();
}

TEST_F(ShellTest, StatusBarShowsThePromptOfTheCommandUnderThePointer) {
  std::ofstream(install_.conf() / "tooltips.cfg") << "[1]\nTOOLTIP=开始捕捉\nDESCRIPTION=按工程设置开始捕捉网络包\n";
  MakeFrame();
  wxStatusBar* status = frame_->GetStatusBar();
  auto message = [status] { return status->GetStatusText(0).utf8_string(); };
  wxUIActionSimulator sim;
  // A quick-access button: the first part of its string-table text.
  wxWindow* lists = frame_->list_notebook();
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  gui_test::Pump(100);
  wxWindow* open = frame_->ribbon_view()->FindStripButton(cmd::kOpenProject);
  sim.MouseMove(open->ClientToScreen(wxPoint(open->GetSize().x / 2, open->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return message() == "打开一个存在的工程文件"; })) << message();
  // Away from every command: the idle text again.
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return message() == "Ready"; })) << message();
  // A ribbon button: its description.
  wxRibbonButtonBar* capture = frame_->ribbon_view()->FindButtonBar(cmd::kStartCapture);
  sim.MouseMove(capture->ClientToScreen(wxPoint(12, 12)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return message() == "按工程设置开始捕捉网络包"; })) << message();
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return message() == "Ready"; })) << message();
  // A highlighted menu item shows its prompt too.
  EXPECT_EQ(frame_->ribbon_view()->PromptOf(cmd::kExit).utf8_string(), "退出系统");
}

TEST_F(ShellTest, ScrollLockIsShownBesideCapsAndNum) {
  MakeFrame();
  wxStatusBar* status = frame_->GetStatusBar();
  ASSERT_EQ(status->GetFieldsCount(), 4);
  frame_->OnTick(engine_.now);
  const bool was_on = status->GetStatusText(3) == wxS("SCRL");
  wxUIActionSimulator sim;
  wxWindow* lists = frame_->list_notebook();
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  frame_->Raise();
  frame_->SetFocus();
  gui_test::Pump(100);
  auto toggle = [&] {
    sim.KeyDown(WXK_SCROLL);
    sim.KeyUp(WXK_SCROLL);
    gui_test::Pump(100);
  };
  toggle();
  EXPECT_TRUE(gui_test::PumpUntil([&] {
    frame_->OnTick(engine_.now);
    return (status->GetStatusText(3) == wxS("SCRL")) != was_on;
  }));
  toggle();
  EXPECT_TRUE(gui_test::PumpUntil([&] {
    frame_->OnTick(engine_.now);
    return (status->GetStatusText(3) == wxS("SCRL")) == was_on;
  }));
}

TEST_F(ShellTest, KeyTipsWorkTheMainControls) {
  MakeFrame();
  std::vector<int> ran;
  frame_->commands().Bind(cmd::kAbout, [&ran](int id) { ran.push_back(id); });
  wxUIActionSimulator sim;
  wxWindow* lists = frame_->list_notebook();
  sim.MouseMove(lists->ClientToScreen(wxPoint(lists->GetSize().x / 2, lists->GetSize().y / 2)));
  frame_->Raise();
  frame_->SetFocus();
  gui_test::Pump(100);
  sim.Char('a', wxMOD_ALT);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return ran.size() == 1; })) << "Alt+A did not reach 关于";
  // A letter that is no key tip does nothing.
  sim.Char('q', wxMOD_ALT);
  gui_test::Pump(200);
  EXPECT_EQ(ran.size(), 1u);
}

int g_gtk_complaints = 0;
void count_gtk_complaint(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++g_gtk_complaints; }

TEST_F(ShellTest, MainMenuImagesWithoutGtkComplaints) {
  MakeFrame();
  g_gtk_complaints = 0;
  const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  guint gtk = g_log_set_handler("Gtk", levels, count_gtk_complaint, nullptr);
  guint gobject = g_log_set_handler("GLib-GObject", levels, count_gtk_complaint, nullptr);
  {
    RibbonView::CommandMenu main = frame_->ribbon_view()->CreateMainMenu();
    int with_image = 0;
    for (wxMenuItem* item : main.menu->GetMenuItems()) with_image += item->GetBitmap().IsOk() ? 1 : 0;
    EXPECT_EQ(with_image, 6);  // the five project commands and exit
  }
  g_log_remove_handler("Gtk", gtk);
  g_log_remove_handler("GLib-GObject", gobject);
  EXPECT_EQ(g_gtk_complaints, 0);
}

TEST_F(ShellTest, RunStatusNameCellIsWideEnoughForItsProgress) {
  MakeFrame();
  frame_->ShowOutputTab(0);
  gui_test::Pump(100);
  RunStatusInput in;
  in.name = "未命名";
  in.number = "20261214";
  in.duration = 600;
  in.run_in_progress = true;
  in.elapsed_seconds = 24;
  frame_->output_bar()->UpdateRunStatus(false, in);
  gui_test::Pump(100);
  wxGrid* grid = frame_->output_bar()->status_grid();
  ASSERT_EQ(frame_->output_bar()->StatusCell(0), "未命名(进度:24/600秒)");
  wxClientDC dc(grid->GetGridWindow());
  dc.SetFont(grid->GetDefaultCellFont());
  EXPECT_GT(grid->GetColSize(0), dc.GetTextExtent(grid->GetCellValue(0, 0)).x);
}

TEST_F(ShellTest, AboutDialogHasRoomForItsCaption) {
  MakeFrame();
  const wxString title = wxString::FromUTF8("恒岚网络安全分析工具（单机版）V5.0");
  CAboutDlg dialog(frame_, title);
  wxFont bold = dialog.GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  int width = 0;
  dialog.GetTextExtent(title, &width, nullptr, nullptr, nullptr, &bold);
  EXPECT_GT(dialog.GetSize().x, width + 100);
}

}  // namespace

namespace gui_test {
void InstallHooks();
void RemoveHooks();
}  // namespace gui_test

extern "C" {
GList* gtk_window_list_toplevels(void);
int gtk_widget_get_allocated_width(void* widget);
gboolean gtk_widget_get_visible(void* widget);
GType gtk_message_dialog_get_type(void);
void gtk_dialog_response(void* dialog, int response_id);
}

namespace {

// The native message box is made wide enough for its caption (the window manager cuts a caption that
// does not fit to "…"): its width never falls below the room asked for.
TEST_F(ShellTest, NativeMessageBoxTakesTheWidthItsCaptionNeeds) {
  MakeFrame();
  gui_test::RemoveHooks();  // this box shows for real
  set_message_box_min_width(640);
  int width = -1;
  frame_->CallAfter([&width] {
    gui_test::PumpUntil([&width] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, gtk_message_dialog_get_type()) && gtk_widget_get_visible(w->data) &&
            gtk_widget_get_allocated_width(w->data) > width)
          width = gtk_widget_get_allocated_width(w->data);
      }
      g_list_free(windows);
      // Its first allocation may come before its final size.
      return width >= 640;
    }, 5000);
    // Closed in any case, so that the test never hangs on it.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, gtk_message_dialog_get_type())) gtk_dialog_response(w->data, -5);
    g_list_free(windows);
  });
  wxMessageDialog box(frame_, wxS("x"), wxS("y"), wxOK);
  box.ShowModal();
  set_message_box_min_width(0);
  gui_test::InstallHooks();
  EXPECT_GE(width, 640);
}

// The number of different colours on the screen inside the rectangle.
int ScreenColours(const wxRect& r) {
  if (r.IsEmpty()) return 0;
  wxImage image = gui_test::CaptureScreen(r).ConvertToImage();
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
                     image.GetBlue(x, y));
  return static_cast<int>(colours.size());
}

// Every box shows the icon of its kind on the screen beside its text; a box given no icon shows none.
TEST_F(ShellTest, MessageBoxesShowTheIconOfTheirKind) {
  MakeFrame();
  gui_test::RemoveHooks();  // these boxes show for real
  const struct {
    long style;
    const char* icon;
  } cases[] = {
      {wxYES_NO | wxICON_QUESTION, "dialog-question"},
      {wxOK | wxICON_INFORMATION, "dialog-information"},
      {wxOK | wxICON_WARNING, "dialog-warning"},
      {wxOK | wxICON_ERROR, "dialog-error"},
      {wxOK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    bool shown = false;
    std::string icon = "<none read>";
    int colours = 0;
    frame_->CallAfter([&] {
      gui_test::PumpUntil([&] {
        wxRect at;
        shown = native_message_box_icon(&icon, &at);
        colours = ScreenColours(at);
        // The icon is drawn once the box is on the screen: many shades where it stands.
        return shown && (icon.empty() ? std::string(c.icon).empty() : colours >= 8);
      }, 5000);
      // Closed in any case, so that the test never hangs on it.
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, gtk_message_dialog_get_type())) gtk_dialog_response(w->data, -4);
      g_list_free(windows);
    });
    message_box(wxS("图标"), MessageCaption::kHint, c.style, frame_);
    EXPECT_TRUE(shown);
    EXPECT_EQ(icon, c.icon);
    if (*c.icon) {
      EXPECT_GE(colours, 8);
    }
  }
  gui_test::InstallHooks();
}

// ---- The workspace's layout across a restart ----

std::vector<std::string> tab_titles(wxAuiNotebook* book) { return page_titles(book); }

void move_tab_to_front(wxAuiNotebook* book, size_t from) {
  wxWindow* page = book->GetPage(from);
  const wxString text = book->GetPageText(from);
  const wxBitmap icon = book->GetPageBitmap(from);
  book->RemovePage(from);
  book->InsertPage(0, page, text, false, icon);
}

TEST_F(ShellTest, TheWorkspaceLayoutComesBackAtTheNextStart) {
  MakeFrame();
  const wxRect placed(60, 40, 900, 640);
  frame_->SetSize(placed);
  gui_test::Pump(100);
  // The IP pane floats at a place of its own; the packet list's tab is moved to the front.
  const wxPoint float_at(700, 300);
  frame_->TreePaneInfo(1).Float().FloatingPosition(float_at).FloatingSize(260, 320);
  frame_->aui().Update();
  move_tab_to_front(frame_->list_notebook(), 3);
  gui_test::Pump(100);
  const std::vector<std::string> tabs = tab_titles(frame_->list_notebook());
  ASSERT_EQ(tabs.front(), "数据包");
  const wxString layout = frame_->aui().SavePerspective();

  // Left through the exit question.
  gui_test::QueueAnswer(wxID_YES);
  frame_->Close();
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_main_frame == nullptr; }));
  frame_ = nullptr;

  OpenConfig();  // what the next start reads from the file
  MakeFrame(true);
  EXPECT_EQ(frame_->GetRect(), placed);
  EXPECT_FALSE(frame_->IsMaximized());
  EXPECT_EQ(tab_titles(frame_->list_notebook()), tabs);
  EXPECT_EQ(frame_->aui().SavePerspective(), layout);
  const wxAuiPaneInfo& ip = frame_->TreePaneInfo(1);
  ASSERT_TRUE(ip.IsFloating());
  ASSERT_NE(ip.frame, nullptr);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return ip.frame->IsShownOnScreen(); }));
  EXPECT_EQ(ip.frame->GetPosition(), float_at);
  EXPECT_EQ(ip.frame->GetSize(), wxSize(260, 320));
  EXPECT_EQ(wxGetTopLevelParent(frame_->workspace_bar(1)), ip.frame);
  for (int pane : {0, 2}) {
    EXPECT_TRUE(frame_->TreePaneInfo(pane).IsDocked());
    EXPECT_EQ(frame_->TreePaneInfo(pane).dock_direction, wxAUI_DOCK_LEFT);
  }

  // The docked panes' sizes come back too: a left dock stored 333 pixels wide.
  wxString wider = layout;
  wxRegEx(wxS("dock_size\\(4,1,0\\)=[0-9]+")).Replace(&wider, wxS("dock_size(4,1,0)=333"));
  ASSERT_NE(wider, layout);
  DestroyFrame();
  config_->Write(wxS("/Settings/PaneLayout"), wider);
  MakeFrame(true);
  EXPECT_NEAR(frame_->workspace_bar(0)->GetSize().x, 333, 12);
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

// A stored value that does not fit is ignored: that part of the window is laid out as at a first start.
TEST_F(ShellTest, AStoredLayoutThatDoesNotFitGivesTheDefault) {
  MakeFrame();
  frame_->TreePaneInfo(1).Float().FloatingPosition(wxPoint(700, 300)).FloatingSize(260, 320);
  frame_->aui().Update();
  const wxString good = frame_->aui().SavePerspective();
  DestroyFrame();
  auto replaced = [&good](const char* from, const char* to) {
    wxString text = good;
    wxRegEx(wxString::FromUTF8(from)).Replace(&text, wxString::FromUTF8(to), 1);
    EXPECT_NE(text, good) << from;
    return text;
  };
  struct Case {
    const char* key;
    wxString value;
  } cases[] = {
      {"WindowPlacement", wxS("-5000,-5000,900,640")},  // off every screen
      {"WindowPlacement", wxS("1230,30,900,640")},      // only a sliver on the screen
      {"WindowPlacement", wxS("60,40,900")},
      {"WindowPlacement", wxS("60,40,50,40")},  // too small to use
      {"WindowPlacement", wxS("sixty")},
      {"PaneLayout", replaced("name=ip_tree;", "name=ip_panel;")},  // a pane this program does not have
      {"PaneLayout", good.Left(good.length() / 2)},                  // cut short
      {"PaneLayout", replaced("(name=ip_tree;[^|]*)floatx=[0-9-]+;floaty=[0-9-]+", "\\1floatx=-9000;floaty=-9000")},  // off every screen
      {"PaneLayout", replaced("\\|name=mac_tree;[^|]*", "")},        // a pane missing
      {"PaneLayout", replaced("name=lists;caption=;state=[0-9]+", "name=lists;caption=;state=2")},  // abilities
      {"PaneLayout", replaced("dir=4;", "dir=9;")},
      {"PaneLayout", replaced("bestw=[0-9]+", "bestw=12a")},
      {"PaneLayout", wxS("layout2|name=protocol_tree;caption=x|garbage")},
      {"PaneLayout", wxString::FromUTF8("\xE4\xB8\xAD\\|\\;")},
      {"ListTabOrder", wxS("0,1,2,3,4,5,6,6")},
      {"ListTabOrder", wxS("7,6,5")},
      {"ListTabOrder", wxS("0,1,2,3,4,5,6,8")},
  };
  const std::vector<std::string> default_tabs = {"数据统计", "物理端点", "网络协议", "数据包",
                                                 "实时流量", "动态域名", "域名过滤", "特征过滤"};
  for (const Case& c : cases) {
    config_->DeleteGroup(wxS("/Settings"));
    config_->Write(wxS("/Settings/") + wxString::FromAscii(c.key), c.value);
    MakeFrame(true);
    const std::string what = std::string(c.key) + " " + c.value.utf8_string();
    EXPECT_TRUE(frame_->IsShownOnScreen()) << what;
    EXPECT_EQ(frame_->GetSize(), wxSize(1200, 800)) << what;
    EXPECT_TRUE(rect_reachable(frame_->GetScreenRect(), display_rects())) << what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(frame_->TreePaneInfo(i).IsShown() && frame_->TreePaneInfo(i).IsDocked()) << what;
      EXPECT_EQ(frame_->TreePaneInfo(i).dock_direction, wxAUI_DOCK_LEFT) << what;
      EXPECT_EQ(frame_->TreePaneInfo(i).dock_pos, i) << what;
    }
    EXPECT_TRUE(frame_->aui().GetPane(wxS("ribbon")).IsShown()) << what;
    EXPECT_TRUE(frame_->aui().GetPane(wxS("lists")).IsShown()) << what;
    EXPECT_EQ(tab_titles(frame_->list_notebook()), default_tabs) << what;
    DestroyFrame();
  }
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

}  // namespace
