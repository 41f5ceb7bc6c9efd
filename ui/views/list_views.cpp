#include "ui/views/list_views.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/config/text_helpers.h"
#include "engine/base/messages.h"
#include "engine/project/project.h"
#include "ui/art/art.h"
#include "ui/grids/tree_grid.h"
#include "ui/list_windows.h"
#include "ui/message_box.h"
#include "ui/views/list_window.h"

ListServices g_list_services;

std::string current_project_name() {
  if (!g_project) return {};
  std::string name(g_project->name, strnlen(g_project->name, sizeof g_project->name));
  // A free text: a slash would make the proposed file name a path into another folder.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

namespace {

int g_view_type = 0;

std::string format_entry(const char* format, const std::string& text) {
  std::vector<char> buffer(text.size() + 64);
  std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

// The statistics windows' icon strip, the tree panes' strip: 0 network card, 1 protocol, 2 folder,
// 3 IPv4 address, 5 size distribution, 6 the selected node.
std::vector<wxBitmapBundle> stat_icons() {
  std::vector<wxBitmapBundle> icons;
  for (int i = 0; i < 7; ++i) icons.emplace_back(strip_image(ImageStrip::kTree, i, 16));
  return icons;
}

std::unique_ptr<TreeGridRow> to_grid_row(const StatRow& s) {
  auto row = std::make_unique<TreeGridRow>();
  if (s.heading) {
    row->cells = {s.name, "", "", "", ""};
    row->percent = {-1, -1, -1, -1, -1};
    row->background = wxColour(0xC8, 0xC8, 0xC8);
  } else {
    row->cells = {s.name, format_thousands(s.packets), format_bytes(static_cast<int64_t>(s.bytes)), "", ""};
    row->percent = {-1, -1, -1, s.packet_share, s.byte_share};
    row->icon = s.icon;
  }
  for (const StatRow& c : s.children) row->AddChild(to_grid_row(c));
  return row;
}

}  // namespace

int current_view_type() { return g_view_type; }
void set_current_view_type(int type) { g_view_type = type; }

int show_popup_menu(wxWindow* window, const MenuEntries& entries, const wxPoint& point) {
  wxMenu menu;
  for (const auto& [id, text] : entries) {
    if (id == 0)
      menu.AppendSeparator();
    else
      menu.Append(id, wxString::FromUTF8(text));
  }
  int id = window->GetPopupMenuSelectionFromUser(menu, point);
  return id == wxID_NONE ? 0 : id;
}

void ListView::OnActivateView() {
  if (current_view_type() == view_type_) return;
  set_current_view_type(view_type_);
  if (g_list_services.refresh_view) g_list_services.refresh_view();
}

CQuarvexView* g_overview_view = nullptr;
CProtocolView* g_protocol_view = nullptr;
CMacView* g_mac_view = nullptr;
CNetView* g_net_view = nullptr;

std::unique_ptr<ListView> make_list_view(ListWindow* window, int index) {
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
  std::vector<TreeGridColumn> columns = {{first, 230},
                                         {"网络包数量", 100, false, kind == StatKind::kEndpoints ? wxALIGN_RIGHT : wxALIGN_LEFT},
                                         {"网络流量", 100},
                                         {"网络包数量比例%", 150, true},
                                         {"流量比例%", 150, true}};
  grid_ = new TreeGrid(window, 1, columns, kind == StatKind::kOverview ? wxDV_MULTIPLE : 0);
  grid_->SetIcons(stat_icons());
  window->SetGrid(grid_);
  grid_->on_right_click = [this](TreeGridRow* row, const wxPoint& point) { OnRightClick(row, point); };
}

StatListView::~StatListView() {
  if (static_cast<StatListView*>(g_overview_view) == this) g_overview_view = nullptr;
  if (static_cast<StatListView*>(g_protocol_view) == this) g_protocol_view = nullptr;
  if (static_cast<StatListView*>(g_mac_view) == this) g_mac_view = nullptr;
  if (static_cast<StatListView*>(g_net_view) == this) g_net_view = nullptr;
}

void StatListView::ShowRows(const std::vector<StatRow>& rows) {
  std::vector<std::unique_ptr<TreeGridRow>> grid_rows;
  for (const StatRow& r : rows) grid_rows.push_back(to_grid_row(r));
  grid_->SetRows(std::move(grid_rows));
  grid_->FitColumns();
}

void StatListView::Refresh(const AnalysisNode* selected) {
  std::vector<StatRow> rows;
  {
    std::lock_guard<std::mutex> guard(analysis_lock());
    const StatTotals totals = current_stat_totals();
    if (kind_ == StatKind::kTraffic) {
      const AnalysisNode* ethernet = find_ethernet_node();
      if (!ethernet) return;
      rows = build_traffic_rows(*ethernet, totals);
    } else {
      if (!selected) return;
      if (kind_ == StatKind::kOverview)
        rows = build_overview_rows(*selected, totals);
      else if (kind_ == StatKind::kProtocols)
        rows = build_protocol_rows(*selected, totals);
      else
        rows = build_endpoint_rows(*selected, totals);
    }
  }
  ShowRows(rows);
}

MenuEntries StatListView::MenuFor(const std::string& name) const {
  if (kind_ == StatKind::kOverview) return {};
  if (kind_ == StatKind::kProtocols)
    return {{1002, format_entry("查找协议: %s", name)}, {0, ""}, {2002, format_entry("复制协议: %s", name)}};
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

void StatListView::OnRightClick(TreeGridRow* row, const wxPoint& point) {
  if (!row || row->cells.empty()) return;
  MenuEntries entries = MenuFor(row->cells[0]);
  if (entries.empty()) return;
  const std::string name = row->cells[0];
  int id = show_popup_menu(grid_, entries, point);
  if (id) OnMenuChoice(id, name);
}

CQuarvexView::CQuarvexView(ListWindow* window) : StatListView(window, StatKind::kOverview) { g_overview_view = this; }
CProtocolView::CProtocolView(ListWindow* window) : StatListView(window, StatKind::kProtocols) { g_protocol_view = this; }
CMacView::CMacView(ListWindow* window) : StatListView(window, StatKind::kEndpoints) { g_mac_view = this; }
CNetView::CNetView(ListWindow* window) : StatListView(window, StatKind::kTraffic) { g_net_view = this; }
