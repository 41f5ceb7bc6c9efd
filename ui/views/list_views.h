// The views of the eight list windows: the statistics windows (CQuarvexView, CProtocolView, CMacView,
// CNetView), the packet list (CFrameView) and the alert lists (CBlackView, CDynView, CMumaView).
// Each view is a thin layer over its model; the window is a ListWindow page of the central notebook.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ui_hooks.h"
#include "hexdump/clipboard_text.h"
#include "ui/views/hit_list_model.h"
#include "ui/views/packet_detail.h"
#include "ui/views/packet_list_model.h"
#include "ui/views/stat_rows.h"

class ListWindow;
class VirtualGrid;
class VirtualTreeGrid;
struct AnalysisNode;

// The current project's name (empty without a project), the stem of a list export's proposed file name.
std::string current_project_name();

// What the list windows ask of the rest of the program (tree panes, output pane, clipboard, dialogs).
// An empty operation does nothing. The clipboard and the project name need no frame: they are set from
// the start (a fresh ListServices{} copies to the system clipboard as the program does).
struct ListServices {
  // Shows the tree pane and selects the node of the text in the IP (TreeKind::kIp) or MAC tree; false
  // when the node map has no such node.
  std::function<bool(TreeKind tree, const std::string& text)> find_node;
  // Shows the protocol tree pane and selects the item labelled with the text; false when none.
  std::function<bool(const std::string& text)> find_protocol_item;
  std::function<void(const std::string& text)> show_not_cached;
  std::function<void(const std::string& text)> copy_to_clipboard = copy_text_to_clipboard;
  // The search dialog with the given caption; false unless OK.
  std::function<bool(const std::string& caption, std::string* text)> ask_search_text;
  // The save dialog of an export (proposed file name); false when cancelled.
  std::function<bool(const std::string& proposed, std::string* path)> ask_export_path;
  std::function<std::string()> project_name = current_project_name;
  // The main frame's refresh (CMainFrame::RefreshView), called when the active list kind changed.
  std::function<void()> refresh_view;
  // The output pane's layer grid and hex dump.
  PacketDetailSink* output = nullptr;
};
extern ListServices g_list_services;

// The frame's current view type (the kind of the list window activated last).
int current_view_type();
void set_current_view_type(int type);

// Popup menus: {id, text} with id 0 for a separator.
using MenuEntries = std::vector<std::pair<int, std::string>>;
// Shows the menu at the point of the window; returns the chosen id or 0.
int show_popup_menu(wxWindow* window, const MenuEntries& entries, const wxPoint& point);

class ListView {
 public:
  ListView(ListWindow* window, int view_type) : window_(window), view_type_(view_type) {}
  virtual ~ListView() = default;
  ListWindow* window() const { return window_; }
  int view_type() const { return view_type_; }
  // Sets the frame's view type; refreshes through the frame when it changed.
  void OnActivateView();

 private:
  ListWindow* window_;
  int view_type_;
};

std::unique_ptr<ListView> make_list_view(ListWindow* window, int index);

// The refresh of CMainFrame::RefreshView for a view type: the traffic list always, the alert lists never,
// the others only with a selected node.
void refresh_list_view(int view_type, const AnalysisNode* selected);

// ---- statistics windows -------------------------------------------------------------------------------

enum class StatKind { kOverview, kProtocols, kEndpoints, kTraffic };

class StatListView : public ListView {
 public:
  // Entries and rows built in one turn of the event loop: a list of more is built over several turns, the
  // window answering in between, and shown when complete.
  static constexpr size_t kBuildStep = 60000;

  StatListView(ListWindow* window, StatKind kind);
  ~StatListView() override;
  // Rebuilds the rows (overview, protocols, endpoints: of the node; traffic: of the "Ethernet" node). No
  // node: the rows stay. A small list is shown at once; a large one when its last turn is done. While a
  // build of the same node is under way, a refresh leaves it to finish (the auto-refresh does not start it
  // again every second).
  void Refresh(const AnalysisNode* selected);
  // Shows rows built elsewhere (tests; the frame's reset shows none); a build under way is dropped.
  void ShowRows(const std::vector<StatRow>& rows);
  // Shows the rows; the selected rows and the collapsed rows of the list before keep so where rows of
  // the same names (from the top row down) are in the new list.
  void ShowList(StatList list);
  VirtualTreeGrid* grid() const { return grid_; }
  const StatList& list() const { return list_; }
  StatKind kind() const { return kind_; }
  bool building() const { return build_ != nullptr; }
  // Test hook: entries and rows built per turn.
  size_t build_step = kBuildStep;

  // The right-click menu of a row's name, and the handling of the chosen entry.
  MenuEntries MenuFor(const std::string& name) const;
  void OnMenuChoice(int id, const std::string& name);
  // The grid's right click on a row (already selected by the grid): the menu of the row's name.
  void OnRightClick(int row, const wxPoint& point);
  // Test hook: shows the menu and returns the chosen id (null: the real popup menu).
  std::function<int(const MenuEntries& entries, const wxPoint& point)> show_menu;

 private:
  void ContinueBuild();
  // No rows, nothing selected or collapsed, scrolled to the top.
  void ForgetRows();
  StatKind kind_;
  VirtualTreeGrid* grid_;
  StatList list_;
  std::unique_ptr<StatListBuild> build_;
  wxTimer build_timer_;  // the next turn of a build
  const AnalysisNode* shown_node_ = nullptr;  // the node of the rows shown (compared only, never read)
};

class CQuarvexView : public StatListView {
 public:
  explicit CQuarvexView(ListWindow* window);
};
class CProtocolView : public StatListView {
 public:
  explicit CProtocolView(ListWindow* window);
};
class CMacView : public StatListView {
 public:
  explicit CMacView(ListWindow* window);
};
class CNetView : public StatListView {
 public:
  explicit CNetView(ListWindow* window);
};

extern CQuarvexView* g_overview_view;
extern CProtocolView* g_protocol_view;
extern CMacView* g_mac_view;
extern CNetView* g_net_view;

// ---- packet list --------------------------------------------------------------------------------------

class CFrameView : public ListView {
 public:
  explicit CFrameView(ListWindow* window);
  ~CFrameView() override;
  void Refresh(const AnalysisNode* selected);
  // The project reset: no rows, title "数据包".
  void Reset();
  PacketListModel& model() { return model_; }
  VirtualGrid* grid() const { return grid_; }

  // The grid's selection notice: the row is dissected into the output pane soon after (the GUI keeps
  // handling events while it is dissected; of selections made meanwhile only the last is dissected).
  void OnPacketSelected(int row);
  // Dissects the row (handling events meanwhile) and shows it in the detail dialog.
  void OnPacketDoubleClicked(int row);
  // What the row's menu entries name and act on, taken when the menu opens: the list may be rebuilt
  // under the open menu (the refresh timer goes on), and an entry still acts on the row it names.
  struct MenuTexts {
    std::string source, destination, protocol;
    std::string summary;  // as the cell shows it
  };
  // The texts of a row; false for a row that is not in the list.
  bool MenuTextsFor(int row, MenuTexts* texts) const;
  MenuEntries MenuFor(const MenuTexts& texts) const;
  void OnMenuChoice(int id, const MenuTexts& texts);
  // The grid's right click on a row: the menu of the row's texts, then the chosen entry.
  void OnRightClick(int row, const wxPoint& point);
  void Sort(int column, bool ascending);
  // Narrows the list to the rows holding the text (CFrameView::NarrowByContent with the text given).
  void NarrowByContent(const std::string& text);
  void NarrowByContent();

  // Test hook: called with the dialog instead of showing it modally (null: modal).
  std::function<void(wxDialog*)> show_detail_dialog;
  // Test hook: shows the popup menu and returns the chosen id (null: the real popup menu).
  std::function<int(const MenuEntries& entries, const wxPoint& point)> show_menu;

 private:
  void ShowCounts();
  // The list is rebuilt: a dissection still running or asked for is no longer shown.
  void ForgetSelection();
  // Dissects what was asked for, one after the other: the selected row into the output pane, the
  // double-clicked row into the detail dialog.
  void DissectRequested();
  void ShowSelected(int row);
  void ShowDetail(int row);
  PacketListModel model_;
  VirtualGrid* grid_;
  const AnalysisNode* node_ = nullptr;
  int requested_row_ = -1;      // the selected row whose dissection has not begun, or -1
  int detail_row_ = -1;         // the double-clicked row waiting for its dissection, or -1
  bool dissect_posted_ = false;
  uint64_t generation_ = 0;     // counts the rebuilds of the list
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
extern CFrameView* g_frame_view;
// The least width of the packet list's time column: the widest time text in the grid's cell font, with
// the cell's margins.
int time_column_min_width(wxWindow* grid);
constexpr int kCellMargin = 6;

// ---- alert lists --------------------------------------------------------------------------------------

// The three lists' rows, alive from start-up (the engine may report hits before the windows exist).
HitListModel& black_hits();
HitListModel& dyn_hits();
HitListModel& muma_hits();

constexpr int TIMER_GRID_REDRAW = 1225;

class HitListView : public ListView {
 public:
  HitListView(ListWindow* window, HitListModel* model, int view_type);
  ~HitListView() override;
  HitListModel* model() const { return model_; }
  VirtualGrid* grid() const { return grid_; }
  // The redraw timer's work: new rows and changed cells are shown; the row-cap message once.
  void OnRedrawTimer();
  // The model's change notice: changed cells are redrawn now; rows emptied by a clear or a project reset
  // leave the grid now.
  void ShowChanges();
  // A right click on a row (already selected by the grid): the context menu of that row.
  void OnRightClick(int row, const wxPoint& point);
  // What the row's find entries name and act on, taken when the menu opens: the list may be emptied or
  // refilled under the open menu, and an entry still acts on the row it names.
  struct MenuTexts {
    std::string source, other;  // the source IP; the destination IP, or the domain's IP in the dynamic list
  };
  // The texts of a row; false for a row that is not in the list.
  bool MenuTextsFor(int row, MenuTexts* texts) const;
  MenuEntries MenuFor(const MenuTexts& texts) const;
  void OnMenuChoice(int id, const MenuTexts& texts);
  void Export();
  void ClearList();
  wxTimer& timer() { return timer_; }

  // Test hook: shows the context menu instead of the popup and returns the chosen id (null: the popup).
  std::function<int(const MenuEntries& entries, const wxPoint& point)> show_menu;

 private:
  void ShowFullMessage();
  HitListModel* model_;
  VirtualGrid* grid_;
  wxTimer timer_;
  uint64_t shown_version_ = 0;
};

class CBlackView : public HitListView {
 public:
  explicit CBlackView(ListWindow* window);
};
class CDynView : public HitListView {
 public:
  explicit CDynView(ListWindow* window);
};
class CMumaView : public HitListView {
 public:
  explicit CMumaView(ListWindow* window);
};
extern CBlackView* g_black_view;
extern CDynView* g_dyn_view;
extern CMumaView* g_muma_view;

// Hooks that put the engine's hits into the three lists (dropping hits of an older generation) and hand
// the tree operations on to other hooks (the tree panes'), or drop them.
class ListHitHooks : public UiHooks {
 public:
  explicit ListHitHooks(UiHooks* tree_hooks = nullptr) : tree_(tree_hooks) {}
  void NewTreeNode(uint64_t g, TreeKind t, AnalysisNode* n, AnalysisNode* p, const char* l, int i) override {
    if (tree_) tree_->NewTreeNode(g, t, n, p, l, i);
  }
  void ExpandNode(uint64_t g, TreeKind t, AnalysisNode* n) override {
    if (tree_) tree_->ExpandNode(g, t, n);
  }
  void RelabelNode(uint64_t g, TreeKind t, AnalysisNode* n, const char* l) override {
    if (tree_) tree_->RelabelNode(g, t, n, l);
  }
  void AddBlackHit(uint64_t g, const char* a, uint16_t p, const char* listed, const char* n, uint32_t t,
                   int level) override {
    black_hits().AddBlackHit(a, p, listed, n, t, level, g);
  }
  void AddDynHit(uint64_t g, const char* a, uint16_t p, const char* r, const char* n, const char* d,
                 uint32_t t) override {
    dyn_hits().AddDynHit(a, p, r, n, d, t, g);
  }
  void AddMumaHit(uint64_t g, const char* s, uint16_t sp, const char* d, uint16_t dp, const char* n,
                  uint32_t t) override {
    muma_hits().AddMumaHit(s, sp, d, dp, n, t, g);
  }
  void AnalysisNotice(uint64_t g, const char* text) override {
    if (tree_) tree_->AnalysisNotice(g, text);
  }
  void ReplayedPackets(uint64_t count) override {
    if (tree_) tree_->ReplayedPackets(count);
  }

 private:
  UiHooks* tree_;
};
