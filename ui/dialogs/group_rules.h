// Operations on the project's MAC and IP group trees that the network page and its dialogs perform, and
// the checks of their inputs. No window code: tested without a display.
#pragma once

#include <cstdint>
#include <string>

#include "engine/project/project.h"

// ASCII letters compared without regard to case.
bool names_equal(const char* a, const char* b);
// Whether a direct entry of the list (groups and addresses) has the name.
bool name_in_list(const PtrList* list, const char* name);
// Whether any node of the trees, at any depth, has the name.
bool name_in_tree(const PtrList* roots, const char* name);

// A group name as typed, made fit for its node: control characters removed, blanks trimmed at both ends,
// cut on a character boundary to what the project file holds (127 bytes in GBK: 63 Chinese characters).
std::string clean_group_name(const std::string& typed);

enum class NameCheck { kOk, kEmpty, kExists };
// The checks of the group-name dialogs: empty after cleaning, or already among the direct entries.
NameCheck check_group_name(const std::string& cleaned, const PtrList* siblings);

// Appends a new group (kind 1, no prefix) to the list.
GroupNode* append_group(PtrList* list, const std::string& name);
// Appends a new address (kind 0) with its prefix index to the group's children.
GroupNode* append_address(GroupNode* group, const std::string& text, uint8_t prefix_index);

// Searches the trees depth first for that very node, unlinks it from the list that holds it and frees it
// with everything below it. False when it is not in the trees.
bool remove_group_node(PtrList* roots, GroupNode* node);

// The row of an IP address: "10.0.0.1 /24", or the text alone when the index is 32 or more.
std::string ip_row_text(const GroupNode* node);

// MAC text from the twelve hexadecimal digits of the input positions: six pairs joined by ':', each digit
// as typed (the analysis compares MAC addresses without regard to case, so the group matches the traffic
// either way). False unless there are exactly 12 hexadecimal digits.
bool mac_text_from_digits(const std::string& digits, std::string* text);
