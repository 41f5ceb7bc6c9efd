// The rules of the project property sheet without a display: what the project and adapter pages store,
// the filter expressions (compiled by libpcap), protocol.cfg, the group trees and system.cfg.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/config/engine_paths.h"
#include "engine/project/project.h"
#include "platform/ini_file.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/filter_rules.h"
#include "ui/dialogs/group_rules.h"
#include "ui/dialogs/sheet_rules.h"

namespace {

// Builds a project whose name, number and IP node limit differ from anything the tests expect:
// "old", "0000000001" and 99999999. A field that apply_project_page rewrites therefore shows up as
// a change. The filter and group lists start empty.
std::unique_ptr<ProjectInfo> fresh_project() {
  auto p = std::make_unique<ProjectInfo>();
  p->filters = new PtrList;
  p->mac_groups = new PtrList;
  p->ip_groups = new PtrList;
  std::strcpy(p->name, "old");
  std::strcpy(p->number, "0000000001");
  p->ip_node_limit = 99999999;
  return p;
}

// Counts calls of the two loader hooks handed to apply_project_page: the first hook raises
// blacklists and the second raises aliases. The lambdas capture this, so a Loads must outlive the
// hooks it returns, as each loop's local does.
struct Loads {
  int blacklists = 0;
  int aliases = 0;
  ProjectApplyHooks hooks() {
    return {[this] { ++blacklists; }, [this] { ++aliases; }};
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Checked row by row: methods 2, 3 and 4 turn check_blacklists on even with the box off, and the
// blacklist loader runs once exactly when check_blacklists ends up 1. Methods 1 and 4 clear
// save_packets, and only method 2 sets reserved_switch.
TEST(ProjectPageApply, MethodTableSetsSwitchesAndForcesBlacklists) {
  struct Row {
    int method;
    bool blacklist_box;
    int save_packets, reserved_switch, check_blacklists, blacklist_loads;
  } rows[] = {
      {0, false, 1, 0, 0, 0}, {0, true, 1, 0, 1, 1}, {1, false, 0, 0, 0, 0},
      {2, false, 1, 1, 1, 1}, {3, false, 1, 0, 1, 1}, {4, false, 0, 0, 1, 1},
  };
  for (const Row& r : rows) {
    // Tags each failure with the method, so a failing row can be told apart from the others in the
    // loop.
    SCOPED_TRACE(r.method);
    auto p = fresh_project();
    Loads loads;
    ProjectPageValues v;
    v.name = "n";
    v.number = "ABC0000001";
    // use_aliases keeps its default here, which the last block of the next test shows leaves the
    // alias loader uncalled.
    v.analysis_method = r.method;
    v.check_blacklists = r.blacklist_box;
    apply_project_page(v, p.get(), loads.hooks());
    EXPECT_EQ(p->analysis_method, r.method);
    EXPECT_EQ(p->save_packets, r.save_packets);
    EXPECT_EQ(p->reserved_switch, r.reserved_switch);
    EXPECT_EQ(p->check_blacklists, r.check_blacklists);
    EXPECT_EQ(loads.blacklists, r.blacklist_loads);
    EXPECT_EQ(loads.aliases, 0);
    // The ten-character number replaces the fresh project's "0000000001" as typed.
    EXPECT_STREQ(p->number, "ABC0000001");
  }
}

// Duration and IP limit indexes map to fixed values: plan 0 gives 0 seconds, 1 gives 60, 7 gives
// 3600 and 11 gives 86400. Limit 0 gives 10000, 1 gives 20000, 2 gives 50000 and 4 gives 200000.
// Only these indexes are checked.
TEST(ProjectPageApply, PlansLimitsNamesAndAliases) {
  struct Row {
    int plan, limit;
    int32_t seconds, ip_limit;
  } rows[] = {{0, 0, 0, 10000}, {1, 1, 60, 20000}, {7, 2, 3600, 50000}, {11, 4, 86400, 200000}};
  for (const Row& r : rows) {
    auto p = fresh_project();
    Loads loads;
    ProjectPageValues v;
    v.duration_choice = r.plan;
    v.ip_limit_choice = r.limit;
    // With use_aliases on, each apply calls the alias hook once, counted on the row's own Loads.
    v.use_aliases = true;
    apply_project_page(v, p.get(), loads.hooks());
    EXPECT_EQ(p->duration, r.seconds);
    EXPECT_EQ(p->ip_node_limit, r.ip_limit);
    EXPECT_STREQ(p->name, "未命名");  // an empty name
    EXPECT_EQ(p->use_aliases, 1);
    EXPECT_EQ(loads.aliases, 1);
  }
  // Aliases off: the loader is not called.
  auto p = fresh_project();
  Loads loads;
  ProjectPageValues v;
  v.name = "x";
  apply_project_page(v, p.get(), loads.hooks());
  EXPECT_EQ(loads.aliases, 0);
}

TEST(ProjectPageApply, NamesLoseControlCharactersAndAreCutOnCharacters) {
  auto p = fresh_project();
  Loads loads;
  ProjectPageValues v;
  // The tab and the 0x01 byte are dropped, not replaced, so "a", "b" and "c" close up to "abc".
  v.name = "a\tb\x01" "c";
  apply_project_page(v, p.get(), loads.hooks());
  EXPECT_STREQ(p->name, "abc");
  std::string long_name;
  // 300 characters of three UTF-8 bytes each, 900 bytes, go in. The cut keeps 255 whole
  // characters, 765 bytes.
  for (int i = 0; i < 300; ++i) long_name += "网";
  v.name = long_name;
  apply_project_page(v, p.get(), loads.hooks());
  EXPECT_EQ(std::strlen(p->name), 255u * 3);  // 255 characters, none cut in half
}

// project_page_values clamps damaged stored indexes into each list's range. Method 9 becomes 4,
// limit -3 becomes 0 and duration 400 becomes 11. Applying -1, which a list with no selection
// reports, falls back to index 0, giving method 0 and a duration of 0 seconds.
TEST(ProjectPageApply, DamagedIndexesAreClamped) {
  auto p = fresh_project();
  p->analysis_method = 9;
  p->ip_limit_choice = -3;
  p->duration_choice = 400;
  const ProjectPageValues v = project_page_values(*p);
  EXPECT_EQ(v.analysis_method, 4);
  EXPECT_EQ(v.ip_limit_choice, 0);
  EXPECT_EQ(v.duration_choice, 11);
  Loads loads;
  ProjectPageValues bad = v;
  bad.analysis_method = -1;  // a list without a selection
  bad.duration_choice = -1;
  apply_project_page(bad, p.get(), loads.hooks());
  EXPECT_EQ(p->analysis_method, 0);
  EXPECT_EQ(p->duration, 0);
}

// An any-address side drops out of the expression. With only a destination, one-way gives "dst
// net" and two-way gives plain "net"; with only a source, one-way gives "src net". With both sides
// given, one-way ANDs src and dst, and two-way ORs that pair with its mirror.
TEST(FilterExpressions, AddressConditionsCompile) {
  struct Row {
    const char* s;
    const char* r;
    const char* d;
    const char* expression;
  } rows[] = {
      {"任意地址", "单方向", "10.0.0.1", "(dst net 10.0.0.1)"},
      {"任意地址", "双方向", "10.0.0.1", "(net 10.0.0.1)"},
      {"192.168.1.0/24", "单方向", "任意地址", "(src net 192.168.1.0/24)"},
      {"192.168.1.0/24", "双方向", "任意地址", "(net 192.168.1.0/24)"},
      {"1.2.3.4", "单方向", "5.6.7.8", "((src net 1.2.3.4)&&(dst net 5.6.7.8))"},
      {"1.2.3.4", "双方向", "10.0.0.0/8",
       "(((src net 1.2.3.4)&&(dst net 10.0.0.0/8))||((src net 10.0.0.0/8)&&(dst net 1.2.3.4)))"},
  };
  for (const Row& r : rows) {
    BuiltFilter f;
    ASSERT_TRUE(build_address_filter(r.s, r.r, r.d, &f));
    EXPECT_EQ(f.expression, r.expression);
    EXPECT_EQ(f.kind, kFilterAddress);
    std::string error;
    // Each built expression is also compiled by libpcap, so a syntax the library refuses fails
    // here as well as a wrong string.
    EXPECT_TRUE(expression_compiles(f.expression, &error)) << f.expression << ": " << error;
  }
  BuiltFilter f;
  ASSERT_TRUE(build_address_filter("任意地址", "单方向", "10.0.0.1", &f));
  // The label names the filter kind and echoes the three choices in brackets.
  EXPECT_EQ(f.label, "地址过滤器 源:[任意地址] [单方向] 目的:[10.0.0.1]");
  // Any address on both sides leaves nothing to filter, so no filter is built and false comes
  // back.
  EXPECT_FALSE(build_address_filter("任意地址", "双方向", "任意地址", &f));
}

// A lone port gives "port" and a dashed range gives "portrange", even "7-7", which covers one
// port. Two concrete sides are mirrored for two-way just as addresses are.
TEST(FilterExpressions, PortConditionsUsePortrangeForRanges) {
  struct Row {
    const char* s;
    const char* r;
    const char* d;
    const char* expression;
  } rows[] = {
      {"80", "双方向", "任意端口", "(port 80)"},
      {"0-1024", "单方向", "任意端口", "(src portrange 0-1024)"},
      {"任意端口", "单方向", "8080", "(dst port 8080)"},
      {"53", "双方向", "1024-65535",
       "(((src port 53)&&(dst portrange 1024-65535))||((src portrange 1024-65535)&&(dst port 53)))"},
      {"53", "单方向", "1024-65535", "((src port 53)&&(dst portrange 1024-65535))"},
      {"7-7", "双方向", "任意端口", "(portrange 7-7)"},
  };
  for (const Row& r : rows) {
    BuiltFilter f;
    ASSERT_TRUE(build_port_filter(r.s, r.r, r.d, &f));
    EXPECT_EQ(f.expression, r.expression);
    std::string error;
    EXPECT_TRUE(expression_compiles(f.expression, &error)) << f.expression << ": " << error;
  }
}

TEST(FilterExpressions, SizeAndProtocolConditions) {
  struct Row {
    const char* condition;
    const char* size;
    const char* expression;
    const char* label;
  } rows[] = {
      {"大于", "1000", "(greater 1000)", "包大小过滤器 包大小:[大于 1000]"},
      {"小于", "64", "(less 64)", "包大小过滤器 包大小:[小于 64]"},
      {"小于", "0", "(less 0)", "包大小过滤器 包大小:[小于 0]"},
  };
  for (const Row& r : rows) {
    // The condition picks "greater" or "less" and the size is copied as typed; "(less 0)" still
    // compiles.
    BuiltFilter f = build_size_filter(r.condition, r.size);
    EXPECT_EQ(f.expression, r.expression);
    EXPECT_EQ(f.label, r.label);
    // A null error pointer is accepted when only the result matters.
    EXPECT_TRUE(expression_compiles(f.expression, nullptr));
  }
  // A protocol filter wraps the expression in parentheses and labels itself with the protocol
  // name.
  BuiltFilter p = build_protocol_filter("DNS", "udp port 53");
  EXPECT_EQ(p.expression, "(udp port 53)");
  EXPECT_EQ(p.label, "协议过滤器 协议:[DNS]");
  EXPECT_EQ(p.kind, kFilterProtocol);
}

TEST(FilterExpressions, SubnetsLoseHostBitsAndBadExpressionsAreRefused) {
  struct Row {
    const char* address;
    int length;
    const char* text;
  } rows[] = {{"192.168.1.0", 24, "192.168.1.0/24"}, {"192.168.1.77", 24, "192.168.1.0/24"},
              {"10.1.2.3", 8, "10.0.0.0/8"},       {"10.1.2.3", 32, "10.1.2.3/32"},
              {"255.255.255.255", 1, "128.0.0.0/1"}, {"1.2.3", 24, ""},
              {"1.2.3.4", 0, ""},                    {"1.2.3.4", 33, ""}};
  for (const Row& r : rows) {
    const std::string text = subnet_text(r.address, r.length);
    EXPECT_EQ(text, r.text) << r.address << "/" << r.length;
    if (!text.empty()) {
      EXPECT_TRUE(expression_compiles("(net " + text + ")", nullptr)) << text;
    }
  }
  // What libpcap refuses is refused with its text.
  std::string error;
  // libpcap refuses a net whose host bits are set, and its message comes back in error.
  EXPECT_FALSE(expression_compiles("(net 192.168.1.77/24)", &error));
  EXPECT_FALSE(error.empty());
  // A port above 65535 does not compile.
  EXPECT_FALSE(expression_compiles("(port 70000)", nullptr));
  // A record holds what the file's field holds: 255 bytes of label and of expression in GBK.
  std::string chinese127;
  // "协" is two bytes in GBK. 127 of them plus "x" make 254 + 1 = 255 bytes and fit, while 128 of
  // them make 256 bytes and do not. An expression fits at 255 bytes and fails at 256.
  for (int i = 0; i < 127; ++i) chinese127 += "协";
  const struct {
    std::string label, expression;
    bool fits;
  } sizes[] = {
      {"x", std::string(255, 'x'), true},
      {"x", std::string(256, 'x'), false},
      {chinese127 + "x", "tcp", true},  // 381 bytes in UTF-8, 255 in GBK
      {chinese127 + "协", "tcp", false},
  };
  for (const auto& row : sizes) {
    BuiltFilter built;
    built.label = row.label;
    built.expression = row.expression;
    FilterRecord record;
    EXPECT_EQ(make_filter_record(built, &record), row.fits) << row.label.size() << " " << row.expression.size();
    if (row.fits) {
      // A record that fits gives back the same label text it was built from.
      EXPECT_EQ(record.label, row.label);
    }
  }
}

// Lines starting with "#" or "//", blank lines, lines with another key, lines with no "=" and
// lines with two fields are skipped. So is an entry whose expression does not compile. The key is
// matched without case, and spaces and the CR of a CRLF are trimmed. The LONG entry, whose
// expression is 66 characters, is dropped, while the 70-character name is kept but cut to 63.
TEST(ProtocolFile, ReadsEntriesAndSkipsBadLines) {
  testsupport::TempDir dir;
  const std::string long_expression = "tcp port 1 or tcp port 2 or tcp port 3 or tcp port 4 or tcp port 5";
  std::string name70(70, 'N');
  const auto file = dir.write("protocol.cfg",
                              "# comment\n"
                              "#addprotocol=HIDDEN|x|tcp\n"
                              "// addprotocol=HIDDEN2|x|tcp\n"
                              "\n"
                              "addprotocol=FTP|文件传输|tcp port 21\r\n"
                              "  ADDPROTOCOL  =  DNS|域名|udp port 53  \n"
                              "addprotocol=TWO|fields\n"
                              "other=X|y|tcp\n"
                              "no equals sign\n"
                              "addprotocol=BAD|不能编译|tcp port banana\n"
                              "addprotocol=LONG|过长|" + long_expression + "\n"
                              "addprotocol=" + name70 + "|d|udp\n"
                              "addprotocol=BAR|含竖线|tcp port 80 || udp port 80\n");
  ProtocolTable table;
  ASSERT_TRUE(load_protocol_filters(file, &table));
  // FTP, DNS, the cut name and BAR survive, in file order; count and the vector size agree.
  ASSERT_EQ(table.count, 4);
  ASSERT_EQ(table.entries.size(), 4u);
  EXPECT_EQ(table.entries[0].name, "FTP");
  EXPECT_EQ(table.entries[0].description, "文件传输");
  EXPECT_EQ(table.entries[0].expression, "tcp port 21");
  EXPECT_EQ(table.entries[1].name, "DNS");
  EXPECT_EQ(table.entries[1].expression, "udp port 53");
  EXPECT_EQ(table.entries[2].name, std::string(63, 'N'));
  // Only the first two bars split fields, so "||" stays inside the expression.
  EXPECT_EQ(table.entries[3].expression, "tcp port 80 || udp port 80");

  ProtocolTable missing;
  EXPECT_FALSE(load_protocol_filters(dir.path() / "none.cfg", &missing));
  // A file that cannot be opened returns false and leaves count at -1.
  EXPECT_EQ(missing.count, -1);
}

TEST(ProtocolFile, ShippedFileCompilesEntirely) {
  const std::filesystem::path file = std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf" / "protocol.cfg";
  std::ifstream in(file);
  int lines = 0;
  // Only lines with the lowercase key at column 0 are counted. Equal counts then mean every such
  // entry in the shipped file loaded and compiled.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("addprotocol=", 0) == 0) ++lines;
  ProtocolTable table;
  ASSERT_TRUE(load_protocol_filters(file, &table));
  EXPECT_GT(lines, 10);
  EXPECT_EQ(table.count, lines);
}

TEST(GroupTrees, UniquenessAndRemoval) {
  PtrList roots;
  GroupNode* office = append_group(&roots, "Office");
  GroupNode* lab = append_group(&roots, "Lab");
  GroupNode* inner = append_group(&office->children, "Inner");
  append_address(inner, "00:0c:29:aa:bb:cc", kNoPrefix);
  // prefix_index 23 stands for a /24 prefix, as ip_row_text shows in the next test.
  append_address(lab, "10.0.0.1", 23);

  struct Row {
    const PtrList* list;
    const char* typed;
    NameCheck expected;
  } rows[] = {
      {&roots, "office", NameCheck::kExists}, {&roots, "  OFFICE ", NameCheck::kExists},
      {&roots, "Inner", NameCheck::kOk},      {&office->children, "INNER", NameCheck::kExists},
      {&roots, "   ", NameCheck::kEmpty},     {&roots, "\t\x01", NameCheck::kEmpty},
  };
  for (const Row& r : rows) EXPECT_EQ(check_group_name(clean_group_name(r.typed), r.list), r.expected) << r.typed;

  // name_in_tree searches nested groups and matches a MAC address without regard to case.
  EXPECT_TRUE(name_in_tree(&roots, "00:0C:29:AA:BB:CC"));
  EXPECT_TRUE(name_in_tree(&roots, "10.0.0.1"));
  EXPECT_FALSE(name_in_tree(&roots, "10.0.0.2"));

  // Removing Office also takes the Inner group and its MAC address, so the search below no longer
  // finds it. A node that is not in the tree is refused with false.
  EXPECT_TRUE(remove_group_node(&roots, office));  // with its group and address
  EXPECT_EQ(roots.count(), 1);
  EXPECT_FALSE(name_in_tree(&roots, "00:0c:29:aa:bb:cc"));
  GroupNode stranger("x", kGroupKindGroup);
  EXPECT_FALSE(remove_group_node(&roots, &stranger));
  for (GroupNode* n : roots.items<GroupNode>()) delete n;
}

TEST(GroupTrees, NamesAndRows) {
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "组";  // 140 bytes in GBK
  // 63 characters: the file holds 127 bytes of GBK, and a 64th character would be cut in half.
  EXPECT_EQ(clean_group_name(long_name), long_name.substr(0, 63 * 3));
  EXPECT_EQ(clean_group_name("a" + long_name), "a" + long_name.substr(0, 63 * 3));
  GroupNode a("10.0.0.1", kGroupKindAddress);
  a.prefix_index = 23;
  // The printed prefix length is prefix_index plus one; kNoPrefix prints the address alone.
  EXPECT_EQ(ip_row_text(&a), "10.0.0.1 /24");
  a.prefix_index = 31;
  EXPECT_EQ(ip_row_text(&a), "10.0.0.1 /32");
  a.prefix_index = kNoPrefix;
  EXPECT_EQ(ip_row_text(&a), "10.0.0.1");

  struct Row {
    const char* digits;
    bool ok;
    const char* text;
  } rows[] = {{"000C29AABBCC", true, "00:0C:29:AA:BB:CC"},
              {"000c29aAbBcC", true, "00:0c:29:aA:bB:cC"},
              {"000C29AABBC", false, ""},
              {"000C29AABBCCD", false, ""},
              {"000C29AABBCG", false, ""}};
  for (const Row& r : rows) {
    std::string text;
    EXPECT_EQ(mac_text_from_digits(r.digits, &text), r.ok) << r.digits;
    if (r.ok) {
      EXPECT_EQ(text, r.text);
    }
  }
}

// An empty table gives -1. Otherwise an exact name wins: "eth1" finds 3, not the "ETH1" at 2. A
// name with no exact match is then looked up without case, as "Eth0" finds 1. "veth0" does not
// count as "eth0". An unknown or empty name falls back to 0.
TEST(AdapterPage, FindsTheDeviceExactlyThenWithoutCase) {
  auto table = std::make_unique<AdapterTable>();
  EXPECT_EQ(find_adapter_index(*table, "eth0"), -1);
  const char* names[] = {"veth0", "eth0", "ETH1", "eth1"};
  for (const char* n : names) std::strcpy(table->records[table->count++].device_name, n);
  struct Row {
    const char* device;
    int index;
  } rows[] = {{"eth0", 1}, {"veth0", 0}, {"eth1", 3}, {"ETH1", 2}, {"Eth0", 1}, {"wlan0", 0}, {"", 0}};
  for (const Row& r : rows) EXPECT_EQ(find_adapter_index(*table, r.device), r.index) << r.device;
}

TEST(AdapterPage, GatewaysOfOneInterfaceFromTheRouteTable) {
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "veth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
      "eth0\t00000000\t0200000A\t0003\t0\t0\t200\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_gateways_from_route_table(route, "eth0"), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(default_gateways_from_route_table(route, "veth0"), (std::vector<std::string>{"192.168.1.1"}));
  EXPECT_TRUE(default_gateways_from_route_table(route, "eth").empty());
}

TEST(AdapterPage, RowsInOrder) {
  AdapterRecord r{};
  std::strcpy(r.description, "eth0");
  std::strcpy(r.speed_text, "1000M/秒");
  std::strcpy(r.current_mac, "00:0C:29:00:00:02");
  std::strcpy(r.permanent_mac, "00:0C:29:00:00:01");
  InterfaceAddresses system;
  system.found = true;
  system.addresses = {{"10.0.0.5", "255.0.0.0"}, {"192.168.1.5", "255.255.255.0"}};
  system.gateways = {"10.0.0.1"};
  std::vector<std::string> labels;
  // Each address adds an IP row and a mask row, then the gateways follow, then the adapter
  // details.
  for (const auto& [label, value] : adapter_rows(r, system)) labels.push_back(label);
  const std::vector<std::string> expected = {"描述信息", "IP地址", "子网掩码", "IP地址", "子网掩码", "网关地址",
                                             "连接速度", "连接状态", "网卡中固化的MAC地址", "当前使用的MAC地址",
                                             "传输缓存大小", "接收缓存大小", "发送块大小", "接收块大小", "最大包大小"};
  EXPECT_EQ(labels, expected);
  auto rows = adapter_rows(r, system);
  // The permanent MAC row comes before the current MAC row, at index 8 and 9.
  EXPECT_EQ(rows[8].second, "00:0C:29:00:00:01");
  EXPECT_EQ(rows[9].second, "00:0C:29:00:00:02");
  // With no interface found, the address and gateway rows are gone and 9 rows remain.
  EXPECT_EQ(adapter_rows(r, InterfaceAddresses{}).size(), 9u);  // no interface: details only
}

TEST(AdapterPage, ApplyStoresDeviceAndDefaultsKeepingTheRestOfSystemCfg) {
  testsupport::TempDir dir;
  testsupport::OrdinaryUserFolders folders(dir);
  const auto cfg = dir.write("bin/conf/system.cfg",
                             "[SYSTEM]\n; ring slots\nMAXFRAMECOUNT=20000\n\n[INIT]\n; defaults\nDefaultName=X\n"
                             "DefaultDevice=old0\nDefaultPromiscuous=1\n\n[PERFORMANCE]\nAnalyzeIP=true\n");
  auto table = std::make_unique<AdapterTable>();
  std::strcpy(table->records[0].device_name, "lo");
  std::strcpy(table->records[1].device_name, "veth7");
  table->count = 2;
  auto p = fresh_project();

  const std::string before = read_file(cfg);
  // The first flag sets promiscuous mode, here off. The second flag asks to save the choice as the
  // default; with it off, only the project changes.
  EXPECT_TRUE(apply_adapter_page(1, false, false, *table, p.get()));
  EXPECT_STREQ(p->device, "veth7");
  EXPECT_EQ(p->promiscuous, 0);
  EXPECT_EQ(read_file(cfg), before);  // not the default: the file stays as it was

  std::filesystem::path written;
  EXPECT_TRUE(apply_adapter_page(1, false, true, *table, p.get(), &written));
  EXPECT_EQ(written, cfg);  // this operator may write the shipped file
  // As the default, the device and promiscuous flag are rewritten in [INIT], while other keys,
  // sections and comment lines stay in place.
  EXPECT_EQ(platform::ini_read_string(cfg, "INIT", "DefaultDevice", "", 256), "veth7");
  EXPECT_EQ(platform::ini_read_string(cfg, "INIT", "DefaultPromiscuous", "", 256), "0");
  const std::string after = read_file(cfg);
  for (const char* kept : {"; ring slots", "MAXFRAMECOUNT=20000", "; defaults", "DefaultName=X", "AnalyzeIP=true"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;

  // No selection (an empty table): nothing is stored.
  std::strcpy(p->device, "keep");
  // An index of -1, or one equal to count, selects nothing: the project keeps its device and the
  // call still reports success.
  EXPECT_TRUE(apply_adapter_page(-1, true, true, *table, p.get()));
  EXPECT_STREQ(p->device, "keep");
  EXPECT_TRUE(apply_adapter_page(2, true, true, *table, p.get()));
  EXPECT_STREQ(p->device, "keep");

  // An operator who may not write the shipped file: the defaults go to their own settings, and are the
  // ones a new project takes; the shipped file stays as it was.
  folders.ProtectConf();
  {
    testsupport::AsOrdinaryUser user;
    // When the shipped conf folder is protected, the defaults go to system.cfg in the operator's
    // settings folder. create_project then reads them back for a new project.
    EXPECT_TRUE(apply_adapter_page(0, true, true, *table, p.get(), &written));
    EXPECT_EQ(written, folders.settings() / "system.cfg");
    std::unique_ptr<ProjectInfo> fresh(create_project());
    EXPECT_STREQ(fresh->device, "lo");
    EXPECT_EQ(fresh->promiscuous, 1);
  }
  EXPECT_EQ(read_file(cfg), after);

  // Nowhere to write (no settings folder of the operator's, the shipped folder gone) is reported.
  g_user_settings_dir.clear();
  std::filesystem::remove_all(folders.conf());
  EXPECT_FALSE(apply_adapter_page(0, true, true, *table, p.get()));
}
