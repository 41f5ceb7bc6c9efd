// The table of capture adapters, filled once at start-up from libpcap's device list and the adapters' link
// details (ethtool and interface ioctls on this platform).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int kMaxAdapters = 128;

struct AdapterRecord {
  char description[256];
  char device_name[256];
  uint64_t link_bps;  // bits per second; 0 when unknown (64 bits: a 10 Gbit/s link does not wrap)
  char speed_text[128];
  char state_text[128];
  char permanent_mac[128];  // "00:0C:29:12:34:56" or "00:0C:29:12:34:56 (Maker)" or "未知"
  char current_mac[128];
  char tx_buffer_space[128];
  char rx_buffer_space[128];
  char tx_block_size[128];
  char rx_block_size[128];
  char max_total_size[128];
  // The raw addresses behind the two MAC texts, kept to add the manufacturer's name later.
  bool permanent_known;
  bool current_known;
  uint8_t permanent_address[6];
  uint8_t current_address[6];
  // The current address alone, "00:0C:29:12:34:56", empty when unknown: the name of the adapter's node in
  // the default MAC groups, which must match the adapter's own traffic.
  char current_mac_address[18];
};

struct AdapterTable {
  AdapterRecord records[kMaxAdapters];
  int32_t count = 0;
};
extern AdapterTable g_adapter_table;

struct InterfaceInfo {
  std::string name;
  std::string description;
  bool loopback = false;
};

// Clears the table on its first call, then appends one record per capture device. Returns 0, or the
// error of the device list (2: no interfaces found).
int enumerate_adapters();
// Appends the records of the capture library's devices; returns as enumerate_adapters.
int collect_adapters();
// Appends records for the given devices (at most up to 128 in the table), filling each one's details.
void collect_adapters_from(const std::vector<InterfaceInfo>& interfaces);
// libpcap's devices (pcap_findalldevs) in its order, without those that do not carry Ethernet frames (see
// is_ethernet_device). Empty with *error 2 when there are none; the error text is libpcap's text when the
// list could not be taken.
std::vector<InterfaceInfo> list_capture_interfaces(int* error, std::string* error_text);
// A network interface of the calling thread's namespace whose frames libpcap delivers as Ethernet (an
// Ethernet or the loopback device).
bool is_ethernet_device(const char* device_name);

// The link details of one device; a member without a value could not be queried.
struct AdapterDetails {
  std::optional<uint64_t> link_bps;
  std::optional<bool> connected;
  std::optional<std::array<uint8_t, 6>> permanent_address;
  std::optional<std::array<uint8_t, 6>> current_address;
  std::optional<uint32_t> tx_buffer_space;
  std::optional<uint32_t> rx_buffer_space;
  std::optional<uint32_t> tx_block_size;
  std::optional<uint32_t> rx_block_size;
  std::optional<uint32_t> max_total_size;
};
// Queries the device in the calling thread's network namespace: link speed and carrier (ethtool), permanent
// address (ethtool), current address (SIOCGIFHWADDR, Ethernet only), largest frame (MTU plus the link
// header), block sizes (the largest frame) and buffer space (ring entries times the block size).
AdapterDetails query_adapter_details(const char* device_name);
// Fills the texts of a record from the details ("未知" where a value is missing).
void format_adapter_record(AdapterRecord* record, const AdapterDetails& details);
// query_adapter_details + format_adapter_record.
void fill_adapter_record(AdapterRecord* record);

std::string format_speed_text(uint64_t bps);
std::string format_state_text(std::optional<bool> connected);
std::string format_mac_text(const uint8_t address[6]);  // upper case, with the maker's name when known

// Manufacturer names come from the dissection library once it is initialised (get_manuf_name_if_known,
// used without further set-up once wait_for_dissection_engine reports the library ready). A look-up
// installed here takes its place (the name of the address's maker, empty when unknown). Thread-safe.
using ManufacturerLookup = std::function<std::string(const uint8_t address[6])>;
void set_manufacturer_lookup(ManufacturerLookup lookup);
// Rewrites the MAC texts of the table with the makers' names. GUI thread (the table's reader) only.
void refresh_adapter_mac_texts();
