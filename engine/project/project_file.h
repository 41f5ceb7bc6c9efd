// Project files (.kvx): the 3404-byte project record, the 513-byte capture conditions and the 136-byte
// group-node records in preorder, little-endian, each field at its fixed offset in the file's layout, texts
// in GBK, padding and pointer slots zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/project/project.h"

constexpr size_t kProjectRecordSize = 3404;
constexpr size_t kFilterRecordSize = 513;
constexpr size_t kGroupNodeRecordSize = 136;
// The deepest group tree a project file holds: a root is level 1. The reader refuses deeper trees, so
// the writer and the network page refuse them too (a project that is saved opens again).
constexpr int kMaxGroupDepth = 64;
// Files larger than this are not read.
constexpr size_t kMaxProjectFileSize = 64u << 20;
// The error-text buffers handed to save_project_file and load_project_file hold at least this many bytes.
constexpr size_t kProjectFileErrorSize = 8192;

// Whether every node of the project's group trees lies within kMaxGroupDepth levels; else false with
// "分组层次过深(最多64层): [name]" in *failure. Walks without recursion.
bool group_trees_fit(const ProjectInfo& project, std::string* failure);

// Saves the project: the three counts of the record are set to the lengths of its lists; the file is
// written beside the target and renamed over it only after every write succeeded (a character device is
// written in place). A symbolic link is followed only when it belongs to the operator or to root (as
// platform::write_file_atomically); another target that is no regular file (a FIFO, a folder) is not
// written. A group tree deeper than kMaxGroupDepth is not written. Returns 0, or -1 with
// "建立文件[%s]失败!{%d,%s}" in error_text (when given) and the old file left as it was.
int save_project_file(ProjectInfo* project, const char* file_name, char* error_text);

// Reads a project file into a fresh record and, only when the whole file is valid, replaces the
// contents of *project with it (its old lists are freed). start_time is 0 afterwards. Returns 0, or -1
// with "读取文件[%s]失败!{%d,%s}" in error_text (when given) and *project unchanged.
int load_project_file(ProjectInfo* project, const char* file_name, char* error_text);

// The file's bytes for a project (without touching the project). False when a text cannot be held in GBK;
// *failure then names it.
bool encode_project_file(const ProjectInfo& project, std::string* bytes, std::string* failure);
// Reads the bytes of a project file into a record that has no lists yet (it receives three new ones).
// False with the reason in *failure when the bytes are not a valid project file.
bool decode_project_file(std::string_view bytes, ProjectInfo* fresh, std::string* failure);

// Appends one node record, then each child's subtree in list order. False (nothing appended) when a name
// cannot be held in GBK.
bool write_group_tree(const GroupNode* node, std::string* out);
// Reads one node record at *offset into the node and then its children, each into a new node appended to
// its children; *offset advances. False with the reason in *failure on any invalid or missing byte.
bool read_group_tree(GroupNode* node, std::string_view bytes, size_t* offset, int depth, std::string* failure);
