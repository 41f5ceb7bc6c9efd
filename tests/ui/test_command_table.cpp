// Update rules of the command table: what is enabled and checked in which state.
#include <gtest/gtest.h>

#include "ui/command_ids.h"
#include "ui/command_table.h"
#include "ui/external.h"
#include "ui/list_windows.h"
#include "ui/visual_styles.h"

namespace {

// The list windows' titles in table order. The ListWindows test compares kListWindows against
// them, and the check-mark test uses them as the open tabs' titles.
const std::vector<std::string> kTitles = {"数据统计", "物理端点", "网络协议", "数据包", "实时流量", "动态域名", "域名过滤", "特征过滤"};

TEST(CommandTable, StartAndStopAreNeverBothEnabled) {
  CommandTable t;
  int runs = 0;
  // Both handlers bump one counter, so runs counts handler calls of either command.
  t.Add(cmd::kStartCapture, UpdateRule::kWhileIdle, [&](int) { ++runs; });
  t.Add(cmd::kStopCapture, UpdateRule::kWhileRunning, [&](int) { ++runs; });
  for (bool running : {false, true}) {
    FrameState s;
    s.capture_running = running;
    CommandState start = t.State(cmd::kStartCapture, s), stop = t.State(cmd::kStopCapture, s);
    // In each state exactly one of the two is enabled: start while idle, stop while running.
    EXPECT_NE(start.enabled, stop.enabled) << "running=" << running;
    EXPECT_EQ(stop.enabled, running);
    // A disabled command does not run even when its event arrives.
    EXPECT_EQ(t.Execute(cmd::kStartCapture, s), !running);
  }
  // Of the two Execute calls, only the one made while idle ran its handler.
  EXPECT_EQ(runs, 1);
}

TEST(CommandTable, CommandWithoutHandlerIsDisabledExceptTheStyleButton) {
  CommandTable t;
  // The handler is empty, so the kEnabled rule alone does not enable the command.
  t.Add(cmd::kProjectSettings, UpdateRule::kEnabled, {});
  t.Add(cmd::kStyleButton, UpdateRule::kAlwaysEnabled, {});
  FrameState s;
  EXPECT_FALSE(t.State(cmd::kProjectSettings, s).enabled);
  EXPECT_FALSE(t.Execute(cmd::kProjectSettings, s));
  EXPECT_TRUE(t.State(cmd::kStyleButton, s).enabled);
  // An id that was never added is reported as disabled rather than failing.
  EXPECT_FALSE(t.State(12345, s).enabled);  // unknown id
  // Binding a handler later enables the command under the rule it was added with.
  t.Bind(cmd::kProjectSettings, [](int) {});
  EXPECT_TRUE(t.State(cmd::kProjectSettings, s).enabled);
}

TEST(CommandTable, RealtimeOptionsFollowTheProjectsMethod) {
  CommandTable t;
  t.Add(cmd::kRealtimeDetail, UpdateRule::kRealtimeOption, [](int) {});
  struct Case {
    bool unconfigured;
    int method;
    bool enabled;
  } cases[] = {{true, 0, true}, {true, 4, true}, {false, 0, true}, {false, 1, true},
               {false, 2, false}, {false, 3, false}, {false, 4, false}};
  // With the project unconfigured, the option is enabled whatever the method. Once the project is
  // configured, only methods 0 and 1 enable it; methods 2 to 4 do not.
  for (const Case& c : cases) {
    FrameState s;
    s.project_unconfigured = c.unconfigured;
    s.analysis_method = c.method;
    EXPECT_EQ(t.State(cmd::kRealtimeDetail, s).enabled, c.enabled) << c.unconfigured << " " << c.method;
  }
}

TEST(CommandTable, ListCheckMarksFollowTheActiveTabEvenWithATitleSuffix) {
  CommandTable t;
  const int ids[5] = {cmd::kShowOverview, cmd::kShowEndpoints, cmd::kShowProtocols, cmd::kShowPacketList,
                      cmd::kShowTraffic};
  // The last argument is the window's index in the list table, n for ids[n]. A command's box is
  // checked when the active tab holds the title at its index.
  for (int n = 0; n < 5; ++n) t.Add(ids[n], UpdateRule::kListActive, [](int) {}, n);
  FrameState s;
  s.list_titles = kTitles;
  // The packet list title carries a count suffix; its mark must still follow it.
  s.list_titles[3] = "数据包 (12/20000)";
  // The active tab runs from -1 (none) through 7, including tabs 5 to 7 that have no command here.
  // A mark appears only where n equals the active tab.
  for (int active = -1; active < 8; ++active) {
    s.active_list_tab = active;
    for (int n = 0; n < 5; ++n) EXPECT_EQ(t.State(ids[n], s).checked, n == active) << active << " " << n;
  }
  // A window that cannot be found leaves its box clear.
  s.list_titles = {"数据统计"};
  s.active_list_tab = 0;
  EXPECT_FALSE(t.State(cmd::kShowPacketList, s).checked);
}

TEST(CommandTable, PaneOutputAutoRefreshAndStyleMarks) {
  CommandTable t;
  t.Add(cmd::kToggleProtocolPane, UpdateRule::kPaneVisible, [](int) {}, 0);
  t.Add(cmd::kToggleIpPane, UpdateRule::kPaneVisible, [](int) {}, 1);
  t.Add(cmd::kToggleMacPane, UpdateRule::kPaneVisible, [](int) {}, 2);
  t.Add(cmd::kShowRunStatus, UpdateRule::kOutputTab, [](int) {}, 0);
  t.Add(cmd::kShowProtocolLayers, UpdateRule::kOutputTab, [](int) {}, 1);
  t.Add(cmd::kShowPacketData, UpdateRule::kOutputTab, [](int) {}, 2);
  t.Add(cmd::kAutoRefresh, UpdateRule::kAutoRefresh, [](int) {});
  // Each style command is given its own id as argument; only the id equal to visual_style is
  // checked.
  for (int id = cmd::kStyleFirst; id <= cmd::kStyleLast; ++id) t.Add(id, UpdateRule::kStyleRadio, [](int) {}, id);

  FrameState s;
  s.protocol_pane_visible = false;
  s.ip_pane_visible = true;
  s.mac_pane_visible = false;
  s.output_visible = true;
  s.output_tab = 1;
  s.auto_refresh = true;
  s.visual_style = 32838;
  EXPECT_FALSE(t.State(cmd::kToggleProtocolPane, s).checked);
  EXPECT_TRUE(t.State(cmd::kToggleIpPane, s).checked);
  EXPECT_FALSE(t.State(cmd::kToggleMacPane, s).checked);
  // Output tab 1 marks only the protocol layers command.
  EXPECT_FALSE(t.State(cmd::kShowRunStatus, s).checked);
  EXPECT_TRUE(t.State(cmd::kShowProtocolLayers, s).checked);
  EXPECT_FALSE(t.State(cmd::kShowPacketData, s).checked);
  EXPECT_TRUE(t.State(cmd::kAutoRefresh, s).checked);
  for (int id = cmd::kStyleFirst; id <= cmd::kStyleLast; ++id) EXPECT_EQ(t.State(id, s).checked, id == 32838);
  // Output tab marks also need the output pane shown; once it is hidden, tab 1 marks nothing.
  s.output_visible = false;
  EXPECT_FALSE(t.State(cmd::kShowProtocolLayers, s).checked);
  // An unknown id is not checkable.
  EXPECT_TRUE(t.IsCheckable(cmd::kAutoRefresh));
  EXPECT_FALSE(t.IsCheckable(12345));
}

TEST(ListWindows, TableOrderTitlesAndViewTypes) {
  std::vector<std::string> titles;
  for (const auto& w : kListWindows) titles.push_back(w.title);
  // The table's titles must equal kTitles, in the same order.
  EXPECT_EQ(titles, kTitles);
  EXPECT_EQ(kListWindows[5].view_type, VIEW_DYNDOMAIN);
  EXPECT_EQ(kListWindows[7].view_type, VIEW_DYNDOMAIN);
  EXPECT_EQ(kListWindows[6].view_type, VIEW_BLACKLIST);
  // The window at table index 3 is found at position 1 of the given titles despite its "(1/1000)"
  // suffix.
  EXPECT_EQ(find_list_window({"实时流量", "数据包 (1/1000)"}, 3), 1);
  // Index 8 lies past the eight-entry table and gives -1.
  EXPECT_EQ(find_list_window(kTitles, 8), -1);
}

TEST(VisualStyles, TenStylesInMenuOrder) {
  std::vector<std::string> menu;
  // Every id in kStyleMenuOrder must have a style, since the result is dereferenced at once.
  for (int id : kStyleMenuOrder) menu.push_back(find_visual_style(id)->menu_text);
  EXPECT_EQ(menu, (std::vector<std::string>{"样式-蓝色", "样式-黑色", "样式-浅绿色", "样式-银色", "Windows XP", "Office 2000",
                                            "Office XP", "Office 2003", "Visual Studio 2005", "Visual Studio 2008"}));
  // Ids with no style give nullptr.
  EXPECT_EQ(find_visual_style(32832), nullptr);
  EXPECT_EQ(find_visual_style(32843), nullptr);
}

TEST(WebAddresses, OnlyHttpAndHttpsAreOpened) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"http://example.com/help", true},
      {"HTTPS://example.com/", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"/usr/bin/xterm", false},
      {"http://exa mple.com", false},
      {"http://example.com/\n--new-window", false},
      {"", false},
  };
  // Only an http or https address in any letter case, with a host and without spaces or line
  // breaks, is accepted. An empty host, other schemes, a bare path and the empty string are
  // refused.
  for (const Case& c : cases) EXPECT_EQ(is_web_url(c.url), c.accepted) << c.url;
}

}  // namespace
