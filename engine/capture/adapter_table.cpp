/*
 * Builds the global adapter table from libpcap's device list, keeping only devices whose frames
 * arrive as Ethernet and appending one zeroed record per device, up to kMaxAdapters. Each record
 * is filled by querying the device through interface ioctls and ethtool on a short-lived datagram
 * socket, then turning the results into display texts, with kUnknown wherever a query failed. MAC
 * texts carry the maker's name from an installed look-up or, once the dissection engine is ready,
 * from its manufacturer table. refresh_adapter_mac_texts later rewrites them from the raw
 * addresses kept in each record. Only the look-up function is guarded by a mutex; the table itself
 * takes no lock.
 */
#include "engine/capture/adapter_table.h"
#include "engine/capture/dissection.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <epan/addr_resolv.h>


AdapterTable g_adapter_table;

namespace {

// The text for any value that could not be queried, including the whole speed text when the link
// speed is missing.
constexpr const char* kUnknown = "未知";

// Guards g_manufacturer_lookup only.
std::mutex g_lookup_mutex;
ManufacturerLookup g_manufacturer_lookup;
// Set by the first enumerate_adapters call; later calls append without clearing.
bool g_table_cleared = false;

// Copies at most size - 1 bytes and always terminates, so size must be at least 1; the cut counts
// bytes, not characters.
void copy_text(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string number_or_unknown(const std::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : std::string(kUnknown);
}

// The look-up is copied under the lock and called outside it, so a slow look-up never holds the
// mutex and a concurrent set_manufacturer_lookup cannot replace it mid-call. An empty result means
// no maker suffix.
std::string maker_of(const uint8_t address[6]) {
  ManufacturerLookup lookup;
  {
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    lookup = g_manufacturer_lookup;
  }
  if (lookup) return lookup(address);
  if (wait_for_dissection_engine(0)) {
    const char* name = get_manuf_name_if_known(address);
    return name ? name : "";
  }
  return std::string();
}

// One ethtool request on a datagram socket of the calling thread's network namespace.
bool ethtool_request(int fd, const char* device, void* data) {
  // The zeroed ifreq together with a copy of at most IFNAMSIZ - 1 bytes keeps the name terminated.
  // The kernel fills the data block in place, and the result is usable only when the ioctl returns
  // 0.
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, device, IFNAMSIZ - 1);
  ifr.ifr_data = static_cast<char*>(data);
  return ::ioctl(fd, SIOCETHTOOL, &ifr) == 0;
}

// Rejects a permanent address that ethtool reports as all zeros.
bool all_zero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

// Integer division truncates: 2500000 gives "2M/秒", 1500 gives "1K/秒", and 999 gives "999Bits/秒".
std::string format_speed_text(uint64_t bps) {
  char text[64];
  if (bps >= 1000000) {
    std::snprintf(text, sizeof text, "%lluM/秒", static_cast<unsigned long long>(bps / 1000000));
  } else if (bps >= 1000) {
    std::snprintf(text, sizeof text, "%lluK/秒", static_cast<unsigned long long>(bps / 1000));
  } else {
    std::snprintf(text, sizeof text, "%lluBits/秒", static_cast<unsigned long long>(bps));
  }
  return text;
}

std::string format_state_text(std::optional<bool> connected) {
  if (!connected) return kUnknown;
  return *connected ? "已连接" : "未连接";
}

// With a known maker, e.g. "00:0C:29:12:34:56 (Maker)"; snprintf cuts a long maker name at 127
// bytes.
std::string format_mac_text(const uint8_t a[6]) {
  char text[128];
  std::string maker = maker_of(a);
  if (maker.empty()) {
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  } else {
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X (%s)", a[0], a[1], a[2], a[3], a[4], a[5],
                  maker.c_str());
  }
  return text;
}

// Each query stands alone, and a failed one only leaves its member empty. The length check rejects
// names that could not fit in ifr_name with their terminator.
AdapterDetails query_adapter_details(const char* device_name) {
  AdapterDetails details;
  if (device_name == nullptr || std::strlen(device_name) >= IFNAMSIZ) return details;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return details;

  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, device_name, IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    ::close(fd);  // not an interface of this namespace ("any", monitors): nothing is known
    return details;
  }
  // Used as the carrier state only when ETHTOOL_GLINK fails.
  const bool running = (ifr.ifr_flags & IFF_RUNNING) != 0;

  int hardware_type = -1;
  // The ioctl result overlays the ifreq union, so it is cleared and the name written again before
  // each reuse.
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, device_name, IFNAMSIZ - 1);
  // When this ioctl fails, hardware_type stays -1, which also skips the permanent address and the
  // 14-byte header added to the frame size.
  if (::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
    hardware_type = ifr.ifr_hwaddr.sa_family;
    if (hardware_type == ARPHRD_ETHER) {
      std::array<uint8_t, 6> address;
      std::memcpy(address.data(), ifr.ifr_hwaddr.sa_data, 6);
      details.current_address = address;
    }
  }

  struct ethtool_cmd command {};
  command.cmd = ETHTOOL_GSET;
  if (ethtool_request(fd, device_name, &command)) {
    uint32_t mbps = ethtool_cmd_speed(&command);
    // ethtool reports Mbit/s, with 0 and SPEED_UNKNOWN meaning unknown. The value is widened
    // before multiplying, so 10000 becomes 10000000000 without wrapping.
    if (mbps != 0 && mbps != static_cast<uint32_t>(SPEED_UNKNOWN)) details.link_bps = uint64_t{mbps} * 1000000u;
  }

  struct ethtool_value link {};
  link.cmd = ETHTOOL_GLINK;
  if (ethtool_request(fd, device_name, &link)) {
    details.connected = link.data != 0;
  } else {
    details.connected = running;
  }

  if (hardware_type == ARPHRD_ETHER) {
    // ethtool_perm_addr ends in a variable data array, so 32 extra bytes are reserved. size tells
    // the kernel that capacity and comes back as the address length; only a length of 6 is
    // accepted.
    alignas(ethtool_perm_addr) uint8_t storage[sizeof(ethtool_perm_addr) + 32] = {};
    auto* permanent = reinterpret_cast<ethtool_perm_addr*>(storage);
    permanent->cmd = ETHTOOL_GPERMADDR;
    permanent->size = 32;
    if (ethtool_request(fd, device_name, permanent) && permanent->size == 6 && !all_zero(permanent->data, 6)) {
      std::array<uint8_t, 6> address;
      std::memcpy(address.data(), permanent->data, 6);
      details.permanent_address = address;
    }
  }

  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, device_name, IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFMTU, &ifr) == 0 && ifr.ifr_mtu > 0) {
    uint32_t frame = static_cast<uint32_t>(ifr.ifr_mtu);
    // The MTU excludes the 14-byte link header that libpcap delivers, so an MTU of 1500 gives
    // 1514.
    if (hardware_type == ARPHRD_ETHER || hardware_type == ARPHRD_LOOPBACK) frame += 14;
    details.max_total_size = frame;
    details.tx_block_size = frame;
    details.rx_block_size = frame;
    struct ethtool_ringparam ring {};
    ring.cmd = ETHTOOL_GRINGPARAM;
    if (ethtool_request(fd, device_name, &ring)) {
      // Ring entries times frame size, computed in 64 bits and stored in 32, e.g. 256 × 1514 =
      // 387584. Zero entries leave the value unknown.
      if (ring.tx_pending) details.tx_buffer_space = static_cast<uint32_t>(uint64_t{ring.tx_pending} * frame);
      if (ring.rx_pending) details.rx_buffer_space = static_cast<uint32_t>(uint64_t{ring.rx_pending} * frame);
    }
  }
  ::close(fd);
  return details;
}

// Both raw addresses and current_mac_address are reset first, so formatting a record again leaves
// no stale address. current_mac_address holds the bare upper-case text (17 characters plus the
// terminator), without the maker suffix that current_mac carries.
void format_adapter_record(AdapterRecord* r, const AdapterDetails& d) {
  r->link_bps = d.link_bps.value_or(0);
  copy_text(r->speed_text, sizeof r->speed_text, d.link_bps ? format_speed_text(*d.link_bps) : kUnknown);
  copy_text(r->state_text, sizeof r->state_text, format_state_text(d.connected));
  r->permanent_known = d.permanent_address.has_value();
  r->current_known = d.current_address.has_value();
  std::memset(r->permanent_address, 0, 6);
  std::memset(r->current_address, 0, 6);
  r->current_mac_address[0] = '\0';
  if (r->permanent_known) std::memcpy(r->permanent_address, d.permanent_address->data(), 6);
  if (r->current_known) {
    const uint8_t* a = d.current_address->data();
    std::memcpy(r->current_address, a, 6);
    std::snprintf(r->current_mac_address, sizeof r->current_mac_address, "%02X:%02X:%02X:%02X:%02X:%02X", a[0],
                  a[1], a[2], a[3], a[4], a[5]);
  }
  copy_text(r->permanent_mac, sizeof r->permanent_mac,
            r->permanent_known ? format_mac_text(r->permanent_address) : kUnknown);
  copy_text(r->current_mac, sizeof r->current_mac, r->current_known ? format_mac_text(r->current_address) : kUnknown);
  copy_text(r->tx_buffer_space, sizeof r->tx_buffer_space, number_or_unknown(d.tx_buffer_space));
  copy_text(r->rx_buffer_space, sizeof r->rx_buffer_space, number_or_unknown(d.rx_buffer_space));
  copy_text(r->tx_block_size, sizeof r->tx_block_size, number_or_unknown(d.tx_block_size));
  copy_text(r->rx_block_size, sizeof r->rx_block_size, number_or_unknown(d.rx_block_size));
  copy_text(r->max_total_size, sizeof r->max_total_size, number_or_unknown(d.max_total_size));
}

void fill_adapter_record(AdapterRecord* record) {
  format_adapter_record(record, query_adapter_details(record->device_name));
}

bool is_ethernet_device(const char* device_name) {
  if (device_name == nullptr || std::strlen(device_name) >= IFNAMSIZ) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, device_name, IFNAMSIZ - 1);
  // The socket is closed before ifr is tested; the result is already in the local struct.
  const bool known = ::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
  ::close(fd);
  // libpcap gives the loopback device Ethernet headers too.
  return known && (ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER || ifr.ifr_hwaddr.sa_family == ARPHRD_LOOPBACK);
}

// *error becomes 2 both when pcap_findalldevs fails and when no device qualifies, but error_text
// is set only in the first case.
std::vector<InterfaceInfo> list_capture_interfaces(int* error, std::string* error_text) {
  std::vector<InterfaceInfo> list;
  if (error) *error = 0;
  if (error_text) error_text->clear();
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, errbuf) != 0) {
    if (error) *error = 2;
    if (error_text) *error_text = errbuf;
    return list;
  }
  for (pcap_if_t* d = devices; d != nullptr; d = d->next) {
    // The analysis reads Ethernet frames only: "any" (Linux cooked), nflog, nfqueue, bus and Bluetooth
    // monitors and links of other kinds are no adapters here.
    if (d->name == nullptr || !is_ethernet_device(d->name)) continue;
    InterfaceInfo info;
    info.name.assign(d->name ? d->name : "");
    // Names are cut to 511 bytes here, and copy_text later cuts them to 255 in the record.
    info.name.resize(strnlen(info.name.c_str(), 511));
    // Most Linux devices carry no description: the device name stands in, so that the adapter page can
    // tell them apart.
    info.description.assign(d->description && *d->description ? d->description : info.name.c_str());
    if (info.description.size() > 511) info.description.resize(511);
    list.push_back(std::move(info));
  }
  // Safe to free here because each InterfaceInfo holds its own copies of the strings.
  pcap_freealldevs(devices);
  if (list.empty() && error) *error = 2;
  return list;
}

void collect_adapters_from(const std::vector<InterfaceInfo>& interfaces) {
  for (const InterfaceInfo& info : interfaces) {
    // Devices beyond kMaxAdapters are silently dropped.
    if (g_adapter_table.count >= kMaxAdapters) break;
    AdapterRecord& record = g_adapter_table.records[g_adapter_table.count];
    std::memset(&record, 0, sizeof record);
    copy_text(record.description, sizeof record.description, info.description);
    copy_text(record.device_name, sizeof record.device_name, info.name);
    fill_adapter_record(&record);
    // count grows only after the record is fully filled.
    ++g_adapter_table.count;
  }
}

int collect_adapters() {
  int error = 0;
  std::vector<InterfaceInfo> interfaces = list_capture_interfaces(&error, nullptr);
  // An empty list always returns nonzero, falling back to 2 if no error was set.
  if (interfaces.empty()) return error ? error : 2;
  collect_adapters_from(interfaces);
  return 0;
}

// Only the first call clears the table. A second call appends another record for every device
// already listed.
int enumerate_adapters() {
  if (!g_table_cleared) {
    std::memset(g_adapter_table.records, 0, sizeof g_adapter_table.records);
    g_adapter_table.count = 0;
    g_table_cleared = true;
  }
  return collect_adapters();
}

void set_manufacturer_lookup(ManufacturerLookup lookup) {
  std::lock_guard<std::mutex> lock(g_lookup_mutex);
  // Installing an empty function makes maker_of fall back to the dissection library again.
  g_manufacturer_lookup = std::move(lookup);
}

// Rewrites only records whose raw address is known, picking up maker names that became available
// after the table was filled.
void refresh_adapter_mac_texts() {
  for (int32_t i = 0; i < g_adapter_table.count; ++i) {
    AdapterRecord& r = g_adapter_table.records[i];
    if (r.permanent_known) copy_text(r.permanent_mac, sizeof r.permanent_mac, format_mac_text(r.permanent_address));
    if (r.current_known) copy_text(r.current_mac, sizeof r.current_mac, format_mac_text(r.current_address));
  }
}
