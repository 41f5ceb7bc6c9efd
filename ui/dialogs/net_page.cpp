/*
 * Implements the network page: a MAC half (index 0) and an IP half (index 1), each with a tree of
 * groups, a list of the selected group's addresses and four buttons. Tree items carry NodeData
 * that points into the project's group trees. The top item stands for a node the page owns, and it
 * maps to the project's root list. FillPage rebuilds both trees from g_project. Each button checks
 * the selection, runs a dialog from group_dialogs, changes the project through group_rules and
 * then brings the tree items, the stored root counts and the list up to date.
 */
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/treectrl.h>

#include <cstdio>
#include <string>

#include "engine/project/project_file.h"
#include "ui/dialogs/group_dialogs.h"
#include "ui/dialogs/group_rules.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/message_box.h"

namespace {

wxString U(const char* text) { return wxString::FromUTF8(text); }

// The value replaces the single %s; text past 511 bytes is cut.
wxString F(const char* format, const char* value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return wxString::FromUTF8(text);
}

// The node is only pointed to, never owned: when the tree frees its items, it frees this data but
// never the node.
class NodeData : public wxTreeItemData {
 public:
  explicit NodeData(GroupNode* node) : node(node) {}
  GroupNode* node;
};

// The texts of one half, MAC (0) and IP (1).
struct HalfTexts {
  const char* box;
  const char* root;
  int tree_id, list_id;
  int button_ids[4];
  const char* button_texts[4];
  const char* choose_parent;
  const char* parent_missing;
  const char* under_address;
  const char* choose_group_for_address;
  const char* group_missing;
  const char* root_no_address;
  const char* choose_group_to_delete;
  const char* ask_delete_group;
  const char* choose_address_to_delete;
  const char* address_missing;
  const char* ask_delete_address;
};

// Entry 0 is the MAC half and entry 1 the IP half, in the same order as halves_; texts with %s go
// through F.
const HalfTexts kTexts[2] = {
    {"MAC地址分组设置", "MAC地址分组", 1051, 1061, {1059, 1054, 1053, 1064},
     {"增加MAC分组", "删除MAC分组", "增加MAC地址", "删除MAC地址"}, "请选择MAC分组的父组", "MAC分组的父组不存在!",
     "请选择MAC分组，MAC地址下不能有分组!", "请选择要增加MAC地址的分组", "MAC分组不存在!",
     "[%s]是根节点，不能含有MAC地址,请选择其他分组", "请选择要删除的MAC地址分组", "是否要删除MAC地址分组[%s]?",
     "请在列表中选择要删除的MAC地址!", "MAC地址不存在", "是否要删除MAC地址[%s]?"},
    {"IP地址分组设置", "IP地址分组", 1055, 1062, {1060, 1057, 1058, 1065},
     {"增加IP分组", "删除IP分组", "增加IP地址", "删除IP地址"}, "请选择IP分组的父组", "IP分组的父组不存在!",
     "请选择IP分组，IP地址下不能有分组!", "请选择要增加IP地址的分组", "IP分组不存在!",
     "[%s]是根节点，不能含有IP地址,请选择其他分组", "请选择要删除的IP地址分组", "是否要删除IP地址分组[%s]?",
     "请在列表中选择要删除的IP地址!", "IP地址不存在", "是否要删除IP地址[%s]?"},
};

// The level of a tree item's node in the project's trees: the page's own root item is level 0, a root
// of the project level 1.
int item_level(const wxTreeCtrl* tree, wxTreeItemId item) {
  // Counts the item's ancestors. A group just below the page's root item is at level 1, its child
  // at level 2.
  int level = 0;
  for (item = tree->GetItemParent(item); item.IsOk(); item = tree->GetItemParent(item)) ++level;
  return level;
}

// Whether a new group or address below the item stays within the levels a project file holds; else the
// operator is told why not.
bool below_fits(wxWindow* page, const wxTreeCtrl* tree, const wxTreeItemId& item, const char* what) {
  // An item at level kMaxGroupDepth or deeper cannot take anything below it.
  if (item_level(tree, item) < kMaxGroupDepth) return true;
  char text[512];
  std::snprintf(text, sizeof text, "分组层次过深(最多%d层)，[%s]下不能再增加%s", kMaxGroupDepth,
                std::string(tree->GetItemText(item).utf8_str()).c_str(), what);
  message_box(wxString::FromUTF8(text), MessageCaption::kTitle, wxOK, page);
  return false;
}

}  // namespace

CNetPage::CNetPage(wxWindow* parent, bool read_only) : SheetPage(parent, "设置网络MAC地址及IP地址"), read_only_(read_only) {
  for (int i = 0; i < 2; ++i) {
    const HalfTexts& t = kTexts[i];
    Half& h = halves_[i];
    // The page's own root node stands only for the top of the tree; it never enters the project's
    // lists.
    h.root = std::make_unique<GroupNode>(t.root, kGroupKindGroup);
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, U(t.box));
    wxWindow* sb = box->GetStaticBox();
    h.tree = new wxTreeCtrl(sb, t.tree_id, wxDefaultPosition, wxSize(170, 110),
                            wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_THEME);
    // wxLB_SORT orders the rows by text, so a row number says nothing about the child order. Each
    // row carries its node as client data instead.
    h.list = new wxListBox(sb, t.list_id, wxDefaultPosition, wxSize(150, 110), 0, nullptr, wxLB_SINGLE | wxLB_SORT);
    auto* buttons = new wxGridSizer(2, 2, 4, 4);
    for (int b = 0; b < 4; ++b) {
      h.buttons[b] = new wxButton(sb, t.button_ids[b], U(t.button_texts[b]));
      // In read-only mode the buttons are disabled, and each handler also returns at once.
      h.buttons[b]->Enable(!read_only);
      buttons->Add(h.buttons[b], 0, wxEXPAND);
    }
    h.buttons[0]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { AddGroup(i); });
    h.buttons[1]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { DeleteGroup(i); });
    h.buttons[2]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { AddAddress(i); });
    h.buttons[3]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { DeleteAddress(i); });
    // Each change of the selected group refills that half's address list.
    h.tree->Bind(wxEVT_TREE_SEL_CHANGED, [this, i](wxTreeEvent&) { RefillList(i); });
    box->Add(h.tree, 1, wxEXPAND | wxALL, 4);
    box->Add(h.list, 1, wxEXPAND | wxALL, 4);
    box->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    body()->Add(box, 1, wxEXPAND | (i == 0 ? wxBOTTOM : 0), 6);
  }
}

namespace {
// The root counts stored with the project follow its lists.
void update_root_counts() {
  if (!g_project) return;
  // A list that is null keeps its old count.
  if (g_project->mac_groups) g_project->mac_root_count = g_project->mac_groups->count();
  if (g_project->ip_groups) g_project->ip_root_count = g_project->ip_groups->count();
}
}  // namespace

PtrList* CNetPage::roots(int i) const {
  if (!g_project) return nullptr;
  // Null when no project is loaded or the half's list does not exist; callers must handle that.
  return i == 0 ? g_project->mac_groups : g_project->ip_groups;
}

void CNetPage::FillPage() {
  for (int i = 0; i < 2; ++i) {
    Half& h = halves_[i];
    // DeleteAllItems also frees the NodeData of the old items, so nodes from an earlier project
    // are no longer referenced.
    h.tree->DeleteAllItems();
    const wxTreeItemId root = h.tree->AddRoot(U(kTexts[i].root), -1, -1, new NodeData(h.root.get()));
    AddTreeItems(i, root, roots(i));
    h.tree->Expand(root);
  }
}

void CNetPage::AddTreeItems(int i, const wxTreeItemId& parent, const PtrList* list) {
  if (!list) return;
  wxTreeCtrl* tree = halves_[i].tree;
  for (GroupNode* node : list->items<GroupNode>()) {
    // Only groups become tree items; addresses show up in the list.
    if (node->kind != kGroupKindGroup) continue;
    const wxTreeItemId item = tree->AppendItem(parent, wxString::FromUTF8(node->name), -1, -1, new NodeData(node));
    AddTreeItems(i, item, &node->children);
  }
  tree->Expand(parent);
}

GroupNode* CNetPage::NodeOf(int i, const wxTreeItemId& item) const {
  if (!item.IsOk()) return nullptr;
  auto* data = static_cast<NodeData*>(halves_[i].tree->GetItemData(item));
  return data ? data->node : nullptr;
}

void CNetPage::RefillList(int i) {
  Half& h = halves_[i];
  h.list->Clear();
  GroupNode* node = NodeOf(i, h.tree->GetSelection());
  // The page's root item holds no addresses, so its list stays empty.
  if (!node || node == h.root.get()) return;
  for (GroupNode* child : node->children.items<GroupNode>()) {
    if (child->kind != kGroupKindAddress) continue;
    const std::string text = i == 0 ? std::string(child->name) : ip_row_text(child);
    h.list->Append(wxString::FromUTF8(text.c_str()), child);
  }
}

void CNetPage::AddGroup(int i) {
  if (read_only_) return;
  const HalfTexts& t = kTexts[i];
  Half& h = halves_[i];
  const wxTreeItemId item = h.tree->GetSelection();
  if (!item.IsOk()) {
    message_box(U(t.choose_parent), MessageCaption::kTitle, wxOK, this);
    return;
  }
  GroupNode* node = NodeOf(i, item);
  if (!node) {
    message_box(U(t.parent_missing), MessageCaption::kTitle, wxOK, this);
    return;
  }
  if (node->kind == kGroupKindAddress) {
    message_box(U(t.under_address), MessageCaption::kTitle, wxOK, this);
    return;
  }
  // Checked before the dialog opens, so the operator does not type a name that would then be
  // refused.
  if (!below_fits(this, h.tree, item, i == 0 ? "MAC分组" : "IP分组")) return;
  // The root is known by its node, not by its text: a group named like the root is an ordinary group.
  PtrList* target = node == h.root.get() ? roots(i) : &node->children;
  // Null only at the root item when the project has no list for this half.
  if (!target) return;
  std::string name;
  if (i == 0) {
    // The name dialog checks uniqueness only among the target list's direct entries.
    CMacInputNameDlg dialog(this, target);
    if (dialog.ShowModal() != wxID_OK) return;
    name = dialog.name();
  } else {
    CIPInputNameDlg dialog(this, target);
    if (dialog.ShowModal() != wxID_OK) return;
    name = dialog.name();
  }
  GroupNode* group = append_group(target, name);
  // Root counts change only when the target was a root list; the address list stays as it is
  // because groups do not appear there.
  update_root_counts();
  h.tree->AppendItem(item, wxString::FromUTF8(group->name), -1, -1, new NodeData(group));
  h.tree->Expand(item);
}

// Shared by adding an address and deleting a group: it returns the selected group node, or null
// after telling the operator why there is none (no selection, no node, or the page's root).
GroupNode* CNetPage::SelectedBelowRoot(int i, const char* none_selected, const wxString& on_root,
                                       wxTreeItemId* item) {
  const HalfTexts& t = kTexts[i];
  Half& h = halves_[i];
  *item = h.tree->GetSelection();
  if (!item->IsOk()) {
    message_box(U(none_selected), MessageCaption::kTitle, wxOK, this);
    return nullptr;
  }
  GroupNode* node = NodeOf(i, *item);
  if (!node) {
    message_box(U(t.group_missing), MessageCaption::kTitle, wxOK, this);
    return nullptr;
  }
  if (node == h.root.get()) {
    message_box(on_root, MessageCaption::kTitle, wxOK, this);
    return nullptr;
  }
  return node;
}

void CNetPage::AddAddress(int i) {
  if (read_only_) return;
  const HalfTexts& t = kTexts[i];
  wxTreeItemId item;
  // The root message is built with the root node's name filled in.
  GroupNode* node = SelectedBelowRoot(i, t.choose_group_for_address, F(t.root_no_address, halves_[i].root->name), &item);
  if (!node) return;
  if (!below_fits(this, halves_[i].tree, item, i == 0 ? "MAC地址" : "IP地址")) return;
  if (i == 0) {
    // The MAC dialog searches the whole MAC tree for duplicates; the IP dialog is asked to do the
    // same for the IP tree.
    CInputMACDlg dialog(this, roots(0));
    if (dialog.ShowModal() != wxID_OK) return;
    append_address(node, dialog.mac_text(), kNoPrefix);
  } else {
    CInputIPDlg dialog(this, roots(1), true);
    if (dialog.ShowModal() != wxID_OK) return;
    append_address(node, dialog.address(), dialog.prefix_index());
  }
  // Refilled so the new row appears at its sorted place.
  RefillList(i);
}

void CNetPage::DeleteGroup(int i) {
  if (read_only_) return;
  const HalfTexts& t = kTexts[i];
  Half& h = halves_[i];
  wxTreeItemId item;
  GroupNode* node = SelectedBelowRoot(i, t.choose_group_to_delete, F("[%s]是根节点，不能删除", h.root->name), &item);
  if (!node) return;
  if (message_box(F(t.ask_delete_group, node->name), MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this) !=
      wxID_YES)
    return;
  // The tree item goes first, freeing its NodeData and that of the items below it. Then the node
  // is unlinked from the project and freed.
  h.tree->Delete(item);
  remove_group_node(roots(i), node);
  update_root_counts();
  RefillList(i);
}

void CNetPage::DeleteAddress(int i) {
  if (read_only_) return;
  const HalfTexts& t = kTexts[i];
  Half& h = halves_[i];
  // The row index refers to the sorted list; the client data, not the index, identifies the node.
  const int row = h.list->GetSelection();
  if (row == wxNOT_FOUND) {
    message_box(U(t.choose_address_to_delete), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return;
  }
  auto* node = static_cast<GroupNode*>(h.list->GetClientData(row));
  if (!node) {
    message_box(U(t.address_missing), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return;
  }
  if (message_box(F(t.ask_delete_address, node->name), MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this) !=
      wxID_YES)
    return;
  // The address node is found by searching the whole tree depth first, since it sits in its
  // group's children list.
  remove_group_node(roots(i), node);
  RefillList(i);
}
