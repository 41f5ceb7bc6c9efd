/*
 * Turns the values of the project and adapter property pages into stored project fields and
 * settings, and builds the adapter page's information rows. Stored list indexes pass through
 * clamp_choice in both directions, so every lookup in the fixed tables stays in range.
 * apply_project_page derives the method switches, the duration and the IP node limit from those
 * tables. The adapter side finds a device in the adapter table, reads its IPv4 addresses with
 * getifaddrs and its default gateways from /proc/net/route, and writes the default device to
 * system.cfg when asked.
 */
#include "ui/dialogs/sheet_rules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/config/engine_paths.h"
#include "engine/base/text_codec.h"

// Indexed by duration_choice; the chosen entry's seconds become project->duration, so entry 0
// stores 0.
const CapturePlan kCapturePlans[kCapturePlanCount] = {
    {"手工停止", 0},     {"1分钟", 60},      {"3分钟", 180},     {"5分钟", 300},
    {"10分钟", 600},     {"20分钟", 1200},   {"30分钟", 1800},   {"1小时", 3600},
    {"2小时", 7200},     {"5小时", 18000},   {"10小时", 36000},  {"24小时", 86400},
};

// Indexed by ip_limit_choice; the chosen entry's limit becomes project->ip_node_limit.
const IpLimitChoice kIpLimits[kIpLimitCount] = {
    {"10,000", 10000}, {"20,000", 20000}, {"50,000", 50000}, {"100,000", 100000}, {"200,000", 200000},
};

namespace {

// A count of characters, not bytes; copy_text keeps the stored bytes within the field's own size.
constexpr std::size_t kNameCharacters = 255;

// The first `characters` UTF-8 characters of the text.
std::string first_characters(const std::string& text, std::size_t characters) {
  // i counts bytes and n counts characters. Each step passes one lead byte and then every
  // continuation byte (10xxxxxx), so a cut never splits a sequence. For example, "aé" with 1
  // character gives "a", and with 2 characters gives all three bytes.
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < characters) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

template <std::size_t N>
void copy_text(char (&field)[N], const std::string& text) {
  // N is taken from the array's type, so the size passed on always matches the field.
  copy_utf8_field(field, N, text);
}

bool ascii_iequal(const char* a, const char* b) {
  // Only ASCII letters are folded; other bytes must match exactly, and the texts are equal only
  // when both end together.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

std::string dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  // A null address or one of another family, such as a missing netmask, prints as 0.0.0.0.
  if (!address || address->sa_family != AF_INET) return "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

int clamp_choice(int32_t value, int count) {
  // For example, -3 with count 5 gives 0 and 7 with count 5 gives 4.
  if (value < 0) return 0;
  if (value >= count) return count - 1;
  return value;
}

ProjectPageValues project_page_values(const ProjectInfo& project) {
  ProjectPageValues v;
  v.name = project.name;
  v.number = project.number;
  v.analysis_method = clamp_choice(project.analysis_method, kMethodCount);
  v.ip_limit_choice = clamp_choice(project.ip_limit_choice, kIpLimitCount);
  v.duration_choice = clamp_choice(project.duration_choice, kCapturePlanCount);
  v.realtime_analysis = project.realtime_analysis != 0;
  v.check_blacklists = project.check_blacklists != 0;
  v.use_aliases = project.use_aliases != 0;
  return v;
}

void apply_project_page(const ProjectPageValues& values, ProjectInfo* project, const ProjectApplyHooks& hooks) {
  // Control characters are removed before the cut, so they do not count toward the 255 characters.
  std::string name = first_characters(remove_control_chars(values.name), kNameCharacters);
  if (name.empty()) name = "未命名";
  copy_text(project->name, name);
  copy_text(project->number, values.number);

  project->realtime_analysis = values.realtime_analysis ? 1 : 0;
  project->use_aliases = values.use_aliases ? 1 : 0;
  project->check_blacklists = values.check_blacklists ? 1 : 0;

  // The indexes are clamped again because the values come from the page's controls, not only from
  // project_page_values.
  project->ip_limit_choice = clamp_choice(values.ip_limit_choice, kIpLimitCount);
  project->duration_choice = clamp_choice(values.duration_choice, kCapturePlanCount);
  project->analysis_method = clamp_choice(values.analysis_method, kMethodCount);

  // The lookup uses the index clamped just above.
  const AnalysisMethodInfo& method = kAnalysisMethods[project->analysis_method];
  project->save_packets = method.save_packets;
  // The forced switch is set before the loader test below, so a high-speed method triggers
  // load_blacklists whenever that hook is set.
  if (is_high_speed_method(project->analysis_method)) project->check_blacklists = 1;
  // Each hook is optional; an empty function is skipped.
  if (project->check_blacklists && hooks.load_blacklists) hooks.load_blacklists();
  project->reserved_switch = method.reserved_switch;

  // For example, duration_choice 7 stores 3600 seconds and ip_limit_choice 2 stores a limit of
  // 50000.
  project->duration = kCapturePlans[project->duration_choice].seconds;
  project->ip_node_limit = kIpLimits[project->ip_limit_choice].limit;

  if (project->use_aliases && hooks.load_alias_tables) hooks.load_alias_tables();
}

int find_adapter_index(const AdapterTable& table, const char* device) {
  // The count is brought into 0..kMaxAdapters, so a damaged count never reads past records.
  const int count = table.count < 0 ? 0 : (table.count > kMaxAdapters ? kMaxAdapters : table.count);
  if (count == 0) return -1;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(table.records[i].device_name, device) == 0) return i;
  // The case-blind pass runs only after the exact pass fails, so an exact match wins even over an
  // earlier entry that differs only in case.
  for (int i = 0; i < count; ++i)
    if (ascii_iequal(table.records[i].device_name, device)) return i;
  // A device that is not found selects entry 0 rather than returning -1.
  return 0;
}

std::vector<std::string> default_gateways_from_route_table(const std::string& route_table, const char* device) {
  std::vector<std::string> gateways;
  std::istringstream in(route_table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than eight fields are skipped. The order is interface, destination,
    // gateway, flags, refcnt, use, metric, mask.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (iface != device) continue;
    unsigned long dst = std::strtoul(destination.c_str(), nullptr, 16);
    unsigned long gw = std::strtoul(gateway.c_str(), nullptr, 16);
    unsigned long msk = std::strtoul(mask.c_str(), nullptr, 16);
    unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    constexpr unsigned long kUp = 0x1, kGateway = 0x2;
    // Only default routes count: a zero destination and mask, with both the up and gateway flags.
    // Flags "0003" pass; "0001" is skipped.
    if (dst != 0 || msk != 0 || !(fl & kUp) || !(fl & kGateway)) continue;
    // The kernel prints the address as the hexadecimal of its in-memory (network order) value.
    in_addr address{};
    // The value is used as s_addr unchanged. On a little-endian host, "0101A8C0" prints as
    // 192.168.1.1.
    address.s_addr = static_cast<in_addr_t>(gw);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text)) gateways.push_back(text);
  }
  return gateways;
}

InterfaceAddresses query_interface_addresses(const char* device) {
  InterfaceAddresses result;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, found stays false and the result is empty.
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || std::strcmp(a->ifa_name, device) != 0) continue;
    // Any entry with this name sets found, so an interface without an IPv4 address still counts as
    // found. Each IPv4 entry adds one address and mask pair.
    result.found = true;
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
      result.addresses.emplace_back(dotted(a->ifa_addr), dotted(a->ifa_netmask));
  }
  ::freeifaddrs(list);
  if (result.found) {
    // A route file that cannot be read gives empty text and so no gateways.
    std::ifstream route("/proc/net/route");
    std::stringstream text;
    text << route.rdbuf();
    result.gateways = default_gateways_from_route_table(text.str(), device);
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> adapter_rows(const AdapterRecord& r,
                                                              const InterfaceAddresses& system) {
  std::vector<std::pair<std::string, std::string>> rows;
  // The description, address and gateway rows appear only for a found interface; the nine detail
  // rows always follow.
  if (system.found) {
    rows.emplace_back("描述信息", r.description);
    for (const auto& [address, mask] : system.addresses) {
      rows.emplace_back("IP地址", address);
      rows.emplace_back("子网掩码", mask);
    }
    for (const auto& gateway : system.gateways) rows.emplace_back("网关地址", gateway);
  }
  rows.emplace_back("连接速度", r.speed_text);
  rows.emplace_back("连接状态", r.state_text);
  rows.emplace_back("网卡中固化的MAC地址", r.permanent_mac);
  rows.emplace_back("当前使用的MAC地址", r.current_mac);
  rows.emplace_back("传输缓存大小", r.tx_buffer_space);
  rows.emplace_back("接收缓存大小", r.rx_buffer_space);
  rows.emplace_back("发送块大小", r.tx_block_size);
  rows.emplace_back("接收块大小", r.rx_block_size);
  rows.emplace_back("最大包大小", r.max_total_size);
  return rows;
}

bool apply_adapter_page(int selection, bool promiscuous, bool save_as_default, const AdapterTable& table,
                        ProjectInfo* project, std::filesystem::path* written) {
  // A selection outside the table leaves the project untouched and reports success.
  if (selection < 0 || selection >= table.count || selection >= kMaxAdapters) return true;
  const AdapterRecord& record = table.records[selection];
  project->promiscuous = promiscuous ? 1 : 0;
  copy_text(project->device, record.device_name);
  project->save_device_as_default = save_as_default ? 1 : 0;
  // Without "save as default" only the project changes.
  if (!project->save_device_as_default) return true;
  // The shipped system.cfg when this operator may write it, else the operator's own copy.
  bool ok = settings_write_string("system.cfg", "INIT", "DefaultDevice", project->device, written);
  // The second key is written even when the first write failed, because ok sits on the right of
  // &&; the result is false if either write failed.
  ok = settings_write_string("system.cfg", "INIT", "DefaultPromiscuous", project->promiscuous ? "1" : "0", written) &&
       ok;
  return ok;
}
