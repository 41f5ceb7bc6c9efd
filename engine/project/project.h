// The project record (one current instance, g_project), its capture conditions and group trees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/ptr_list.h"

// Sizes of the GBK text fields of a project file (each with its terminating NUL).
constexpr std::size_t kGroupNameFileSize = 128;
constexpr std::size_t kFilterTextFileSize = 256;
constexpr std::size_t kDeviceFileSize = 256;
constexpr std::size_t kProjectTextFileSize = 1024;

// The memory size of a UTF-8 text that holds whatever a GBK field of the file can hold: a GBK character
// takes at most three bytes in UTF-8, and so does even a single byte (0x80 is the euro sign).
constexpr std::size_t utf8_field_size(std::size_t file_field_size) { return (file_field_size - 1) * 3 + 1; }

struct FilterRecord {
  char label[utf8_field_size(kFilterTextFileSize)];
  uint8_t kind;  // 0 address, 1 port, 2 protocol, 3 packet size
  char expression[utf8_field_size(kFilterTextFileSize)];
};

constexpr uint8_t kFilterAddress = 0;
constexpr uint8_t kFilterPort = 1;
constexpr uint8_t kFilterProtocol = 2;
constexpr uint8_t kFilterSize = 3;

constexpr uint8_t kGroupKindAddress = 0;
constexpr uint8_t kGroupKindGroup = 1;
constexpr uint8_t kNoPrefix = 255;

struct GroupNode {
  // The name is cut on a character boundary to what the file's field holds in GBK.
  GroupNode(const char* name, uint8_t kind);
  ~GroupNode();  // frees the whole subtree
  GroupNode(const GroupNode&) = delete;
  GroupNode& operator=(const GroupNode&) = delete;

  char name[utf8_field_size(kGroupNameFileSize)];
  uint8_t kind;          // 1 group, 0 address
  uint8_t prefix_index;  // 0..31 (prefix length index + 1), 255 none
  PtrList children;      // GroupNode*, display order
};

// Analysis methods (index of analysis_method).
constexpr int kMethodRealtimeSave = 0;
constexpr int kMethodRealtimeNoSave = 1;
constexpr int kMethodFastDomainIpSave = 2;
constexpr int kMethodFastDomainIpNoSave = 3;
constexpr int kMethodFastIpOnly = 4;
constexpr int kMethodCount = 5;

inline bool is_high_speed_method(int method) { return method > 1; }

struct AnalysisMethodInfo {
  const char* label;
  int32_t save_packets;
  int32_t reserved_switch;
  int snaplen;
  bool dns_query_check;
};
// The five methods in order, with their labels and the values the project page sets from them.
extern const AnalysisMethodInfo kAnalysisMethods[kMethodCount];

struct ProjectInfo {
  ProjectInfo() = default;
  ~ProjectInfo();  // frees the filter records and group trees
  ProjectInfo(const ProjectInfo&) = delete;
  ProjectInfo& operator=(const ProjectInfo&) = delete;

  char name[utf8_field_size(kProjectTextFileSize)] = {};
  char number[utf8_field_size(kProjectTextFileSize)] = {};
  int32_t duration = 0;
  int32_t reserved_word = 0;
  char device[utf8_field_size(kDeviceFileSize)] = {};
  uint8_t promiscuous = 0;
  uint8_t unconfigured = 0;
  int32_t ip_node_limit = 0;
  uint8_t realtime_analysis = 0;
  uint8_t use_aliases = 0;
  int32_t ip_limit_choice = 0;
  int32_t duration_choice = 0;
  int32_t start_time = 0;
  int32_t filter_count = 0;
  int32_t mac_root_count = 0;
  int32_t ip_root_count = 0;
  int32_t analysis_method = 0;
  int32_t save_packets = 0;
  int32_t reserved_switch = 0;
  int32_t check_blacklists = 0;
  int32_t save_device_as_default = 0;
  char reserved_text[utf8_field_size(kProjectTextFileSize)] = {};
  PtrList* filters = nullptr;     // FilterRecord*
  PtrList* mac_groups = nullptr;  // GroupNode* roots
  PtrList* ip_groups = nullptr;   // GroupNode* roots
};

// The current project. Created, replaced and edited on the GUI thread only while no capture or replay runs.
extern ProjectInfo* g_project;

// Allocates a zeroed record with three empty lists and fills it with set_project_defaults.
ProjectInfo* create_project();
// Fills a zeroed record with its creation values (system.cfg [INIT], default group trees).
void set_project_defaults(ProjectInfo* project);

// Builds the default MAC and IP group trees of a new project into the two lists.
// (Filled from the machine's own addresses and gateways.)
void build_default_groups(PtrList* mac_groups, PtrList* ip_groups);

// A project number names a folder and files: refuses the empty text, "." and "..", and texts holding
// '/', '\\' or control characters.
bool is_valid_project_number(const char* number);
