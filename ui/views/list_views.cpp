/*
 * Holds the shared list services and the current view type, makes the eight list views by index,
 * and sends refreshes to the live view through global pointers that the constructors set and the
 * destructor clears. StatListView drives the four statistics views. Refresh starts a StatListBuild
 * under the analysis lock, and ContinueBuild runs it in slices re-armed by a one-shot timer.
 * ShowList then swaps the finished StatList into the tree grid, carrying the user's selected and
 * collapsed rows over by their name paths. A right click gives a menu by kind, whose choice goes
 * to the find or copy services.
 */
#include "ui/views/list_views.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "engine/analysis/analysis.h"
#include "engine/config/text_helpers.h"
#include "engine/base/messages.h"
#include "engine/project/project.h"
#include "ui/art/art.h"
#include "ui/grids/virtual_tree_grid.h"
#include "ui/list_windows.h"
#include "ui/message_box.h"
#include "ui/views/list_window.h"

ListServices g_list_services;

std::string current_project_name() {
  if (!g_project) return {};
  // strnlen bounds the read by the field's size, so a name that fills the whole field without a
  // terminating zero still gives its text.
  std::string name(g_project->name, strnlen(g_project->name, sizeof g_project->name));
  // A free text: a slash would make the proposed file name a path into another folder.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

namespace {

// This is shared by every view: OnActivateView compares its own type with it.
int g_view_type = 0;

std::string format_entry(const char* format, const std::string& text) {
  // The 64 spare bytes cover the format's own characters around its single %s; snprintf cuts any
  // longer text.
  std::vector<char> buffer(text.size() + 64);
  std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

// The statistics windows' icon strip, the tree panes' strip: 0 network card, 1 protocol, 2 folder,
// 3 IPv4 address, 5 size distribution, 6 the selected node.
std::vector<wxBitmapBundle> stat_icons() {
  std::vector<wxBitmapBundle> icons;
  // These are the first seven 16-pixel images of the tree strip, so a StatLine's icon number is
  // the position in this vector.
  for (int i = 0; i < 7; ++i) icons.emplace_back(strip_image(ImageStrip::kTree, i, 16));
  return icons;
}

// The names from the top row down to the row.
std::vector<std::string> path_of(const StatList& list, size_t row) {
  std::vector<std::string> path = {std::string(list.name(row))};
  int depth = list.at(row).depth;
  // Walks upward: each earlier row with a smaller depth is the next ancestor. For example, with
  // depths A0 B1 C2 D1 E2, the path of E is found as D (depth 1 < 2) and then A (0 < 1), while C
  // and B are passed over, giving {A, D, E}. The walk stops at depth 0.
  for (size_t r = row; r-- > 0 && depth > 0;) {
    if (list.at(r).depth < depth) {
      path.insert(path.begin(), std::string(list.name(r)));
      depth = list.at(r).depth;
    }
  }
  return path;
}

// The rows of the list whose paths are among the given, in one pass.
std::vector<int32_t> rows_with_paths(const StatList& list, const std::vector<std::vector<std::string>>& paths) {
  std::vector<int32_t> rows;
  if (paths.empty()) return rows;
  // Indexing the paths by their last name costs each row one hash look-up instead of a comparison
  // with every path. The views point into paths, which outlives the map.
  std::unordered_map<std::string_view, std::vector<size_t>> by_name;  // last name -> paths
  for (size_t i = 0; i < paths.size(); ++i) by_name[paths[i].back()].push_back(i);
  std::vector<std::string_view> above;  // the names of the rows above the current one, by depth
  for (size_t r = 0; r < list.size(); ++r) {
    const size_t depth = list.at(r).depth;
    // above holds the chain of names leading to the current row. The resize drops the deeper
    // entries of the previous branch, so after a row at depth d, above[0..d] is its path.
    above.resize(depth + 1);
    above[depth] = list.name(r);
    auto it = by_name.find(above[depth]);
    if (it == by_name.end()) continue;
    for (size_t i : it->second) {
      const auto& path = paths[i];
      // A match needs the same length and the same names from the top down. The break counts a row
      // once even when its path is given twice.
      if (path.size() == depth + 1 && std::equal(path.begin(), path.end(), above.begin())) {
        rows.push_back(static_cast<int32_t>(r));
        break;
      }
    }
  }
  return rows;
}

StatListKind list_kind(StatKind kind) {
  switch (kind) {
    case StatKind::kOverview: return StatListKind::kOverview;
    case StatKind::kProtocols: return StatListKind::kProtocols;
    case StatKind::kEndpoints: return StatListKind::kEndpoints;
    // Any other kind builds the traffic list.
    default: return StatListKind::kTraffic;
  }
}

}  // namespace

int current_view_type() { return g_view_type; }
void set_current_view_type(int type) { g_view_type = type; }

int show_popup_menu(wxWindow* window, const MenuEntries& entries, const wxPoint& point) {
  wxMenu menu;
  for (const auto& [id, text] : entries) {
    // An entry with id 0 becomes a separator, so real entries need non-zero ids.
    if (id == 0)
      menu.AppendSeparator();
    else
      menu.Append(id, wxString::FromUTF8(text));
  }
  int id = window->GetPopupMenuSelectionFromUser(menu, point);
  // A dismissed menu gives 0, which every caller takes as no choice.
  return id == wxID_NONE ? 0 : id;
}

void ListView::OnActivateView() {
  // Only a change of view type asks for a refresh; activating the same view again does nothing.
  if (current_view_type() == view_type_) return;
  set_current_view_type(view_type_);
  if (g_list_services.refresh_view) g_list_services.refresh_view();
}

CQuarvexView* g_overview_view = nullptr;
CProtocolView* g_protocol_view = nullptr;
CMacView* g_mac_view = nullptr;
CNetView* g_net_view = nullptr;

std::unique_ptr<ListView> make_list_view(ListWindow* window, int index) {
  // Each constructor registers its view in a global where refresh_list_view finds it. An index
  // outside 0 to 7 gives null.
  switch (index) {
    case 0: return std::make_unique<CQuarvexView>(window);
    case 1: return std::make_unique<CMacView>(window);
    case 2: return std::make_unique<CProtocolView>(window);
    case 3: return std::make_unique<CFrameView>(window);
    case 4: return std::make_unique<CNetView>(window);
    case 5: return std::make_unique<CDynView>(window);
    case 6: return std::make_unique<CBlackView>(window);
    case 7: return std::make_unique<CMumaView>(window);
    default: return nullptr;
  }
}

void refresh_list_view(int view_type, const AnalysisNode* selected) {
  // The traffic view is checked before the null-node return: it finds its own node and needs no
  // selection. The blacklist and dynamic-domain views are not refreshed here.
  if (view_type == VIEW_TRAFFIC) {
    if (g_net_view) g_net_view->Refresh(nullptr);
    return;
  }
  if (view_type == VIEW_BLACKLIST || view_type == VIEW_DYNDOMAIN || !selected) return;
  switch (view_type) {
    case VIEW_OVERVIEW: if (g_overview_view) g_overview_view->Refresh(selected); break;
    case VIEW_PROTOCOLS: if (g_protocol_view) g_protocol_view->Refresh(selected); break;
    case VIEW_ENDPOINTS: if (g_mac_view) g_mac_view->Refresh(selected); break;
    case VIEW_PACKETS: if (g_frame_view) g_frame_view->Refresh(selected); break;
    default: break;
  }
}

static int stat_view_type(StatKind kind) {
  switch (kind) {
    case StatKind::kOverview: return VIEW_OVERVIEW;
    case StatKind::kProtocols: return VIEW_PROTOCOLS;
    case StatKind::kEndpoints: return VIEW_ENDPOINTS;
    default: return VIEW_TRAFFIC;
  }
}

StatListView::StatListView(ListWindow* window, StatKind kind) : ListView(window, stat_view_type(kind)), kind_(kind) {
  const char* first = kind == StatKind::kTraffic ? "IP地址" : "名称";
  std::vector<VirtualGridColumn> columns = {{first, 230},
                                            {"网络包数量", 100, kind == StatKind::kEndpoints ? wxALIGN_RIGHT : wxALIGN_LEFT},
                                            {"网络流量", 100},
                                            {"网络包数量比例%", 150},
                                            {"流量比例%", 150}};
  // Columns 3 and 4 are the percentage columns that item_percent answers for.
  grid_ = new VirtualTreeGrid(window, 1, columns, {3, 4}, kind == StatKind::kOverview);
  grid_->SetIcons(stat_icons());
  // The grid asks by item; an item that is not in the list (the grid's rows change after the list) is
  // none.
  grid_->item_text = [this](int item, int column) -> std::string {
    if (item < 0 || static_cast<size_t>(item) >= list_.size()) return {};
    const StatLine& line = list_.at(static_cast<size_t>(item));
    if (column == 0) return std::string(list_.name(static_cast<size_t>(item)));
    // Heading lines carry only their name: counts, icon and percentages stay blank, and
    // item_colour gives them a grey background.
    if (line.heading) return {};
    switch (column) {
      case 1: return format_thousands(line.packets);
      case 2: return format_bytes(static_cast<int64_t>(line.bytes));
      case 3: return percent_text(line.packet_share);
      case 4: return percent_text(line.byte_share);
      default: return {};
    }
  };
  grid_->item_icon = [this](int item) {
    if (item < 0 || static_cast<size_t>(item) >= list_.size()) return -1;
    const StatLine& line = list_.at(static_cast<size_t>(item));
    return line.heading ? -1 : int{line.icon};
  };
  grid_->item_percent = [this](int item, int column) {
    if (item < 0 || static_cast<size_t>(item) >= list_.size()) return -1;
    const StatLine& line = list_.at(static_cast<size_t>(item));
    if (line.heading) return -1;
    return column == 3 ? int{line.packet_share} : column == 4 ? int{line.byte_share} : -1;
  };
  grid_->item_colour = [this](int item) {
    if (item < 0 || static_cast<size_t>(item) >= list_.size()) return wxColour();
    return list_.at(static_cast<size_t>(item)).heading ? wxColour(0xC8, 0xC8, 0xC8) : wxColour();
  };
  window->SetGrid(grid_);
  grid_->on_right_click = [this](int row, const wxPoint& point) { OnRightClick(row, point); };
  build_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ContinueBuild(); });
}

StatListView::~StatListView() {
  // Stopped first so that no pending tick runs ContinueBuild while the view is being torn down.
  build_timer_.Stop();
  // One destructor serves all four subclasses, so each global is cleared only when it points at
  // this view.
  if (static_cast<StatListView*>(g_overview_view) == this) g_overview_view = nullptr;
  if (static_cast<StatListView*>(g_protocol_view) == this) g_protocol_view = nullptr;
  if (static_cast<StatListView*>(g_mac_view) == this) g_mac_view = nullptr;
  if (static_cast<StatListView*>(g_net_view) == this) g_net_view = nullptr;
}

void StatListView::ShowRows(const std::vector<StatRow>& rows) {
  // Any build under way is dropped, and shown_node_ is cleared, so the next built list counts as
  // another node's and starts at its top.
  build_.reset();
  build_timer_.Stop();
  shown_node_ = nullptr;
  ForgetRows();
  ShowList(flatten_stat_rows(rows));
}

void StatListView::ForgetRows() {
  grid_->SetItems({});  // at the top, nothing selected or collapsed
  list_ = StatList();
}

void StatListView::ShowList(StatList list) {
  // What the user chose in the old rows, by the rows' names.
  std::vector<std::vector<std::string>> selected, collapsed;
  // Grid rows map to list items through ItemAt; only items that are still in the old list are
  // kept.
  for (int row : grid_->SelectedRows()) {
    const int item = grid_->ItemAt(row);
    if (item >= 0 && static_cast<size_t>(item) < list_.size())
      selected.push_back(path_of(list_, static_cast<size_t>(item)));
  }
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_.has_children(i) && !grid_->IsExpanded(static_cast<int>(i))) collapsed.push_back(path_of(list_, i));
  grid_->SelectItems({});  // while the old rows are there to be repainted
  list_ = std::move(list);
  // The collapsed paths are looked up in the new list; paths whose rows are gone are simply not
  // found.
  grid_->SetItems(list_.depths(), rows_with_paths(list_, collapsed));
  const std::vector<int32_t> again = rows_with_paths(list_, selected);
  if (!again.empty()) grid_->SelectItems(std::vector<int>(again.begin(), again.end()));
  grid_->ClearSortMark();
  grid_->FitColumns();
}

void StatListView::Refresh(const AnalysisNode* selected) {
  // Views other than traffic need a selected node; the traffic view always looks up the Ethernet
  // node itself.
  if (kind_ != StatKind::kTraffic && !selected) return;
  std::unique_ptr<StatListBuild> build;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    const AnalysisNode* node = kind_ == StatKind::kTraffic ? find_ethernet_node() : selected;
    if (!node) return;
    // For example, two refreshes of node N in a row leave the first build running. A refresh of
    // node M while N builds replaces N's build when the new one is assigned below.
    if (build_ && build_->node() == node) return;  // under way: it finishes
    build = std::make_unique<StatListBuild>(list_kind(kind_), node);
    // The first slice in the same hold of the lock as the node's look-up.
    build->CopySlice(std::min(build_step, StatListBuild::kSliceEntries));
  }
  build_ = std::move(build);
  ContinueBuild();
}

void StatListView::ContinueBuild() {
  if (!build_) return;
  // Run returns false while entries remain to be built.
  if (!build_->Run(build_step)) {
    // More to build: the next turn comes from the main loop's timer, after the input waiting now (the
    // loop would run a chain of posted calls to its end before any input).
    build_timer_.StartOnce(1);
    return;
  }
  std::unique_ptr<StatListBuild> build = std::move(build_);
  if (build->dropped()) return;  // the analysis was reset meanwhile: its rows are gone with it
  // The rows of another node start at their top with nothing chosen; the same node's stay where the user
  // scrolled to, with the rows chosen.
  if (build->node() != shown_node_) ForgetRows();
  shown_node_ = build->node();
  ShowList(build->TakeList());
}

MenuEntries StatListView::MenuFor(const std::string& name) const {
  // The overview gives no menu, so OnRightClick returns without showing one.
  if (kind_ == StatKind::kOverview) return {};
  if (kind_ == StatKind::kProtocols)
    return {{1002, format_entry("查找协议: %s", name)}, {0, ""}, {2002, format_entry("复制协议: %s", name)}};
  // Endpoint names that parse as IPv4 get the IP entries 1001 and 2001; any other name is taken as
  // a MAC address and gets 1002 and 2002.
  if (is_ipv4_text(name.c_str()))
    return {{1001, format_entry("查找IP: %s", name)}, {0, ""}, {2001, format_entry("复制IP: %s", name)}};
  return {{1002, format_entry("查找MAC地址: %s", name)}, {0, ""}, {2002, format_entry("复制MAC地址: %s", name)}};
}

void StatListView::OnMenuChoice(int id, const std::string& name) {
  const ListServices& s = g_list_services;
  switch (id) {
    case 1001:
      if (s.find_node) s.find_node(TreeKind::kIp, name);
      break;
    case 1002:
      // 1002 means a protocol in the protocol view and a MAC address in every other view.
      if (kind_ == StatKind::kProtocols) {
        if (s.find_protocol_item) s.find_protocol_item(name);
      } else if (s.find_node) {
        s.find_node(TreeKind::kMac, name);
      }
      break;
    case 2001:
    case 2002:
      if (s.copy_to_clipboard) s.copy_to_clipboard(name);
      break;
    default:
      break;
  }
}

void StatListView::OnRightClick(int row, const wxPoint& point) {
  const int item = grid_->ItemAt(row);
  if (item < 0 || static_cast<size_t>(item) >= list_.size()) return;
  // The name is copied out of list_ before the menu opens, so the choice acts on the clicked name
  // whatever happens to list_ while the menu is up.
  const std::string name(list_.name(static_cast<size_t>(item)));
  MenuEntries entries = MenuFor(name);
  if (entries.empty()) return;
  const int id = show_menu ? show_menu(entries, point) : show_popup_menu(grid_, entries, point);
  if (id) OnMenuChoice(id, name);
}

// Each subclass records itself in its global so that refresh_list_view can reach it;
// StatListView's destructor clears it.
CQuarvexView::CQuarvexView(ListWindow* window) : StatListView(window, StatKind::kOverview) { g_overview_view = this; }
CProtocolView::CProtocolView(ListWindow* window) : StatListView(window, StatKind::kProtocols) { g_protocol_view = this; }
CMacView::CMacView(ListWindow* window) : StatListView(window, StatKind::kEndpoints) { g_mac_view = this; }
CNetView::CNetView(ListWindow* window) : StatListView(window, StatKind::kTraffic) { g_net_view = this; }
