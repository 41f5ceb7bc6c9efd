#include "ui/news_window.h"

#include <unistd.h>

#include <wx/aui/auibook.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <cstdio>

#include "engine/config/engine_paths.h"
#include "engine/capture/service_thread.h"
#include "ui/command_ids.h"
#include "ui/external.h"
#include "ui/gtk_native.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/replay_command.h"
#include "ui/version_check.h"
#include "ui/run_control.h"

CADDlg* g_news_window = nullptr;

namespace {

constexpr int kNewsWidth = 320;
constexpr int kNewsHeight = 88;

// Key presses and the right and middle mouse buttons do nothing on the news page.
void swallow_input(wxWindow* window) {
  for (const auto& type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR}) window->Bind(type, [](wxKeyEvent&) {});
  for (const auto& type : {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                           wxEVT_MIDDLE_DCLICK})
    window->Bind(type, [](wxMouseEvent&) {});
  window->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

}  // namespace

NewsHooks default_news_hooks() {
  NewsHooks h;
  h.client_area = [] {
    if (!g_main_frame || !g_main_frame->list_notebook()) return wxRect();
    return g_main_frame->list_notebook()->GetRect();
  };
  h.exit_program = [](int code) {
    std::fflush(nullptr);
    ::_exit(code);
  };
  h.capture_running = [] { return g_service_thread != nullptr && g_service_thread->HasCaptureThread(); };
  h.stop_capture = [] { stop_capture_pumping(); };
  h.project_modified = [] { return g_main_frame != nullptr && g_main_frame->run_control().modified; };
  // The close asks whether to save the changed project (and saves it) before the program ends.
  h.offer_save = [] {
    if (g_main_frame) g_main_frame->CloseProject(true, false);
  };
  h.open_url = [](const std::string& url) { return open_url_safely(url); };
  return h;
}

CADDlg::CADDlg(wxWindow* parent, NewsHooks hooks)
    : wxPanel(parent, wxID_ANY, wxPoint(-1000, 0), wxSize(kNewsWidth, kNewsHeight), wxBORDER_NONE),
      hooks_(std::move(hooks)),
      timer_(this, cmd::kTimerTick) {
  SetName(wxS("CADDlg"));
  Hide();
  SetSizer(new wxBoxSizer(wxVERTICAL));
  swallow_input(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); }, cmd::kTimerTick);
  Bind(wxEVT_SIZE, &CADDlg::OnSize, this);
}

CADDlg::~CADDlg() {
  timer_.Stop();
  if (g_news_window == this) g_news_window = nullptr;
}

void CADDlg::Start(const std::vector<std::string>& hosts) {
  bool any = false;
  for (const std::string& h : hosts) any = any || !h.empty();
  if (any) {
    auto* thread = new CVersionCheckThread(hosts);
    if (!thread->Create(true, true)) delete thread;
  }
  timer_.Start(1000);
}

void CADDlg::OnTick() {
  if (!pending_ || !g_version_answered.load(std::memory_order_acquire)) return;
  pending_ = false;
  timer_.Stop();
  g_help_url = g_version_help_url;

  if (g_obsolete_level > kOwnVersionLevel) {
    message_box_utf8("当前版本过于陈旧,请升级后使用!", MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
    // Nothing is lost on the way out: the capture is stopped and its file closed, then the project may
    // be saved.
    if (hooks_.capture_running && hooks_.capture_running() && hooks_.stop_capture) hooks_.stop_capture();
    if (hooks_.project_modified && hooks_.project_modified() && hooks_.offer_save) hooks_.offer_save();
    if (hooks_.exit_program) hooks_.exit_program(1);
    return;
  }
  const std::string new_url = g_new_version_available ? g_new_version_url : "";
  if (!new_url.empty() && is_web_url(new_url)) {
    // The operator sees where the page is before agreeing to open it.
    std::string question = "发现有新的版本,是否要前往查看?\n\n" + new_url;
    if (message_box_utf8(question.c_str(), MessageCaption::kUpgrade, wxYES_NO | wxICON_QUESTION) == wxID_YES &&
        hooks_.open_url)
      hooks_.open_url(new_url);
  }
  if (g_news_url[0] != '\0' && is_web_url(g_news_url)) {
    news_url_ = g_news_url;
    UpdatePlacement();
    Navigate(news_url_);
  }
}

void CADDlg::UpdatePlacement() {
  if (news_url_.empty() || !hooks_.client_area) return;
  const wxRect area = hooks_.client_area();
  const int w = area.GetWidth();
  const int h = area.GetHeight();
  if (w <= 1000) {
    SetSize(-1000, 0, 0, 0, wxSIZE_ALLOW_MINUS_ONE);
  } else {
    const wxRect place(area.GetX() + w - kNewsWidth - 2, area.GetY() + h - kNewsHeight - 4, kNewsWidth, kNewsHeight);
    if (GetRect() != place) {
      SetSize(place);
      Refresh();
    }
  }
  Show();
  BringAboveSiblings();
  Raise();
}

void CADDlg::BringAboveSiblings() {
  wxWindow* parent = GetParent();
  if (!parent) return;
  wxWindow* last = nullptr;
  for (wxWindow* w : parent->GetChildren())
    if (!w->IsTopLevel()) last = w;
  if (last == this) return;
  // GTK draws a window's child windows in the order they were added to it, and the window is made before
  // the list area: it is added to its parent again, after the others.
  auto* holder = new wxWindow(parent, wxID_ANY, wxPoint(-100, -100), wxSize(1, 1));
  Reparent(holder);
  Reparent(parent);
  holder->Destroy();
}

void CADDlg::EnsureWebView(const wxString& first_url) {
  if (view_) return;
  view_ = wxWebView::New(this, 1081, first_url, wxPoint(0, 0), GetClientSize());
  if (!view_) return;
  view_->EnableContextMenu(false);
  swallow_input(view_);
  // The web engine takes its keys and clicks from its own widget, before the toolkit's events: they are
  // stopped there.
  void* engine = view_->GetNativeBackend();
  block_native_input(engine);
  if (view_->GetHandle() && static_cast<void*>(view_->GetHandle()) != engine) block_native_input(view_->GetHandle());
  // The page may only lead to other web pages.
  view_->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& event) {
    const std::string url(event.GetURL().utf8_str());
    if (url != "about:blank" && !is_web_url(url)) event.Veto();
  });
  GetSizer()->Add(view_, 1, wxEXPAND);
  Layout();
}

bool CADDlg::Navigate(const std::string& url) {
  if (!is_web_url(url)) return false;
  const wxString address = wxString::FromUTF8(url.c_str());
  if (view_) {
    view_->LoadURL(address);
    return true;
  }
  EnsureWebView(address);
  return view_ != nullptr;
}

void CADDlg::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (view_) {
    view_->SetSize(0, 0, event.GetSize().x, event.GetSize().y);
    view_->Refresh();
  }
}

CADDlg* create_news_window(CMainFrame* frame) {
  auto* news = new CADDlg(frame, default_news_hooks());
  g_news_window = news;
  frame->Bind(wxEVT_SIZE, [frame](wxSizeEvent& event) {
    event.Skip();
    // After the frame's panes have taken their new places.
    frame->CallAfter([] {
      if (g_news_window) g_news_window->UpdatePlacement();
    });
  });
  news->Start(update_server_hosts(conf_path("system.cfg")));
  return news;
}
