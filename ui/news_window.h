// The news window: a small web view in the lower right corner of the list area that shows the news page
// named by the update server's answer. Its one-second timer handles the answer of the version check:
// the obsolete-version exit, the new-version question and the news page.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class wxWebView;
class CMainFrame;

// What the answer handling and the placement ask of the program; defaults reach the frame and engine.
struct NewsHooks {
  // The list area (the main frame's client area for documents) in the news window's parent's client
  // coordinates.
  std::function<wxRect()> client_area;
  // Ends the program with the exit code.
  std::function<void(int code)> exit_program;
  // Before an obsolete-version exit: a running capture is stopped (its file closed) and a modified
  // project is offered for saving, in that order.
  std::function<bool()> capture_running;
  std::function<void()> stop_capture;
  std::function<bool()> project_modified;
  std::function<void()> offer_save;
  // Opens a web page in the default browser.
  std::function<bool(const std::string& url)> open_url;
};
NewsHooks default_news_hooks();

class CADDlg : public wxPanel {
 public:
  // Hidden until a news page is shown.
  CADDlg(wxWindow* parent, NewsHooks hooks);
  ~CADDlg() override;

  // Starts the version check with the hosts (none asked when all are empty) and the one-second timer.
  void Start(const std::vector<std::string>& hosts);
  // TIMER_TICK: handles an accepted answer once.
  void OnTick();
  // Places the window 320 x 88 pixels at the lower right of the list area (out of sight when the area is
  // 1000 pixels wide or less) and shows it; nothing before a news page was accepted.
  void UpdatePlacement();
  // Navigates the web view; only http:// and https:// addresses are loaded. False otherwise.
  bool Navigate(const std::string& url);

  bool answer_pending() const { return pending_; }
  wxTimer& tick_timer() { return timer_; }
  wxWebView* web_view() const { return view_; }
  const std::string& news_url() const { return news_url_; }

 private:
  // Makes the web view (control 1081) with its first page.
  void EnsureWebView(const wxString& first_url);
  void OnSize(wxSizeEvent& event);
  // Puts the window in front of its parent's other child windows.
  void BringAboveSiblings();

  NewsHooks hooks_;
  wxTimer timer_;
  bool pending_ = true;
  std::string news_url_;
  wxWebView* view_ = nullptr;
};

// The one news window (set by create_news_window).
extern CADDlg* g_news_window;
// Makes the news window for the frame, follows the frame's size changes and starts the version check
// with the update servers of conf/system.cfg.
CADDlg* create_news_window(CMainFrame* frame);
