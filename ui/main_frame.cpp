#include "ui/main_frame.h"

#include <chrono>
#include <filesystem>

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/config.h>
#include <wx/filehistory.h>
#include <wx/menu.h>
#include <wx/ribbon/bar.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include "engine/analysis/analysis.h"
#include "engine/config/engine_paths.h"
#include "engine/project/project.h"
#include "ui/activation.h"
#include "ui/art/art.h"
#include "ui/command_ids.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/external.h"
#include "ui/gtk_native.h"
#include "ui/list_wiring.h"
#include "ui/list_windows.h"
#include "ui/message_box.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/ribbon_view.h"
#include "ui/run_control.h"
#include "ui/user_config.h"
#include "ui/views/list_window.h"
#include "ui/views/packet_list_model.h"
#include "ui/visual_styles.h"
#include "ui/workspace_layout.h"

CMainFrame* g_main_frame = nullptr;
std::string g_help_url;

namespace {

wxString U(const char* s) { return wxString::FromUTF8(s); }
wxColour rgb(uint32_t v) { return wxColour((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

const char* const kTreeTitles[3] = {"协议分析", "IP端点分析", "物理端点分析"};
const int kTreeIds[3] = {198, 199, 200};
// The names the layout stores the tree panes under.
const wxString kTreePaneNames[3] = {wxS("protocol_tree"), wxS("ip_tree"), wxS("mac_tree")};
// The timer that applies the engine's queued tree operations.
constexpr int kTimerTreeOps = 1231;
// Tree operations applied per round, so that a flood never stalls the GUI.
constexpr size_t kTreeOpsPerRound = 20000;
constexpr std::chrono::milliseconds kTreeOpsInterval{100};

const char* const kOutputTabs[3] = {"工程运行状态", "协议分层查看", "网络包数据分析"};

// The product title of the main window and the About dialog.
const char* const kProductTitle = "恒岚网络安全分析工具（单机版）V5.0";

}  // namespace

wxString idle_message() { return wxS("Ready"); }

CMainFrame::CMainFrame(wxConfigBase* config, wxFileHistory* history, FrameServices services,
                       const RibbonSources& ribbon_sources)
    : wxFrame(nullptr, wxID_ANY, U(kProductTitle), wxDefaultPosition, wxSize(1200, 800)),
      config_(config),
      history_(history),
      services_(std::move(services)),
      timer_(this, cmd::kTimerTick),
      drain_timer_(this, kTimerTreeOps),
      place_timer_(this, wxWindow::NewControlId()) {
  g_main_frame = this;
  run_ = std::make_unique<RunControl>();
  SetName(wxS("CMainFrame"));
  SetIcons(logo_icons());
  analysis_ = std::make_unique<CAnalysisEngine>();
  g_analysis_engine = analysis_.get();
  aui_.SetManagedWindow(this);

  ribbon_model_ = build_ribbon_model(ribbon_sources);
  ribbon_view_ = new RibbonView(this, ribbon_model_, history_, [this] {
    if (services_.make_news_window) services_.make_news_window(this);
  });

  wxStatusBar* status = CreateStatusBar(4);
  const int widths[4] = {-1, 48, 48, 48};
  status->SetStatusWidths(4, widths);
  SetStatusText(idle_message(), 0);
  SetStatusBarPane(0);
  // The prompt of the command under the pointer; the idle text when there is none.
  ribbon_view_->on_prompt = [this](const wxString& prompt) {
    SetStatusText(prompt.empty() ? idle_message() : prompt, 0);
  };
  // Key tips: Alt with a main control's letter.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetModifiers() == wxMOD_ALT && ribbon_view_ && ribbon_view_->HandleKeyTip(event.GetKeyCode())) return;
    if (event.GetKeyCode() == WXK_SCROLL) {
      scroll_lock_pressed_ = !scroll_lock_pressed_;
      UpdateLockIndicators();
    }
    event.Skip();
  });

  BuildPanes();
  BuildCommandTable();
  if (services_.engine_commands) BindEngineCommands();

  for (int id : commands_.Ids()) {
    Bind(wxEVT_MENU, &CMainFrame::OnMenuCommand, this, id);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, id);
  }
  Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, cmd::kRecentFirst, cmd::kRecentLast);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  // A window manager raises the window it activates (after a dialog, at a click) over the floating panes
  // that belong to it: they go back on top, as tool windows stay above their main window.
  // Looked at once the activation has settled: a dialog opened meanwhile is the active window, and stays
  // above the panes.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    event.Skip();
    if (!event.GetActive()) return;
    CallAfter([this] {
      if (closing_ || !IsActive()) return;
      wxWindow* focus = wxWindow::FindFocus();
      if (focus && wxGetTopLevelParent(focus) != this) return;
      RaiseFloatingPanes();
    });
  });
  // The place to come back to when the window is maximised at exit.
  auto track_normal_rect = [this](wxEvent& event) {
    event.Skip();
    if (IsShown() && !IsMaximized() && !IsIconized() && !IsFullScreen()) normal_rect_ = GetRect();
  };
  Bind(wxEVT_SIZE, track_normal_rect);
  Bind(wxEVT_MOVE, [this, track_normal_rect](wxMoveEvent& event) {
    // The window manager put the restored window somewhere else (it may do so more than once while it
    // maps the window): the window goes back to its stored place.
    if (pending_place_ && IsShown() && !IsMaximized() && GetPosition() != *pending_place_) Move(*pending_place_);
    track_normal_rect(event);
  });
  // A window manager that honours the stored place moves nothing: a moment after the window is up and
  // the program idle, the place is no longer enforced, so that the operator's own moves stay.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    event.Skip();
    if ((pending_maximize_ || raise_floating_panes_) && IsShown()) {
      // Asked before the window manager has taken the window, a maximisation is lost, and the window
      // it maps last would be stacked above the panes.
      if (!IsShownOnScreen() || !native_toplevel_mapped(this)) {
        event.RequestMore();
        return;
      }
      // The window manager restores a window to the place and size it had when it was maximised, and a
      // new window is mapped at a placeholder size before it takes its own: it is maximised once it is
      // shown at its stored place and size (or once that place is no longer enforced).
      wxRect shown;
      if (pending_maximize_ &&
          (!pending_place_ || (native_toplevel_frame_rect(this, &shown) && shown == *pending_maximize_))) {
        pending_maximize_.reset();
        pending_place_.reset();
        Maximize(true);
      }
      if (raise_floating_panes_ && !pending_maximize_) {
        raise_floating_panes_ = false;
        RaiseFloatingPanes();
      }
    }
    if (pending_place_ && IsShown() && !place_timer_.IsRunning()) place_timer_.StartOnce(1500);
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    pending_place_.reset();
    if (pending_maximize_) wxWakeUpIdle();
  }, place_timer_.GetId());
  Bind(wxEVT_TIMER, &CMainFrame::OnTimer, this, cmd::kTimerTick);
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    if (!closing_ && ribbon_view_) ribbon_view_->UpdateControls(GetEventHandler());
    event.Skip();
  });

  ApplyVisualStyle(read_application_look(config_));

  // Problems of configbutton.cfg that need the operator's attention; reading went on after each.
  for (const RibbonDiagnostic& d : ribbon_model_.diagnostics) {
    if (d.message_box) message_box(wxString::FromUTF8(d.text.c_str()), MessageCaption::kError, wxOK | wxICON_ERROR, this);
  }

  timer_.Start(1000);
  if (services_.engine_commands) {
    set_ui_hooks(connect_list_windows(this));
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      // A round that took long (a tree showing many rows lays them all out again) is followed by a pause
      // twice as long, so that the window goes on answering.
      if (run_->tree_rounds_to_skip > 0) {
        --run_->tree_rounds_to_skip;
        return;
      }
      const auto start = std::chrono::steady_clock::now();
      DrainTreeOps(kTreeOpsPerRound);
      run_->tree_rounds_to_skip = static_cast<int>(2 * (std::chrono::steady_clock::now() - start) / kTreeOpsInterval);
    }, kTimerTreeOps);
    drain_timer_.Start(static_cast<int>(kTreeOpsInterval.count()));
  }
}

CMainFrame::~CMainFrame() {
  timer_.Stop();
  drain_timer_.Stop();
  place_timer_.Stop();
  if (services_.engine_commands) {
    set_ui_hooks(nullptr);
    disconnect_list_windows();
  }
  aui_.UnInit();
  // Nothing may show a box owned by a frame that is gone.
  if (g_main_frame == this) g_main_frame = nullptr;
}

void CMainFrame::BuildPanes() {
  aui_.AddPane(ribbon_view_, wxAuiPaneInfo()
                                 .Name(wxS("ribbon"))
                                 .Top()
                                 .Layer(10)
                                 .CaptionVisible(false)
                                 .PaneBorder(false)
                                 .Floatable(false)
                                 .Movable(false)
                                 .Dockable(false)
                                 .Resizable(false)
                                 .CloseButton(false)
                                 .MinSize(ribbon_view_->GetBestSize())
                                 .BestSize(ribbon_view_->GetBestSize()));

  // Each tree is a pane of its own: it floats, and docks at every side, alone. They start docked on the
  // left, stacked in one row, protocol over IP over MAC.
  for (int i = 0; i < 3; ++i) {
    auto* pane = new CWorkspaceBar(this, static_cast<TreeKind>(i), kTreeIds[i]);
    pane->SetSize(258, 200);
    pane->on_select = [this](AnalysisNode* node) { OnTreeSelection(node); };
    tree_panes_[i] = pane;
    aui_.AddPane(pane, wxAuiPaneInfo()
                           .Name(kTreePaneNames[i])
                           .Caption(U(kTreeTitles[i]))
                           .Left()
                           .Layer(1)
                           .Row(0)
                           .Position(i)
                           .CaptionVisible(true)
                           .CloseButton(false)
                           .MaximizeButton(false)
                           .PinButton(false)
                           .Floatable(true)
                           .Dockable(true)
                           .Movable(true)
                           .Resizable(true)
                           .BestSize(258, 200)
                           .FloatingSize(258, 300)
                           .MinSize(120, 60));
  }

  output_book_ = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(150, 150),
                                   wxAUI_NB_BOTTOM | wxAUI_NB_SCROLL_BUTTONS);
  for (int i = 0; i < 3; ++i) {
    auto* page = new wxPanel(output_book_, wxID_ANY);
    page->SetName(U(kOutputTabs[i]));
    output_book_->AddPage(page, U(kOutputTabs[i]), i == 0);
  }
  output_bar_ = std::make_unique<COutputBar>(output_book_);
  aui_.AddPane(output_book_, wxAuiPaneInfo()
                                 .Name(wxS("output"))
                                 .Bottom()
                                 .Caption(wxS(""))
                                 .CloseButton(true)
                                 .Floatable(true)
                                 .Resizable(true)
                                 .BestSize(-1, 170)
                                 .MinSize(-1, 100));

  list_book_ = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
  aui_.AddPane(list_book_, wxAuiPaneInfo().Name(wxS("lists")).CenterPane().PaneBorder(false));

  Layout();
  aui_.Update();
}

void CMainFrame::BuildCommandTable() {
  CommandTable& t = commands_;
  auto bind_if = [](const std::function<void()>& fn) -> CommandTable::Handler {
    if (!fn) return {};
    return [fn](int) { fn(); };
  };
  // Capture: start and stop are never enabled together.
  t.Add(cmd::kStartCapture, UpdateRule::kWhileIdle, bind_if(services_.start_capture));
  t.Add(cmd::kStopCapture, UpdateRule::kWhileRunning, bind_if(services_.stop_capture));
  t.Add(cmd::kRefreshList, UpdateRule::kEnabled, bind_if(services_.refresh_view));
  // The two statistics switches do nothing when pressed; only their enabling carries meaning.
  t.Add(cmd::kRealtimeDetail, UpdateRule::kRealtimeOption, [](int) {});
  t.Add(cmd::kHighSpeedTraffic, UpdateRule::kRealtimeOption, [](int) {});
  // Settings, replay, search, aliases and the project commands belong to their own windows; until those
  // bind a handler, the commands show disabled.
  for (int id : {cmd::kProjectSettings, cmd::kNetCardSettings, cmd::kFilterSettings, cmd::kNetworkSettings,
                 cmd::kReplay, cmd::kSearchIp, cmd::kSearchMac, cmd::kSearchProtocol, cmd::kIpAliases,
                 cmd::kMacAliases, cmd::kPortAliases, cmd::kNewProject, cmd::kOpenProject, cmd::kCloseProject,
                 cmd::kSaveProject, cmd::kSaveProjectAs})
    t.Add(id, UpdateRule::kEnabled, {});

  t.Add(cmd::kToggleProtocolPane, UpdateRule::kPaneVisible, [this](int) { ToggleTreePane(0); }, 0);
  t.Add(cmd::kToggleIpPane, UpdateRule::kPaneVisible, [this](int) { ToggleTreePane(1); }, 1);
  t.Add(cmd::kToggleMacPane, UpdateRule::kPaneVisible, [this](int) { ToggleTreePane(2); }, 2);
  const int list_ids[5] = {cmd::kShowOverview, cmd::kShowEndpoints, cmd::kShowProtocols, cmd::kShowPacketList,
                           cmd::kShowTraffic};
  for (int n = 0; n < 5; ++n)
    t.Add(list_ids[n], UpdateRule::kListActive, [this, n](int) { ActivateChildWindow(n); }, n);
  t.Add(cmd::kAutoRefresh, UpdateRule::kAutoRefresh, [this](int) { auto_refresh_ = !auto_refresh_; });
  t.Add(cmd::kShowRunStatus, UpdateRule::kOutputTab, [this](int) { ShowOutputTab(0); }, 0);
  t.Add(cmd::kShowProtocolLayers, UpdateRule::kOutputTab, [this](int) { ShowOutputTab(1); }, 1);
  t.Add(cmd::kShowPacketData, UpdateRule::kOutputTab, [this](int) { ShowOutputTab(2); }, 2);
  t.Add(cmd::kOnlineHelp, UpdateRule::kEnabled, [this](int) { OnOnlineHelp(); });
  for (int id = cmd::kStyleFirst; id <= cmd::kStyleLast; ++id)
    t.Add(id, UpdateRule::kStyleRadio, [this](int style) { ApplyVisualStyle(style); }, id);
  t.Add(cmd::kStyleButton, UpdateRule::kAlwaysEnabled, {});
  for (int id = cmd::kExternalToolFirst; id <= cmd::kExternalToolLast; ++id)
    t.Add(id, UpdateRule::kEnabled, [this](int tool) { OnExternalTool(tool); });
  // Configured buttons with a number the tool does not know: no command, shown disabled.
  for (const RibbonCategory& category : ribbon_model_.categories)
    for (const RibbonPanel& panel : category.panels)
      for (const RibbonElement& e : panel.elements)
        if (panel.configured && (e.id < cmd::kExternalToolFirst || e.id > cmd::kExternalToolLast))
          t.Add(e.id, UpdateRule::kEnabled, {});
  // Pane ids and toolkit commands: accepted and ignored.
  for (int id : {cmd::kProtocolPane, cmd::kIpPane, cmd::kMacPane, cmd::kOutputPane, 32823, 32940, 32941, 32942, 32949})
    t.Add(id, UpdateRule::kEnabled, [](int) {});
  t.Add(cmd::kAbout, UpdateRule::kEnabled, [this](int) {
    CAboutDlg dialog(this, U(kProductTitle));
    dialog.ShowModal();
  });
  t.Add(cmd::kExit, UpdateRule::kEnabled, [this](int) { Close(false); });
}

void CMainFrame::CreateListWindows() {
  // One window per row of the list-window table; tabs in window order.
  for (int n = 0; n < kListWindowCount; ++n) {
    auto* window = new ListWindow(list_book_, n);
    list_book_->AddPage(window, U(kListWindows[n].title), false,
                        list_window_icon(kListWindows[n].icon_resource, 16));
  }
  Layout();
  aui_.Update();
}

std::vector<int> CMainFrame::ListTabOrder() const {
  std::vector<int> order;
  for (size_t i = 0; i < list_book_->GetPageCount(); ++i) {
    auto* window = dynamic_cast<ListWindow*>(list_book_->GetPage(i));
    order.push_back(window ? window->index() : -1);
  }
  return order;
}

void CMainFrame::SaveWorkspace() {
  StoredWorkspace stored;
  stored.maximized = IsMaximized();
  wxRect rect = stored.maximized || IsIconized() ? normal_rect_ : GetRect();
  if (rect.IsEmpty()) rect = GetRect();
  stored.frame_rect = format_frame_rect(rect);
  stored.panes = aui_.SavePerspective();
  stored.list_tabs = format_tab_order(ListTabOrder());
  write_workspace(config_, stored);
}

void CMainFrame::RaiseFloatingPanes() {
  wxAuiPaneInfoArray& panes = aui_.GetAllPanes();
  for (size_t i = 0; i < panes.GetCount(); ++i) {
    if (panes[i].IsFloating() && panes[i].IsShown() && panes[i].frame) native_stack_above(panes[i].frame, this);
  }
}

void CMainFrame::RestoreWorkspace() {
  const StoredWorkspace stored = read_workspace(config_);
  const std::vector<wxRect> displays = display_rects();

  if (std::optional<wxRect> rect = parse_frame_rect(stored.frame_rect); rect && rect_reachable(*rect, displays)) {
    // Wholly on a screen, clear of the desktop's panels.
    const wxRect placed = fit_on_screen(*rect, display_client_areas());
    SetSize(placed);
    normal_rect_ = placed;
    // Most window managers place a new window themselves and honour a move only once it is shown:
    // when the window comes up elsewhere, it is moved to its place (see the constructor).
    pending_place_ = placed.GetPosition();
    // Maximised once the window manager has put it on the screen at its own place and size, so that
    // restoring it later gives them back.
    if (stored.maximized) pending_maximize_ = placed;
  }

  if (std::optional<std::vector<int>> order = parse_tab_order(stored.list_tabs, static_cast<int>(list_book_->GetPageCount()))) {
    wxWindow* selected = list_book_->GetCurrentPage();
    for (size_t place = 0; place < order->size(); ++place) {
      // Move the window with that index to this place, keeping its title and icon.
      for (size_t i = place; i < list_book_->GetPageCount(); ++i) {
        auto* window = dynamic_cast<ListWindow*>(list_book_->GetPage(i));
        if (!window || window->index() != (*order)[place]) continue;
        if (i != place) {
          const wxString text = list_book_->GetPageText(i);
          const wxBitmap icon = list_book_->GetPageBitmap(i);
          list_book_->RemovePage(i);
          list_book_->InsertPage(place, window, text, false, icon);
        }
        break;
      }
    }
    if (selected) list_book_->SetSelection(static_cast<size_t>(list_book_->GetPageIndex(selected)));
  }

  if (pane_layout_fits(stored.panes, aui_.GetAllPanes(), displays) && aui_.LoadPerspective(stored.panes, false)) {
    // The ribbon's size follows its contents and the visual style, never an older layout.
    aui_.GetPane(wxS("ribbon")).MinSize(ribbon_view_->GetBestSize()).BestSize(ribbon_view_->GetBestSize());
    wxAuiPaneInfoArray& panes = aui_.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
      wxAuiPaneInfo& pane = panes[i];
      if (!pane.IsFloating() || !pane.IsShown()) continue;
      // A floating pane lies wholly on a screen too; it comes up before the window it floats over,
      // which the window manager then stacks above it: it is raised once the window is on the screen.
      const wxSize size(pane.floating_size.x > 0 ? pane.floating_size.x : pane.best_size.x,
                        pane.floating_size.y > 0 ? pane.floating_size.y : pane.best_size.y);
      const wxRect fitted = fit_on_screen(wxRect(pane.floating_pos, size), display_client_areas());
      if (fitted.GetPosition() != pane.floating_pos) pane.FloatingPosition(fitted.GetPosition());
      if (fitted.GetSize() != size) pane.FloatingSize(fitted.GetSize());
      raise_floating_panes_ = true;
    }
  }
  Layout();
  aui_.Update();
}

ListWindow* CMainFrame::FindChildWindow(int n) {
  std::vector<std::string> titles;
  for (size_t i = 0; i < list_book_->GetPageCount(); ++i)
    titles.push_back(std::string(list_book_->GetPageText(i).utf8_str()));
  int tab = find_list_window(titles, n);
  return tab < 0 ? nullptr : dynamic_cast<ListWindow*>(list_book_->GetPage(tab));
}

void CMainFrame::ActivateChildWindow(int n) {
  ListWindow* window = FindChildWindow(n);
  if (!window) return;
  int tab = list_book_->GetPageIndex(window);
  if (tab != wxNOT_FOUND) list_book_->SetSelection(tab);
}

FrameState CMainFrame::CollectState() const {
  FrameState s;
  s.capture_running = services_.capture_running ? services_.capture_running() : false;
  if (services_.project) {
    FrameServices::ProjectState p = services_.project();
    s.project_unconfigured = p.unconfigured;
    s.analysis_method = p.analysis_method;
  }
  s.protocol_pane_visible = IsTreePaneVisible(0);
  s.ip_pane_visible = IsTreePaneVisible(1);
  s.mac_pane_visible = IsTreePaneVisible(2);
  for (size_t i = 0; i < list_book_->GetPageCount(); ++i)
    s.list_titles.push_back(std::string(list_book_->GetPageText(i).utf8_str()));
  s.active_list_tab = list_book_->GetSelection();
  s.auto_refresh = auto_refresh_;
  s.output_visible = IsOutputVisible();
  s.output_tab = output_book_->GetSelection();
  s.visual_style = visual_style_;
  return s;
}

bool CMainFrame::RunCommand(int id) {
  // No request from outside replaces the project while a command is under way.
  ProjectChangeGuard guard;
  return commands_.Execute(id, CollectState());
}

void CMainFrame::OnMenuCommand(wxCommandEvent& event) { RunCommand(event.GetId()); }

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event) {
  CommandState state = commands_.State(event.GetId(), CollectState());
  event.Enable(state.enabled);
  if (commands_.IsCheckable(event.GetId())) event.Check(state.checked);
}

void CMainFrame::OnRecentFile(wxCommandEvent& event) {
  if (!history_) return;
  ProjectChangeGuard guard;
  size_t index = static_cast<size_t>(event.GetId() - history_->GetBaseId());
  if (index >= history_->GetCount()) return;
  std::string path(history_->GetHistoryFile(index).utf8_str());
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::u8path(path), ec)) {
    // A project file that is gone is dropped from the list without a message.
    history_->RemoveFileFromHistory(index);
    if (config_) {
      config_->DeleteGroup(kRecentFilesGroup);
      config_->SetPath(kRecentFilesGroup);
      history_->Save(*config_);
      config_->SetPath(wxS("/"));
      config_->Flush();
    }
    return;
  }
  if (services_.engine_commands)
    OpenProject(path);
  else if (services_.open_project)
    services_.open_project(path);
}

wxString CMainFrame::TreePaneTitle(int pane) const { return U(kTreeTitles[pane]); }

bool CMainFrame::IsOutputVisible() const {
  return const_cast<wxAuiManager&>(aui_).GetPane(wxS("output")).IsShown();
}

bool CMainFrame::IsTreePaneVisible(int pane) const {
  if (pane < 0 || pane > 2) return false;
  return const_cast<wxAuiManager&>(aui_).GetPane(tree_panes_[pane]).IsShown();
}

wxAuiPaneInfo& CMainFrame::TreePaneInfo(int pane) { return aui_.GetPane(tree_panes_[pane]); }

void CMainFrame::ToggleTreePane(int pane) {
  if (pane < 0 || pane > 2) return;
  wxAuiPaneInfo& info = TreePaneInfo(pane);
  info.Show(!info.IsShown());
  aui_.Update();
}

void CMainFrame::ShowOutputTab(int tab) {
  wxAuiPaneInfo& pane = aui_.GetPane(wxS("output"));
  if (!pane.IsShown()) {
    pane.Show(true);
    aui_.Update();
  }
  if (tab >= 0 && static_cast<size_t>(tab) < output_book_->GetPageCount()) output_book_->SetSelection(tab);
}

void CMainFrame::OnTimer(wxTimerEvent& event) {
  ProjectChangeGuard guard;
  OnTick(services_.now ? services_.now() : static_cast<int64_t>(wxGetUTCTime()));
  event.Skip();
}

void CMainFrame::OnTick(int64_t now) {
  if (services_.engine_commands) {
    RunTick();
    UpdateLockIndicators();
    return;
  }
  if (services_.project && services_.stop_capture) {
    FrameServices::ProjectState p = services_.project();
    if (p.duration != 0 && p.start_time != 0 && now - p.start_time > p.duration) services_.stop_capture();
  }
  if (services_.update_run_status) services_.update_run_status();
  if (auto_refresh_ && services_.refresh_view) services_.refresh_view();
  UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
  LockKeys keys;
  if (!native_lock_keys(&keys)) {
    keys.caps = wxGetKeyState(WXK_CAPITAL);
    keys.num = wxGetKeyState(WXK_NUMLOCK);
    keys.scroll = wxGetKeyState(WXK_SCROLL);
  }
  // Many keyboard maps give Scroll Lock no indicator: until the display shows one, the presses the
  // program has seen tell the state.
  if (keys.scroll) scroll_indicator_seen_ = true;
  if (!scroll_indicator_seen_) keys.scroll = scroll_lock_pressed_;
  SetStatusText(keys.caps ? wxS("CAP") : wxS(""), 1);
  SetStatusText(keys.num ? wxS("NUM") : wxS(""), 2);
  SetStatusText(keys.scroll ? wxS("SCRL") : wxS(""), 3);
}

void CMainFrame::OnOnlineHelp() {
  if (g_help_url.empty()) {
    message_box_utf8("在线帮助需要联网!", MessageCaption::kInfo, wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (services_.open_url) services_.open_url(g_help_url);
}

void CMainFrame::OnExternalTool(int id) {
  int number = id - cmd::kExternalToolBase;
  std::string project = services_.project ? services_.project().number : std::string();
  if (services_.run_external_tool) services_.run_external_tool(number, project);
}

void CMainFrame::ApplyVisualStyle(int style_id) {
  const VisualStyle* style = find_visual_style(style_id);
  if (!style) return;
  wxBusyCursor busy;
  visual_style_ = style_id;
  ribbon_view_->ApplyStyle(*style);

  wxAuiDockArt* dock = aui_.GetArtProvider();
  dock->SetColour(wxAUI_DOCKART_BACKGROUND_COLOUR, rgb(style->dock_background));
  dock->SetColour(wxAUI_DOCKART_SASH_COLOUR, rgb(style->dock_background));
  dock->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR, rgb(style->caption_active));
  dock->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_GRADIENT_COLOUR, rgb(style->caption_inactive));
  dock->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_COLOUR, rgb(style->caption_inactive));
  dock->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_GRADIENT_COLOUR, rgb(style->dock_background));
  dock->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_TEXT_COLOUR, rgb(style->caption_text));
  dock->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_TEXT_COLOUR, rgb(style->caption_text));
  dock->SetMetric(wxAUI_DOCKART_GRADIENT_TYPE, wxAUI_GRADIENT_HORIZONTAL);

  for (wxAuiNotebook* book : {list_book_, output_book_}) {
    wxAuiTabArt* art = style->tab_art == TabArtKind::kSimple ? static_cast<wxAuiTabArt*>(new wxAuiSimpleTabArt)
                                                             : static_cast<wxAuiTabArt*>(new wxAuiGenericTabArt);
    art->SetColour(rgb(style->primary));
    art->SetActiveColour(rgb(style->tertiary));
    book->SetArtProvider(art);
  }
  SetBackgroundColour(rgb(style->dock_background));

  // Recompute the layout and repaint everything at once.
  aui_.GetPane(wxS("ribbon")).MinSize(ribbon_view_->GetBestSize()).BestSize(ribbon_view_->GetBestSize());
  Layout();
  aui_.Update();
  Refresh(true);
  Update();
  write_application_look(config_, style_id);
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (closing_) return;
  ProjectChangeGuard guard;
  if (event.CanVeto()) {
    int answer = message_box_utf8("您确定要退出本系统吗？", MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this);
    if (answer != wxID_YES) {
      event.Veto();
      return;
    }
  }
  if (services_.engine_commands && !CloseProject(true, false) && event.CanVeto()) {
    // The operator asked to save and the save did not happen: the program stays.
    event.Veto();
    return;
  }
  closing_ = true;
  SaveWorkspace();
  drop_waiting_project_requests();
  timer_.Stop();
  drain_timer_.Stop();
  if (services_.shut_down && !services_.shut_down()) {
    // A capture thread may still be analysing: its engine must outlive it.
    (void)analysis_.release();
  }
  // The packet list's copy of the ring (only the window side reads it).
  free_filtered_packets();
  Destroy();
}
