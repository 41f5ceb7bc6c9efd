// Capture conditions of the filter page: the labels and libpcap expressions the filter dialogs build, the
// compile check every expression passes before it is accepted, and the protocol table of conf/protocol.cfg.
// No window code: tested without a display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/project/project.h"

// Texts of the choice lists (UTF-8).
extern const char* const kAnyAddress;  // 任意地址
extern const char* const kAnyPort;     // 任意端口
extern const char* const kBothWays;    // 双方向
extern const char* const kOneWay;      // 单方向
extern const char* const kLessThan;    // 小于
extern const char* const kGreaterThan; // 大于

struct BuiltFilter {
  std::string label;
  uint8_t kind = 0;
  std::string expression;
};

// Address condition from source, direction and destination (each "任意地址" or an address / subnet text).
// False when both ends are any.
bool build_address_filter(const std::string& source, const std::string& direction, const std::string& destination,
                          BuiltFilter* out);
// Port condition ("任意端口", a port "80" or a range "0-1024"); ranges use the portrange keyword.
bool build_port_filter(const std::string& source, const std::string& direction, const std::string& destination,
                       BuiltFilter* out);
BuiltFilter build_protocol_filter(const std::string& name, const std::string& expression);
BuiltFilter build_size_filter(const std::string& condition, const std::string& size);

// Compiles the expression with libpcap on a dead Ethernet handle (snapshot length 65535). On failure the
// library's error text goes to *error.
bool expression_compiles(const std::string& expression, std::string* error);

// Copies a built condition into a record: false when the label or the expression does not fit the project
// file's field (255 bytes in GBK).
bool make_filter_record(const BuiltFilter& built, FilterRecord* out);

// "a.b.c.d/len" of an address under a prefix length (1..32), host bits cleared: 192.168.1.5 with 24 gives
// 192.168.1.0/24. Empty when the address is no dotted IPv4 text or the length is out of range.
std::string subnet_text(const std::string& address, int prefix_length);

// The protocol filter table of conf/protocol.cfg.
struct ProtocolEntry {
  std::string name;         // at most 63 bytes
  std::string description;  // at most 127 bytes
  std::string expression;   // at most 63 bytes, compiles on its own
};
constexpr std::size_t kMaxProtocolEntries = 2048;
struct ProtocolTable {
  std::vector<ProtocolEntry> entries;
  int count = -1;  // -1 while the file has not been read
};
// The program's table, read once on the first opening of the protocol dialog.
extern ProtocolTable g_protocol_filters;

// Reads `addprotocol = name|description|expression` lines into the table (appending). Names and
// descriptions too long for their fields are cut on a character boundary; an expression too long for its
// field or that does not compile on its own, and entries past the 2048th, are skipped with a trace line.
// False (table unchanged) when the file cannot be opened.
bool load_protocol_filters(const std::filesystem::path& file, ProtocolTable* table);
// Loads conf/protocol.cfg into g_protocol_filters unless that was tried before.
void ensure_protocol_filters_loaded();
