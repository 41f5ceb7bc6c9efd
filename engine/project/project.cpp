/*
 * Holds the current project pointer and the table of analysis methods, and builds new project
 * records. create_project allocates a record and its three lists, then calls set_project_defaults.
 * That function reads each setting from system.cfg [INIT], falling back to built-in values, and
 * then adds the default group trees. GroupNode frees its subtree in its destructor, and
 * ProjectInfo frees its filter records and its two lists of group roots in its own.
 */
#include "engine/project/project.h"

#include <cstring>
#include <string>

#include "engine/base/text_codec.h"
#include "engine/config/engine_paths.h"

ProjectInfo* g_project = nullptr;

// Each row gives label, save_packets, reserved_switch, snaplen and dns_query_check, in the order
// of the kMethod constants; only the last row lowers the snapshot length to 96 bytes.
const AnalysisMethodInfo kAnalysisMethods[kMethodCount] = {
    {"实时分析,保存数据包", 1, 0, 65535, false},
    {"实时分析,不保存数据包", 0, 0, 65535, false},
    {"[高速] 域名、IP过滤(保存数据包)", 1, 1, 65535, true},
    {"[高速] 域名、IP过滤(不保存数据包)", 1, 0, 65535, true},
    {"[高速] IP过滤(不保存数据包)", 0, 0, 96, false},
};

namespace {

constexpr const char* kDefaultName = "未命名";
constexpr const char* kDefaultNumber = "0000000000";
constexpr std::size_t kIniValueSize = 256;

// Copies at most N - 1 bytes of the text and always writes the terminating NUL.
template <std::size_t N>
void copy_field(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Deletes each root, whose destructor frees its subtree, and then the list itself; a null list is
// ignored.
void free_group_list(PtrList* list) {
  if (!list) return;
  for (GroupNode* node : list->items<GroupNode>()) delete node;
  delete list;
}

// Decimal value of the text's leading sign and digits; 0 when there are none.
long decimal_value(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits stop being added once v reaches 1000000000, so a long run of digits cannot overflow;
    // e.g. "12345678901" gives 1234567890.
    if (v < 1000000000L) v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

GroupNode::GroupNode(const char* node_name, uint8_t node_kind) : kind(node_kind), prefix_index(kNoPrefix) {
  // A null name is taken as empty; the name is cut to what the GBK file field can hold before it
  // is stored.
  copy_utf8_field(name, sizeof name, gbk_fitting_cut(node_name ? node_name : "", kGroupNameFileSize - 1));
}

GroupNode::~GroupNode() {
  for (GroupNode* child : children.items<GroupNode>()) delete child;
}

ProjectInfo::~ProjectInfo() {
  if (filters) {
    for (FilterRecord* f : filters->items<FilterRecord>()) delete f;
    delete filters;
  }
  free_group_list(mac_groups);
  free_group_list(ip_groups);
}

bool is_valid_project_number(const char* number) {
  if (!number || !*number) return false;
  // The number names a folder, so the two directory entries that mean "here" and "parent" are
  // refused.
  if (std::strcmp(number, ".") == 0 || std::strcmp(number, "..") == 0) return false;
  for (const char* p = number; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Refuses the path separators, bytes below 0x20 and DEL; bytes at or above 0x80 are allowed.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

ProjectInfo* create_project() {
  auto* project = new ProjectInfo;
  project->filters = new PtrList;
  project->mac_groups = new PtrList;
  project->ip_groups = new PtrList;
  set_project_defaults(project);
  return project;
}

void set_project_defaults(ProjectInfo* project) {
  if (!project) return;
  // The operator's own defaults (saved from the adapter page) come before the shipped system.cfg.
  const auto read = [](const char* key, const char* fallback) {
    return settings_read_string("system.cfg", "INIT", key, fallback, kIniValueSize);
  };
  copy_field(project->name, read("DefaultName", kDefaultName));
  std::string number = read("DefaultProjectID", kDefaultNumber);
  // The number names the capture folder: a configured default that cannot be one is not taken.
  if (!is_valid_project_number(number.c_str())) number = kDefaultNumber;
  copy_field(project->number, number);
  copy_field(project->device, read("DefaultDevice", ""));
  const std::string promiscuous = read("DefaultPromiscuous", "1");
  // Any nonzero leading number turns promiscuous mode on; "0", or a text with no digits such as
  // "yes", turns it off.
  project->promiscuous = decimal_value(promiscuous) != 0 ? 1 : 0;
  project->unconfigured = 1;
  project->duration = 0;
  project->reserved_word = 0;
  project->ip_node_limit = 99999999;

  // A list is created only when it is missing, so the lists made by create_project are kept and
  // the default trees are added to them.
  if (!project->filters) project->filters = new PtrList;
  if (!project->mac_groups) project->mac_groups = new PtrList;
  if (!project->ip_groups) project->ip_groups = new PtrList;
  build_default_groups(project->mac_groups, project->ip_groups);

  project->save_packets = 1;
  project->reserved_switch = 1;
  project->check_blacklists = 1;
  project->save_device_as_default = 1;
  project->realtime_analysis = 1;
  project->use_aliases = 0;
  project->ip_limit_choice = 0;
  project->duration_choice = 0;
  project->start_time = 0;
  project->analysis_method = 0;
  std::memset(project->reserved_text, 0, sizeof project->reserved_text);
}
