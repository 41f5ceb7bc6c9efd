/*
 * Turns the filter dialogs' choices into libpcap expressions with display labels, checks them by
 * compiling against a dead Ethernet handle, and copies them into fixed-size FilterRecord fields.
 * The text constants are the list items the dialogs show, and the builders tell "any" and one-way
 * apart by comparing with them. It also reads the protocol table from protocol.cfg once, keeping
 * only entries whose expressions compile.
 */
#include "ui/dialogs/filter_rules.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

#include "engine/config/text_helpers.h"
#include "engine/config/engine_paths.h"
#include "engine/base/text_codec.h"
#include "platform/regular_file.h"

const char* const kAnyAddress = "任意地址";
const char* const kAnyPort = "任意端口";
const char* const kBothWays = "双方向";
const char* const kOneWay = "单方向";
const char* const kLessThan = "小于";
const char* const kGreaterThan = "大于";

// A negative count marks the table as not yet loaded; once loaded, count equals entries.size().
ProtocolTable g_protocol_filters;

namespace {

// Only "%s" is replaced; a placeholder past the last argument becomes nothing, so "[%s %s]" with
// {"a"} gives "[a ]".
std::string fill(const char* format, const std::vector<std::string>& args) {
  // Formats with %s placeholders only, filled in order.
  std::string out;
  std::size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < args.size()) out += args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// One end of a condition: "net 10.0.0.1", "port 80" or "portrange 0-1024".
std::string primitive(const char* keyword, const std::string& value, bool ports) {
  std::string word = keyword;
  // Only a port value holding '-' becomes a range: "80" gives "port 80", "0-1024" gives "portrange
  // 0-1024"; addresses keep "net" with or without a prefix.
  if (ports && value.find('-') != std::string::npos) word += "range";
  return word + " " + value;
}

bool build_pair(const std::string& s, const std::string& r, const std::string& d, const std::string& any,
                const char* keyword, bool ports, std::string* expression) {
  const bool s_any = s == any;
  const bool d_any = d == any;
  // Any direction text other than kOneWay counts as both ways.
  const bool both = r != kOneWay;
  auto one = [&](const char* dir, const std::string& v) {
    std::string p = primitive(keyword, v, ports);
    return dir[0] ? std::string(dir) + " " + p : p;
  };
  if (s_any && d_any) return false;
  if (!s_any && !d_any) {
    if (both) {
      *expression = "(((" + one("src", s) + ")&&(" + one("dst", d) + "))||((" + one("src", d) + ")&&(" +
                    one("dst", s) + ")))";
    } else {
      *expression = "((" + one("src", s) + ")&&(" + one("dst", d) + "))";
    }
  } else if (s_any) {
    *expression = "(" + one(both ? "" : "dst", d) + ")";
  } else {
    *expression = "(" + one(both ? "" : "src", s) + ")";
  }
  return true;
}

// The text when the project file's field holds it whole in GBK.
template <std::size_t N>
bool copy_fitting(char (&field)[N], const std::string& text) {
  // Needs room for the terminator and a GBK size under kFilterTextFileSize; the bytes copied are
  // the text as given.
  if (text.size() >= N || gbk_size(text) >= kFilterTextFileSize) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool build_address_filter(const std::string& source, const std::string& direction, const std::string& destination,
                          BuiltFilter* out) {
  BuiltFilter built;
  built.kind = kFilterAddress;
  built.label = fill("地址过滤器 源:[%s] [%s] 目的:[%s]", {source, direction, destination});
  // out is left untouched when both ends are "any".
  if (!build_pair(source, direction, destination, kAnyAddress, "net", false, &built.expression)) return false;
  *out = std::move(built);
  return true;
}

bool build_port_filter(const std::string& source, const std::string& direction, const std::string& destination,
                       BuiltFilter* out) {
  BuiltFilter built;
  built.kind = kFilterPort;
  built.label = fill("端口过滤器 源:[%s] [%s] 目的:[%s]", {source, direction, destination});
  if (!build_pair(source, direction, destination, kAnyPort, "port", true, &built.expression)) return false;
  *out = std::move(built);
  return true;
}

BuiltFilter build_protocol_filter(const std::string& name, const std::string& expression) {
  BuiltFilter built;
  built.kind = kFilterProtocol;
  built.label = fill("协议过滤器 协议:[%s]", {name});
  // Wrapped in the same parentheses load_protocol_filters compiled it in.
  built.expression = "(" + expression + ")";
  return built;
}

BuiltFilter build_size_filter(const std::string& condition, const std::string& size) {
  BuiltFilter built;
  built.kind = kFilterSize;
  built.label = fill("包大小过滤器 包大小:[%s %s]", {condition, size});
  // Any condition text other than kLessThan gives "greater".
  built.expression = (condition == kLessThan ? "(less " : "(greater ") + size + ")";
  return built;
}

bool expression_compiles(const std::string& expression, std::string* error) {
  // A dead handle compiles without a capture device; snapshot length 65535, optimisation on.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  if (!dead) {
    if (error) *error = "pcap_open_dead";
    return false;
  }
  bpf_program program{};
  const bool ok = pcap_compile(dead, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
  if (ok) {
    pcap_freecode(&program);
  } else if (error) {
    *error = pcap_geterr(dead);
  }
  // Closed only after pcap_geterr, whose text belongs to the handle.
  pcap_close(dead);
  return ok;
}

bool make_filter_record(const BuiltFilter& built, FilterRecord* out) {
  // Zeroed so the bytes after each terminator are zero; out changes only when both texts fit.
  FilterRecord record{};
  if (!copy_fitting(record.label, built.label) || !copy_fitting(record.expression, built.expression)) return false;
  record.kind = built.kind;
  *out = record;
  return true;
}

std::string subnet_text(const std::string& address, int prefix_length) {
  if (prefix_length < 1 || prefix_length > 32 || !is_ipv4_text(address.c_str())) return std::string();
  int n[4] = {};
  if (scan_fields(address.c_str(), "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) != 4) return std::string();
  uint32_t value = (uint32_t(n[0]) << 24) | (uint32_t(n[1]) << 16) | (uint32_t(n[2]) << 8) | uint32_t(n[3]);
  const uint32_t mask = prefix_length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix_length);
  value &= mask;
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u/%d", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                value & 0xFF, prefix_length);
  return text;
}

bool load_protocol_filters(const std::filesystem::path& file, ProtocolTable* table) {
  std::FILE* in = platform::fopen_regular_file(file);
  if (!in) return false;
  if (table->count < 0) table->count = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, in)) {
    // A line longer than the buffer is read on as further lines, as the other configuration readers do.
    trim_text(line);
    if (line[0] == '\0' || line[0] == '#' || (line[0] == '/' && line[1] == '/')) continue;
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = '\0';
    char* key = line;
    char* value = equals + 1;
    trim_text(key);
    trim_text(value);
    // Only "addprotocol" keys count, in any letter case, and the value needs three fields split by
    // '|'.
    if (ascii_lower(key) != "addprotocol") continue;
    char name[1024] = {}, description[1024] = {}, expression[1024] = {};
    if (scan_fields(value, "%s|%s|%s", name, description, expression) != 3) continue;
    if (table->entries.size() >= kMaxProtocolEntries) {
      trace_printf("协议过滤条件过多,忽略[%s]{文件[%s]}", name, file.c_str());
      continue;
    }
    // Expressions over 63 bytes are skipped, and each must compile in the parentheses
    // build_protocol_filter adds.
    if (std::strlen(expression) > 63) {
      trace_printf("协议过滤表达式过长[%s]{文件[%s]}", expression, file.c_str());
      continue;
    }
    std::string error;
    if (!expression_compiles(std::string("(") + expression + ")", &error)) {
      trace_printf("协议过滤表达式错误[%s]: %s{文件[%s]}", expression, error.c_str(), file.c_str());
      continue;
    }
    ProtocolEntry entry;
    entry.name = std::string(utf8_cut(name, 63));
    entry.description = std::string(utf8_cut(description, 127));
    entry.expression = expression;
    table->entries.push_back(std::move(entry));
    table->count = static_cast<int>(table->entries.size());
  }
  // False is returned only when the file cannot be opened; skipped lines leave no trace in the
  // result.
  std::fclose(in);
  return true;
}

void ensure_protocol_filters_loaded() {
  if (g_protocol_filters.count >= 0) return;
  // The count is set before loading, so a missing file leaves an empty table that is not read
  // again.
  g_protocol_filters.count = 0;
  load_protocol_filters(conf_path("protocol.cfg"), &g_protocol_filters);
}
