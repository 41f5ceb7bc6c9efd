// libFuzzer target: the readers of the line-based configuration files. The first byte picks the reader
// (its value modulo 6); the rest is written as that reader's file in a private install folder, the reader runs, and what it
// loaded is checked and used. Every table a reader fills is emptied again before the next input.
//   0 feature.cfg: IP/domain blacklists and trojan signatures (indexed search against the one-by-one search)
//   1 dyndomain.cfg: dynamic-domain patterns (indexed match against the one-by-one match)
//   2 netdatafilter.cfg (in the install folder's parent): net data filter settings, then a few frames
//   3 ipname.cfg, macname.cfg and portname.cfg: the alias tables
//   4 tcp.cfg and udp.cfg: port names, then a frame classified with them
//   5 an INI file: reads of the sections and keys it holds, then a write and a read back
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/private_folder.h"
#include "engine/alerts/blacklist.h"
#include "engine/packet/classifier.h"
#include "engine/alerts/dyndomain.h"
#include "engine/config/engine_paths.h"
#include "engine/names/name_map.h"
#include "engine/alerts/net_filter.h"
#include "engine/packet/packet_record.h"
#include "engine/project/project.h"
#include "engine/alerts/trojan.h"
#include "platform/ini_file.h"

namespace {

std::filesystem::path g_root;

bool set_up() {
  const std::filesystem::path folder = make_private_folder("quarvex-fuzz-config");
  g_root = folder;
  g_install_dir = g_root / "install";
  std::filesystem::create_directories(g_install_dir / "conf");
  std::filesystem::create_directories(g_root / "conf");
  return true;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  if (!out) std::abort();
}

void check_text(const char* text, size_t size) {
  if (!std::memchr(text, '\0', size)) std::abort();
}

// An Ethernet/IPv4 frame with a TCP or UDP header and a payload.
std::vector<uint8_t> frame(uint8_t protocol, uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                           std::string_view payload) {
  std::vector<uint8_t> f(14 + 20, 0);
  f[12] = 0x08;
  f[14] = 0x45;
  const size_t transport = protocol == 6 ? 20 : 8;
  const size_t total = 20 + transport + payload.size();
  f[16] = uint8_t(total >> 8);
  f[17] = uint8_t(total);
  f[22] = 64;
  f[23] = protocol;
  for (int i = 0; i < 4; ++i) {
    f[26 + i] = uint8_t(src >> (24 - 8 * i));
    f[30 + i] = uint8_t(dst >> (24 - 8 * i));
  }
  std::vector<uint8_t> t(transport, 0);
  t[0] = uint8_t(sport >> 8);
  t[1] = uint8_t(sport);
  t[2] = uint8_t(dport >> 8);
  t[3] = uint8_t(dport);
  if (protocol == 6) {
    t[12] = 0x50;
  } else {
    t[4] = uint8_t((8 + payload.size()) >> 8);
    t[5] = uint8_t(8 + payload.size());
  }
  f.insert(f.end(), t.begin(), t.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

PacketRecord& classified(const std::vector<uint8_t>& bytes) {
  static PacketRecord record;
  std::memset(&record, 0, sizeof record);
  record.captured_length = uint32_t(bytes.size());
  record.wire_length = record.captured_length;
  record.stored_length = uint16_t(bytes.size() < kMaxStoredBytes ? bytes.size() : kMaxStoredBytes);
  std::memcpy(record.data, bytes.data(), record.stored_length);
  classify_packet(bytes.data(), uint32_t(bytes.size()), &record);
  complete_record(&record);
  return record;
}

void feature_file(std::string_view text) {
  write_file(conf_path("feature.cfg"), text);
  load_blacklists();
  clear_feature_signatures();
  if (!load_feature_signatures()) std::abort();
  const int count = feature_signature_count();
  if (count > kMaxSignatures) std::abort();
  for (int i = 0; i < count; ++i) {
    const FeatureSignature& s = feature_signature(i);
    check_text(s.name, sizeof s.name);
    if (s.length > kSignaturePatternSize) std::abort();
  }
  // The file's own text as packet bytes: its literal signatures are found in it.
  const std::string_view payload = text.substr(0, 1800);
  for (uint16_t port : {0, 53, 80}) {
    const PacketRecord& r = classified(frame(6, 0x0A000001, 0x0A000002, 1234, port, payload));
    static int indexed[kMaxSignatures], one_by_one[kMaxSignatures];
    const int a = match_signatures(&r, indexed);
    const int b = match_signatures_one_by_one(&r, one_by_one);
    if (a != b || std::memcmp(indexed, one_by_one, sizeof(int) * size_t(a)) != 0) std::abort();
  }
  find_name_level(g_domain_blacklist, "evil.com");
  find_name_value(g_ip_blacklist, "10.0.0.1");
  g_ip_blacklist.clear();
  g_domain_blacklist.clear();
  clear_feature_signatures();
}

void dyndomain_file(std::string_view text) {
  write_file(conf_path("dyndomain.cfg"), text);
  clear_dyn_patterns();
  if (!load_dyndomain_patterns()) std::abort();
  const int count = dyn_pattern_count();
  if (count > kMaxDynPatterns) std::abort();
  std::vector<std::string> names = {"", "a", "www.example.com", "host.dyndns.org", "A.B.C"};
  for (int i = 0; i < count && i < 64; ++i) {
    const DynPattern& d = dyn_pattern(i);
    check_text(d.pattern, sizeof d.pattern);
    check_text(d.description, sizeof d.description);
    // The pattern read as a name, and with its wildcards filled in.
    std::string name = d.pattern;
    names.push_back(name);
    for (char& c : name) c = c == '*' ? 'x' : c == '?' ? 'Y' : c;
    names.push_back(name);
    names.push_back("pre." + name);
  }
  for (const std::string& name : names) {
    if (match_dyn_pattern(name.c_str()) != match_dyn_pattern_one_by_one(name.c_str())) std::abort();
  }
  clear_dyn_patterns();
  g_dyn_enabled = true;
}

void netfilter_file(std::string_view text) {
  write_file(parent_conf_path("netdatafilter.cfg"), text);
  g_netfilter_settings = NetFilterSettings{};
  if (!load_netdatafilter_config()) std::abort();
  const NetFilterSettings& s = g_netfilter_settings;
  if (s.max_filter_port_count > kMaxTopPorts || !(s.port_scale <= 0.8f || s.port_scale != s.port_scale)) std::abort();
  // A few frames between a handful of addresses (each busy address may get a port record: keep them few).
  for (uint32_t i = 0; i < 6; ++i) {
    auto f = frame(i % 2 ? 6 : 17, 0x0A000001 + i % 3, 0x0A000001 + (i + 1) % 3, uint16_t(1000 + i), 53 + 27 * (i % 3),
                   "0123456789");
    netfilter_check(f.data(), uint32_t(f.size()));
  }
  g_netfilter_settings = NetFilterSettings{};
  std::filesystem::remove(parent_conf_path("netdatafilter.cfg"));
  load_netdatafilter_config();  // empties the tables
}

void alias_files(std::string_view text) {
  // The same text as each of the three files.
  for (const char* name : {"ipname.cfg", "macname.cfg", "portname.cfg"}) write_file(conf_path(name), text);
  load_alias_tables();
  for (NameMap* map : {&g_ip_alias_map, &g_mac_alias_map, &g_port_alias_map}) {
    map->for_each([&](void* p) {
      const auto* e = static_cast<const AliasEntry*>(p);
      if (!e->key || !e->alias) std::abort();
      if (!find_alias(*map, e->key)) std::abort();
    });
  }
  for (const char* name : {"ipname.cfg", "macname.cfg", "portname.cfg"}) std::filesystem::remove(conf_path(name));
  load_alias_tables();  // empties the maps
}

void port_files(std::string_view text) {
  // The text split at its first NUL: TCP names before, UDP names after.
  const size_t nul = text.find('\0');
  write_file(conf_path("tcp.cfg"), text.substr(0, nul));
  write_file(conf_path("udp.cfg"), nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1));
  load_port_names();
  for (uint16_t port : {0, 1, 53, 80, 443, 65535}) {
    check_text(g_tcp_port_names[port], kPortNameSize);
    check_text(g_udp_port_names[port], kPortNameSize);
    if (std::strlen(g_tcp_port_names[port]) > size_t(kPortNameMax)) std::abort();
  }
  for (uint8_t protocol : {6, 17}) {
    for (uint16_t port : {0, 53, 80, 65535}) {
      const PacketRecord& r = classified(frame(protocol, 0x01020304, 0x05060708, 40000, port, "x"));
      check_text(r.leaf_name, sizeof r.leaf_name);
      for (int i = 0; i < r.depth; ++i) check_text(r.levels[i], sizeof r.levels[i]);
    }
  }
}

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

void ini_file(std::string_view text) {
  const std::filesystem::path file = g_root / "fuzz.ini";
  write_file(file, text);
  // The first section and the first key after it, as they stand in the file.
  std::string section = "PERFORMANCE", key = "key";
  const size_t open = text.find('[');
  if (open != std::string_view::npos) {
    const size_t close = text.find(']', open);
    if (close != std::string_view::npos) {
      section = std::string(trimmed(text.substr(open + 1, close - open - 1)));
      const size_t line = text.find('\n', close);
      if (line != std::string_view::npos) {
        std::string_view rest = text.substr(line + 1);
        const size_t equals = rest.find('=');
        const size_t eol = rest.find('\n');
        if (equals != std::string_view::npos && equals < eol) key = std::string(trimmed(rest.substr(0, equals)));
      }
    }
  }
  section = section.c_str();  // up to a NUL, as a caller passes it
  key = key.c_str();
  for (size_t size : {0, 1, 2, 5, 256}) {
    const std::string value = platform::ini_read_string(file, section.c_str(), key.c_str(), "默认", size);
    if (size == 0 ? !value.empty() : value.size() > size - 1) std::abort();
  }
  platform::ini_read_int(file, section.c_str(), key.c_str(), -7);
  platform::ini_read_int(file, "INIT", "IPNODELIMIT", 5);
  // A key that the write accepts is read back as written.
  const bool writable = !key.empty() && key.find_first_of("=\r\n") == std::string::npos &&
                        section.find_first_of("\r\n]") == std::string::npos && key.front() != '[' &&
                        key.front() != ';' && key.front() != '#' && trimmed(key) == key && trimmed(section) == section;
  if (writable && platform::ini_write_string(file, section.c_str(), key.c_str(), "written value")) {
    if (platform::ini_read_string(file, section.c_str(), key.c_str(), "", 256) != "written value") std::abort();
  }
}

}  // namespace

// feature.cfg's reader reports every line without '=' on stdout: for fuzzed files that is most lines.
// Close the target's stdout (libFuzzer reports on stderr) unless the run says otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return 0;
  static std::vector<char*> args;
  static char flag[] = "-close_fd_mask=1";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 1 || size > 64 * 1024) return 0;
  // With (first byte / 6) odd, a few valid lines of the reader's format follow the text, so that the
  // readers' main paths run from the first inputs on (CI starts from an empty corpus).
  static const char* const kValidLines[6] = {
      "\naddip=10.0.0.1\nadddomain=Evil.COM^3\nadd=get|text|GET /|0|80\nadd=sh|HEX|2f62696e|0|0\n",
      "\nenable=true\nadd=*.dyndns.org|dyn\nadd=exact.example|exact\nadd=a?c*|general\n",
      "\nenable=true\nMAXFILTERPORTCOUNT=5\nSTARTFILTERIPCOUNT=1\nPORTSCALE=0.5\nFORCEDNS=false\n",
      "\n10.0.0.1^router\n02:00:00:00:00:0A^host\n80^web\n",
      "\nHTTP|80\nDOMAIN|53\n",
      "\n[INIT]\nIPNODELIMIT = 5\n; comment\nname=value\n"};
  const int reader = data[0] % 6;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] / 6) % 2) text += kValidLines[reader];
  switch (reader) {
    case 0: feature_file(text); break;
    case 1: dyndomain_file(text); break;
    case 2: netfilter_file(text); break;
    case 3: alias_files(text); break;
    case 4: port_files(text); break;
    default: ini_file(text); break;
  }
  return 0;
}
