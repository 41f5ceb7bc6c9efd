// The main frame's search commands: an IP address or a MAC address through the node maps, a protocol
// through the protocol tree's labels, and the message for an address the IP tree does not hold.
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/names/ip_location.h"
#include "engine/names/name_map.h"
#include "ui/dialogs/search_dialog.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/panes/workspace_bar.h"

namespace {

void not_found(const char* prefix, const std::string& text, wxWindow* parent) {
  std::string message = prefix + text;
  message_box_utf8(message.c_str(), MessageCaption::kWarning, wxOK | wxICON_WARNING, parent);
}

}  // namespace

bool CMainFrame::SelectTreeNode(int pane, AnalysisNode* node) {
  CWorkspaceBar* bar = workspace_bar(pane);
  if (!bar || !node || !node->tree_item) return false;
  ShowTreePane(pane);
  wxTreeItemId item(node->tree_item);
  bar->tree()->EnsureVisible(item);
  bar->tree()->SelectItem(item);
  bar->tree()->SetFocus();
  return true;
}

namespace {

AnalysisNode* find_node(const NameMap& map, const std::string& text) {
  std::lock_guard<std::mutex> lock(analysis_lock());
  return g_analysis_engine ? g_analysis_engine->FindTreeNode(map, text.c_str()) : nullptr;
}

}  // namespace

void CMainFrame::OnSearchIp() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索IP地址..."), &text)) return;
  DrainTreeOps();  // every item the engine asked for exists before the look-up
  if (!SelectTreeNode(1, find_node(g_ip_node_map, text))) not_found("没有找到IP地址:", text, this);
}

void CMainFrame::OnSearchMac() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索MAC地址..."), &text)) return;
  DrainTreeOps();
  if (!SelectTreeNode(2, find_node(g_mac_node_map, text))) not_found("没有找到Mac地址:", text, this);
}

void CMainFrame::OnSearchProtocol() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索协议..."), &text)) return;
  DrainTreeOps();
  CNetTreeCtrl* tree = workspace_bar(0)->tree();
  // Every top-level item is searched, not only the first.
  wxTreeItemId item = find_tree_item_in_roots(tree, text);
  if (!item.IsOk()) {
    not_found("没有找到协议:", text, this);
    return;
  }
  ShowTreePane(0);
  tree->EnsureVisible(item);
  tree->SelectItem(item);
  tree->SetFocus();
}

void CMainFrame::ShowNotCached(const std::string& address) {
  std::string location = lookup_ip_location(address.c_str());
  if (location.empty()) location = "未知";
  if (location[0] == '^' || location[0] == '$') location.erase(0, 1);
  std::string message = address + "[" + location + "] 未在缓存列表中。";
  message_box_utf8(message.c_str(), MessageCaption::kInfo, wxOK | wxICON_INFORMATION, this);
}
