// The news window under Xvfb: handling of the version answer (obsolete exit, new-version question, news
// page), its placement, and a page from a local server in the web view.
#include <gtest/gtest.h>
#include <glib-object.h>
#include <wx/uiaction.h>
#include <wx/ribbon/bar.h>
#include <wx/webview.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <functional>

#include "tests/gui/gui_test.h"
#include "tests/ui/shell_fixture.h"
#include "ui/replay_command.h"
#include "tests/ui/version_server.h"
#include "ui/main_frame.h"
#include "ui/news_window.h"
#include "ui/version_check.h"

extern char** environ;

namespace {

// Gives the frame the keyboard: without a window manager nobody else does. Through xdotool, found by the
// frame's title.
bool FocusFrame(wxFrame* frame, const std::string& title) {
  frame->SetTitle(wxString::FromUTF8(title.c_str()));
  gui_test::Pump(200);
  std::vector<std::string> args = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(::getpid()),
                                   "--name", title, "windowfocus", "--sync"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) gui_test::Pump(20);
  gui_test::Pump(200);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int g_keys_past_the_news_window = 0;
gboolean count_key(void*, void*, void*) {
  ++g_keys_past_the_news_window;
  return FALSE;
}

bool ShowsPageColour(wxWindow* news) {
  return gui_test::PumpUntil(
      [&] { return gui_test::PixelAt(gui_test::CaptureClient(news), 300, 80) == wxColour(0x1a, 0x5f, 0xb4); }, 15000);
}

class NewsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_version_results();
    g_help_url.clear();
    gui_test::ClearMessageBoxes();
    frame_ = gui_test::MakeFrame(wxSize(1200, 700), wxPoint(0, 0));
  }
  void TearDown() override {
    gui_test::DestroyAndWait(frame_);
    reset_version_results();
    g_help_url.clear();
    gui_test::ClearMessageBoxes();
  }

  // Hooks that record what is done, in order; the list area is the whole client area of the frame.
  NewsHooks Hooks(bool capturing, bool modified) {
    NewsHooks h;
    h.client_area = [this] { return wxRect(wxPoint(0, 0), area_); };
    h.exit_program = [this](int code) { steps_.push_back("exit " + std::to_string(code)); };
    h.capture_running = [capturing] { return capturing; };
    h.stop_capture = [this] { steps_.push_back(Boxes() + "stop"); };
    h.project_modified = [modified] { return modified; };
    h.offer_save = [this] { steps_.push_back(Boxes() + "save"); };
    h.open_url = [this](const std::string& url) {
      steps_.push_back("open " + url);
      return true;
    };
    return h;
  }
  // "n boxes: " so that the steps show whether the message came first.
  static std::string Boxes() { return std::to_string(gui_test::MessageBoxes().size()) + " boxes: "; }
  static void Answer(const std::string& answer) { parse_version_answer(answer.data(), answer.size()); }

  wxFrame* frame_ = nullptr;
  wxSize area_{1200, 700};
  std::vector<std::string> steps_;
};

TEST_F(NewsWindowTest, NothingHappensBeforeAnAnswer) {
  CADDlg news(frame_, Hooks(false, false));
  news.OnTick();
  EXPECT_TRUE(news.answer_pending());
  EXPECT_TRUE(steps_.empty());
  EXPECT_FALSE(news.IsShown());
}

TEST_F(NewsWindowTest, ObsoleteVersionStopsCaptureAndOffersSaveBeforeTheExit) {
  struct Row {
    bool capturing, modified;
    std::vector<std::string> steps;
  } rows[] = {
      {true, true, {"1 boxes: stop", "1 boxes: save", "exit 1"}},
      {true, false, {"1 boxes: stop", "exit 1"}},
      {false, true, {"1 boxes: save", "exit 1"}},
      {false, false, {"exit 1"}},
  };
  for (const Row& row : rows) {
    reset_version_results();
    steps_.clear();
    gui_test::ClearMessageBoxes();
    Answer("true|501|600|http://new.example/|http://news.example/|http://help.example/");
    CADDlg news(frame_, Hooks(row.capturing, row.modified));
    news.OnTick();
    EXPECT_EQ(steps_, row.steps);
    ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);  // no new-version question after it
    EXPECT_EQ(gui_test::MessageBoxes()[0].message, "当前版本过于陈旧,请升级后使用!");
    EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "信息");
    EXPECT_FALSE(news.answer_pending());
    EXPECT_FALSE(news.tick_timer().IsRunning());
  }
}

TEST_F(NewsWindowTest, NewVersionQuestionShowsTheAddress) {
  struct Row {
    std::string url;
    int answer;
    bool asked;
    std::vector<std::string> steps;
  } rows[] = {
      {"http://new.example/v6", wxID_YES, true, {"open http://new.example/v6"}},
      {"https://new.example/v6", wxID_NO, true, {}},
      {"file:///etc/passwd", wxID_YES, false, {}},
      {"javascript:alert(1)", wxID_YES, false, {}},
  };
  for (const Row& row : rows) {
    reset_version_results();
    steps_.clear();
    gui_test::ClearMessageBoxes();
    Answer("true|0|501|" + row.url + "||http://help.example/");
    gui_test::QueueAnswer(row.answer);
    CADDlg news(frame_, Hooks(false, false));
    news.OnTick();
    EXPECT_EQ(steps_, row.steps) << row.url;
    if (row.asked) {
      ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
      EXPECT_EQ(gui_test::MessageBoxes()[0].message, "发现有新的版本,是否要前往查看?\n\n" + row.url);
      EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "升级信息");
    } else {
      EXPECT_TRUE(gui_test::MessageBoxes().empty()) << row.url;
    }
    EXPECT_FALSE(news.IsShown());  // no news page
  }
}

TEST_F(NewsWindowTest, PlainAnswerOnlySetsTheHelpPage) {
  Answer("true|500|500|http://new.example/||http://help.example/");
  CADDlg news(frame_, Hooks(false, false));
  news.OnTick();
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  EXPECT_FALSE(news.IsShown());
  EXPECT_EQ(g_help_url, "http://help.example/");
}

TEST_F(NewsWindowTest, NonWebNewsPageIsNotShown) {
  Answer("true|0|500||file:///etc/passwd|");
  CADDlg news(frame_, Hooks(false, false));
  news.OnTick();
  EXPECT_FALSE(news.IsShown());
  EXPECT_EQ(news.web_view(), nullptr);
  EXPECT_FALSE(news.Navigate("file:///etc/passwd"));
}

TEST_F(NewsWindowTest, PlacementFollowsTheListArea) {
  Answer("true|0|500||about:blank-not-web|");
  CADDlg news(frame_, Hooks(false, false));
  news.OnTick();
  news.UpdatePlacement();
  EXPECT_FALSE(news.IsShown());  // nothing to show

  reset_version_results();
  Answer("true|0|500||http://127.0.0.1:1/|");
  struct Row {
    wxSize area;
    wxRect place;
  } rows[] = {
      {{1200, 700}, {878, 608, 320, 88}},
      {{1000, 720}, {-1000, 0, 0, 0}},
      {{1001, 500}, {679, 408, 320, 88}},
  };
  CADDlg shown(frame_, Hooks(false, false));
  // Placement without loading a page: the news address is taken by the tick.
  area_ = rows[0].area;
  shown.OnTick();
  for (const Row& row : rows) {
    area_ = row.area;
    shown.UpdatePlacement();
    EXPECT_TRUE(shown.IsShown());
    if (row.place.width == 0) {
      EXPECT_EQ(shown.GetPosition(), wxPoint(-1000, 0));
    } else {
      EXPECT_EQ(shown.GetRect(), row.place);
    }
  }
}

// The whole road: the check asks a local update server, the tick handles the answer and the web view
// shows the news page served on 127.0.0.1.
TEST_F(NewsWindowTest, NewsPageFromALocalServer) {
  const std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<html><body style='margin:0;background:#1a5fb4;color:#fff;font:15px sans-serif'>"
      "<div style='padding:8px'><b>Quarvex 新闻</b><br>新的特征库已发布。</div></body></html>";
  VersionServer news_server(page);
  VersionServer update_server("true|0|500||http://" + news_server.host() + "/news.html|http://" + news_server.host() +
                              "/help.html\r\n");
  CADDlg news(frame_, Hooks(false, false));
  wxFrame* frame = frame_;
  news.Start({"", update_server.host(), ""});
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news.answer_pending(); }, 8000));
  EXPECT_EQ(update_server.requests().at(0), "GET /kestravolupdate/version.php\r\n");
  ASSERT_NE(news.web_view(), nullptr);
  EXPECT_TRUE(news.IsShown());
  EXPECT_EQ(news.GetRect(), wxRect(1200 - 322, 700 - 92, 320, 88));
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news_server.requests().empty() && !news.web_view()->IsBusy(); }, 20000));
  EXPECT_EQ(news.web_view()->GetCurrentURL().utf8_string(), "http://" + news_server.host() + "/news.html");
  // The page's blue fills the window (painted by the web process some time after the load).
  EXPECT_TRUE(ShowsPageColour(&news));
  (void)frame;
}

// Keys typed while the news page has the focus do nothing there: a text field of the page stays empty.
TEST_F(NewsWindowTest, KeysHaveNoEffectOnTheNewsPage) {
  const std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<html><body style='margin:0'><input id='q' autofocus style='position:absolute;left:0;top:0;width:320px;"
      "height:88px;font-size:30px'></body></html>";
  VersionServer news_server(page);
  VersionServer update_server("true|0|500||http://" + news_server.host() + "/news.html|\r\n");
  CADDlg news(frame_, Hooks(false, false));
  news.Start({update_server.host()});
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news.answer_pending(); }, 8000));
  ASSERT_NE(news.web_view(), nullptr);
  wxWebView* view = news.web_view();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news_server.requests().empty() && !view->IsBusy(); }, 20000));
  gui_test::Pump(500);
  // The pointer on the field, a click into it (the page takes the focus), then the typing.
  wxUIActionSimulator sim;
  sim.MouseMove(view->ClientToScreen(wxPoint(100, 40)));
  ASSERT_TRUE(FocusFrame(frame_, "news-keys")) << "xdotool is needed (scripts/install-deps.sh)";
  sim.MouseClick();
  gui_test::Pump(300);
  // (The click gave the page the keyboard; the toolkit's SetFocus would give it to the web view's frame.)
  // A handler of the web view's widget connected after the window was made stands for the web engine's
  // own handling of keys: nothing may reach it.
  g_keys_past_the_news_window = 0;
  g_signal_connect(view->GetNativeBackend(), "key-press-event", G_CALLBACK(count_key), nullptr);
  g_signal_connect(view->GetNativeBackend(), "key-release-event", G_CALLBACK(count_key), nullptr);
  sim.Text("abc");
  sim.Char(WXK_BACK);
  sim.Char('x');
  gui_test::Pump(800);
  EXPECT_EQ(g_keys_past_the_news_window, 0) << "keys reached the web view's own handlers";
  wxString value;
  ASSERT_TRUE(view->RunScript(wxS("document.getElementById('q').value"), &value));
  EXPECT_EQ(value.utf8_string(), "");
}

// In the main window: the update servers come from system.cfg, the window sits in the lower right corner
// of the list area, and the frame's commands reach the replay and the alias managers.
TEST_F(ShellTest, NewsWindowInTheMainFrame) {
  reset_version_results();
  g_help_url.clear();
  const std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<html><body style='margin:0;background:#1a5fb4;color:#fff;font:14px sans-serif'>"
      "<div style='padding:8px'><b>Quarvex 新闻</b><br>新的特征库已发布，请及时更新。</div></body></html>";
  VersionServer news_server(page);
  VersionServer update_server("true|0|500||http://" + news_server.host() + "/news.html|http://" + news_server.host() +
                              "/help.html");
  std::ofstream(install_.conf() / "system.cfg", std::ios::app) << "\r\n[UPDATE]\r\nSERVER1=" << update_server.host() << "\r\n";
  // The frame makes its news window while it builds the ribbon: after the category 操作, before 查看.
  std::vector<std::string> categories_then;
  CADDlg* news = nullptr;
  engine_.make_news_window = [&](CMainFrame* frame) {
    std::function<void(wxWindow*)> look = [&](wxWindow* w) {
      if (auto* bar = dynamic_cast<wxRibbonBar*>(w))
        for (size_t i = 0; i < bar->GetPageCount(); ++i)
          categories_then.push_back(bar->GetPage(i)->GetLabel().utf8_string());
      for (wxWindow* child : w->GetChildren()) look(child);
    };
    look(frame);
    news = create_news_window(frame);
  };
  MakeFrame();
  EXPECT_EQ(categories_then, std::vector<std::string>{"操作"});
  ASSERT_NE(news, nullptr);
  ASSERT_EQ(g_news_window, news);
  EXPECT_EQ(news->GetParent(), frame_);
  // A list area wider than 1000 pixels beside the tree panes.
  frame_->SetSize(wxSize(1280, 900));
  gui_test::Pump(200);
  bind_replay_and_alias_commands(frame_);
  for (int id : {cmd::kReplay, cmd::kIpAliases, cmd::kMacAliases, cmd::kPortAliases})
    EXPECT_TRUE(frame_->commands().HasHandler(id)) << id;

  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news->answer_pending(); }, 8000));
  EXPECT_EQ(g_help_url, "http://" + news_server.host() + "/help.html");
  ASSERT_NE(news->web_view(), nullptr);
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !news_server.requests().empty() && !news->web_view()->IsBusy(); }, 20000));
  gui_test::Pump(500);
  const wxRect area = frame_->list_notebook()->GetRect();
  EXPECT_EQ(news->GetRect(), wxRect(area.GetRight() + 1 - 322, area.GetBottom() + 1 - 92, 320, 88));
  EXPECT_TRUE(ShowsPageColour(news));

  // A narrower window puts it out of sight at the next size change.
  frame_->SetSize(wxSize(1100, 900));
  gui_test::Pump(300);
  EXPECT_EQ(news->GetPosition(), wxPoint(-1000, 0));
  frame_->SetSize(wxSize(1280, 900));
  gui_test::PumpUntil([&] { return news->GetPosition().x > 0; }, 2000);
  gui_test::Pump(500);
  const wxRect wide = frame_->list_notebook()->GetRect();
  EXPECT_EQ(news->GetRect(), wxRect(wide.GetRight() + 1 - 322, wide.GetBottom() + 1 - 92, 320, 88));
  if (const char* out = std::getenv("QUARVEX_SCREENSHOT_DIR")) {
    gui_test::SavePng(gui_test::CaptureClient(frame_), std::string(out) + "/news_window.png");
  }
  news->Destroy();
  reset_version_results();
  g_help_url.clear();
}

}  // namespace
