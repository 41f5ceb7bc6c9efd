/*
 * Implements the edits and checks on the MAC and IP group trees: lists of GroupNode whose groups
 * hold children lists of groups and addresses. Name lookups compare ASCII letters without regard
 * to case, either among one list's direct entries or through every depth of the trees. A typed
 * group name is cleaned first and then checked against its future siblings. New groups and
 * addresses are appended at the tail, and removal searches the trees depth first.
 */
#include "ui/dialogs/group_rules.h"

#include <cstdio>

#include "engine/base/text_codec.h"

namespace {

// Only ASCII letters change; bytes of multi-byte UTF-8 characters pass through as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Depth first: each entry of a list is compared before its own children are searched.
bool remove_from(PtrList* list, GroupNode* node) {
  if (!list) return false;
  for (PtrListNode* it = list->head(); it; it = it->next) {
    auto* current = static_cast<GroupNode*>(it->data);
    if (current == node) {
      // The search returns right after Remove, because it no longer uses the removed list link.
      list->Remove(it);
      delete node;
      return true;
    }
    if (remove_from(&current->children, node)) return true;
  }
  return false;
}

}  // namespace

bool names_equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // True only when both strings end together, so "lan" and "LANs" differ while "Lan" and "LAN"
  // match.
  return *a == *b;
}

bool name_in_list(const PtrList* list, const char* name) {
  if (!list) return false;
  for (GroupNode* node : list->items<GroupNode>())
    if (names_equal(node->name, name)) return true;
  return false;
}

bool name_in_tree(const PtrList* roots, const char* name) {
  if (!roots) return false;
  for (GroupNode* node : roots->items<GroupNode>()) {
    if (names_equal(node->name, name)) return true;
    if (name_in_tree(&node->children, name)) return true;
  }
  return false;
}

std::string clean_group_name(const std::string& typed) {
  std::string text = remove_control_chars(typed);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  // Example: "  office\t" becomes "office".
  text = text.substr(begin, end - begin);
  // The project file holds a name of up to 127 bytes in GBK (a Chinese character takes two).
  text = std::string(gbk_fitting_cut(text, kGroupNameFileSize - 1));
  while (!text.empty() && is_blank(text.back())) text.pop_back();
  return text;
}

NameCheck check_group_name(const std::string& cleaned, const PtrList* siblings) {
  // An empty name is refused before any lookup.
  if (cleaned.empty()) return NameCheck::kEmpty;
  if (name_in_list(siblings, cleaned.c_str())) return NameCheck::kExists;
  return NameCheck::kOk;
}

GroupNode* append_group(PtrList* list, const std::string& name) {
  auto* node = new GroupNode(name.c_str(), kGroupKindGroup);
  node->prefix_index = kNoPrefix;
  list->AddTail(node);
  return node;
}

GroupNode* append_address(GroupNode* group, const std::string& text, uint8_t prefix_index) {
  auto* node = new GroupNode(text.c_str(), kGroupKindAddress);
  node->prefix_index = prefix_index;
  group->children.AddTail(node);
  return node;
}

bool remove_group_node(PtrList* roots, GroupNode* node) { return node && remove_from(roots, node); }

std::string ip_row_text(const GroupNode* node) {
  // For IP nodes whose index is out of the 32 prefix rows, such as the no-prefix mark, only the
  // address is shown.
  if (node->prefix_index >= 32) return node->name;
  char text[160];
  std::snprintf(text, sizeof text, "%s /%d", node->name, node->prefix_index + 1);
  return text;
}

bool mac_text_from_digits(const std::string& digits, std::string* text) {
  if (digits.size() != 12) return false;
  std::string out;
  for (std::size_t i = 0; i < 12; ++i) {
    const char c = digits[i];
    const char l = lower(c);
    if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
    // A colon goes before digits 2, 4, 6, 8 and 10, so "a1B2c3d4e5f6" becomes "a1:B2:c3:d4:e5:f6".
    if (i && i % 2 == 0) out += ':';
    out += c;  // as typed: the analysis compares MAC addresses without regard to case
  }
  *text = out;
  return true;
}
