// The main frame's search commands: an IP address or a MAC address through the node maps, a protocol
// through the protocol tree's nodes, and the message for an address the IP tree does not hold.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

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
  if (!bar || !node) return false;
  // A node made since the window last took the engine's operations: what its item needs is applied, and
  // no more (a flood may keep many waiting).
  if (!node->tree_item) DrainTreeOps(0, node);
  if (!node->tree_item) return false;
  ShowTreePane(pane);
  bar->tree()->SelectNodeItem(wxTreeItemId(node->tree_item));
  bar->tree()->SetFocus();
  return true;
}

namespace {

AnalysisNode* find_node(const NameMap& map, const std::string& text) {
  std::lock_guard<std::mutex> lock(analysis_lock());
  return g_analysis_engine ? g_analysis_engine->FindTreeNode(map, text.c_str()) : nullptr;
}

// The first protocol node whose name (its item's text) equals the text, ASCII letters without regard to
// case: depth first, each root in turn. The protocol tree holds protocol levels only, not addresses.
AnalysisNode* find_protocol_node(const std::string& text) {
  std::lock_guard<std::mutex> lock(analysis_lock());
  if (!g_analysis_engine) return nullptr;
  std::vector<AnalysisNode*> stack;
  std::vector<AnalysisNode*> roots;
  for (AnalysisNode* root : g_analysis_engine->roots(TreeKind::kProtocol).items<AnalysisNode>()) roots.push_back(root);
  stack.assign(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    AnalysisNode* node = stack.back();
    stack.pop_back();
    if (strlen(node->name) == text.size() && ascii_iequal(node->name, text.c_str(), text.size())) return node;
    const size_t at = stack.size();
    for (AnalysisNode* child : node->children.items<AnalysisNode>()) stack.push_back(child);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
  }
  return nullptr;
}

}  // namespace

bool CMainFrame::SelectProtocol(const std::string& text) {
  if (SelectTreeNode(0, find_protocol_node(text))) return true;
  // Items whose nodes the engine does not hold (none in the program) are found by their text.
  CNetTreeCtrl* tree = workspace_bar(0)->tree();
  wxTreeItemId item = find_tree_item_in_roots(tree, text);
  if (!item.IsOk()) return false;
  ShowTreePane(0);
  tree->SelectNodeItem(item);
  return true;
}

void CMainFrame::OnSearchIp() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索IP地址..."), &text)) return;
  if (!SelectTreeNode(1, find_node(g_ip_node_map, text))) not_found("没有找到IP地址:", text, this);
}

void CMainFrame::OnSearchMac() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索MAC地址..."), &text)) return;
  if (!SelectTreeNode(2, find_node(g_mac_node_map, text))) not_found("没有找到Mac地址:", text, this);
}

void CMainFrame::OnSearchProtocol() {
  std::string text;
  if (!ask_search_text(nullptr, wxString::FromUTF8("搜索协议..."), &text)) return;
  if (!SelectProtocol(text)) {
    not_found("没有找到协议:", text, this);
    return;
  }
  workspace_bar(0)->tree()->SetFocus();
}

void CMainFrame::ShowNotCached(const std::string& address) {
  std::string location = lookup_ip_location(address.c_str());
  if (location.empty()) location = "未知";
  if (location[0] == '^' || location[0] == '$') location.erase(0, 1);
  std::string message = address + "[" + location + "] 未在缓存列表中。";
  message_box_utf8(message.c_str(), MessageCaption::kInfo, wxOK | wxICON_INFORMATION, this);
}
