// What accepting the project page and the adapter page stores, and the adapter page's rows. No window
// code: tested without a display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/capture/adapter_table.h"
#include "engine/project/project.h"

struct CapturePlan {
  const char* label;
  int32_t seconds;
};
constexpr int kCapturePlanCount = 12;
extern const CapturePlan kCapturePlans[kCapturePlanCount];

struct IpLimitChoice {
  const char* label;
  int32_t limit;
};
constexpr int kIpLimitCount = 5;
extern const IpLimitChoice kIpLimits[kIpLimitCount];

// A stored list index brought into 0..count-1 (a damaged project file may hold anything).
int clamp_choice(int32_t value, int count);

// The state of the project page's controls.
struct ProjectPageValues {
  std::string name;    // as typed
  std::string number;  // the ten characters of the number field
  int analysis_method = 0;
  int ip_limit_choice = 0;
  int duration_choice = 0;
  bool realtime_analysis = false;
  bool check_blacklists = false;
  bool use_aliases = false;
};

// What the page shows for the project (indexes clamped).
ProjectPageValues project_page_values(const ProjectInfo& project);

// The loaders that accepting the project page may call.
struct ProjectApplyHooks {
  std::function<void()> load_blacklists;
  std::function<void()> load_alias_tables;
};

// Stores the page into the project: name (control characters removed, at most 255 characters, "未命名"
// when empty), number, switches, choices, the method's switches, the forced blacklist switch of the
// high-speed methods, the plan's seconds and the IP limit; reloads the blacklists when their switch is on
// and the alias tables when theirs is.
void apply_project_page(const ProjectPageValues& values, ProjectInfo* project, const ProjectApplyHooks& hooks);

// The entry of the adapter table that the page selects for a device name: the exact name first, else the
// name without regard to ASCII case, else entry 0; -1 when the table is empty.
int find_adapter_index(const AdapterTable& table, const char* device);

// The operating system's addresses of one interface.
struct InterfaceAddresses {
  bool found = false;                                        // the interface exists
  std::vector<std::pair<std::string, std::string>> addresses;  // IPv4 address, mask
  std::vector<std::string> gateways;                           // default gateways through it
};
// getifaddrs (exact interface name) and the kernel's IPv4 routing table (/proc/net/route).
InterfaceAddresses query_interface_addresses(const char* device);
// The default gateways of one interface from the text of /proc/net/route, in table order.
std::vector<std::string> default_gateways_from_route_table(const std::string& route_table, const char* device);

// The rows of the adapter grid: description, address and mask pairs, gateways (only when the interface
// was found), then the nine detail rows of the adapter table's entry.
std::vector<std::pair<std::string, std::string>> adapter_rows(const AdapterRecord& record,
                                                              const InterfaceAddresses& system);

// Stores the adapter page: device name and switches of the chosen entry; with "save as default" the two
// [INIT] keys of system.cfg, written as every setting the operator changes is (settings_write_string: the
// shipped file when writable, else the operator's own copy). Nothing when the selection is out of the
// table. False when no system.cfg could be written (the project was changed all the same); *written names
// the file written or tried.
bool apply_adapter_page(int selection, bool promiscuous, bool save_as_default, const AdapterTable& table,
                        ProjectInfo* project, std::filesystem::path* written = nullptr);
