// The alias files' line rules (shared by the alias dialogs and the engine's alias maps) and the entry
// rules of the alias dialogs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/names/alias_file.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/alias_dialogs.h"

namespace {

using testsupport::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string times(const char* unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

TEST(AliasFileRead, LineRules) {
  const std::string long_alias(300 - 9, 'x');  // "10.0.0.9^" + 291 = 300 characters
  struct Case {
    std::string line;
    std::vector<AliasLine> rows;
  } cases[] = {
      {"192.168.0.1^网关\r\n", {{"192.168.0.1", "网关"}}},
      {"  192.168.0.1^网关  \r\n", {{"192.168.0.1", "网关"}}},
      {"192.168.0.1 ^ 网关\r\n", {{"192.168.0.1 ", " 网关"}}},
      {"10.0.0.1^a^b\n", {{"10.0.0.1", "a^b"}}},
      {"10.0.0.9^" + long_alias + "\r\n", {{"10.0.0.9", std::string(255 - 9, 'x')}}},
      {"no caret here\r\n", {}},
      {"\r\n", {}},
      {"\t80^http\t", {{"80", "http"}}},  // last line without a line end
      {"^alone\r\n", {{"", "alone"}}},
      // The 255 are counted in GBK, a Chinese character as 2: 8 + 123 * 2 = 254, and the 124th would end
      // past the 255th byte, so it goes whole.
      {"1.2.3.4^" + times("网", 130) + "\r\n", {{"1.2.3.4", times("网", 123)}}},
      {"1.2.3.4^" + times("网", 90) + "\r\n", {{"1.2.3.4", times("网", 90)}}},
      // A character GBK cannot hold counts the four bytes it takes: 8 + 61 * 4 = 252.
      {"1.2.3.4^" + times("😀", 70) + "\r\n", {{"1.2.3.4", times("😀", 61)}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto file = dir.write("ipname.cfg", c.line);
    std::vector<AliasLine> rows;
    ASSERT_TRUE(read_alias_file(file, &rows));
    EXPECT_EQ(rows, c.rows) << c.line;
  }
}

TEST(AliasFileRead, OverLongLineIsNotReadInPieces) {
  TempDir dir;
  // 1500 bytes with a caret past the 1023rd: the tail must not become a row of its own.
  std::string line = "1.1.1.1^" + std::string(1100, 'a') + "^2.2.2.2^tail\r\n";
  auto file = dir.write("x.cfg", line + "3.3.3.3^ok\r\n");
  std::vector<AliasLine> rows;
  ASSERT_TRUE(read_alias_file(file, &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "1.1.1.1");
  EXPECT_EQ(rows[0].alias.size(), 255u - 8u);
  EXPECT_EQ(rows[1], (AliasLine{"3.3.3.3", "ok"}));
}

TEST(AliasFileRead, MissingFileReportsFalse) {
  TempDir dir;
  std::vector<AliasLine> rows{{"a", "b"}};
  EXPECT_FALSE(read_alias_file(dir.path() / "none.cfg", &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(AliasFileWrite, CrLfLinesInOrderAndReadBack) {
  TempDir dir;
  const std::vector<AliasLine> rows = {{"10.0.0.1", "a^b"}, {"192.168.0.1", "网关"}, {"1.1.1.1", "dns"}};
  auto file = dir.path() / "ipname.cfg";
  std::string error;
  ASSERT_TRUE(write_alias_file(file, rows, &error)) << error;
  EXPECT_EQ(slurp(file), "10.0.0.1^a^b\r\n192.168.0.1^网关\r\n1.1.1.1^dns\r\n");
  std::vector<AliasLine> back;
  ASSERT_TRUE(read_alias_file(file, &back));
  EXPECT_EQ(back, rows);

  // A Chinese alias of 120 characters fits its line (12 + 240 GBK bytes) and comes back whole.
  const std::vector<AliasLine> chinese = {{"192.168.0.1", times("网", 120)}, {"10.0.0.2", "x"}};
  ASSERT_TRUE(alias_line_fits(chinese[0].key, chinese[0].alias));
  ASSERT_TRUE(write_alias_file(file, chinese, &error)) << error;
  ASSERT_TRUE(read_alias_file(file, &back));
  EXPECT_EQ(back, chinese);

  ASSERT_TRUE(write_alias_file(file, {}, &error));
  EXPECT_EQ(slurp(file), "");
}

TEST(AliasFileWrite, FailedWriteKeepsTheOldFileAndSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  auto file = dir.write("conf/ipname.cfg", "1.1.1.1^old\r\n");
  ASSERT_EQ(chmod((dir.path() / "conf").c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(write_alias_file(file, {{"2.2.2.2", "new"}}, &error));
  EXPECT_FALSE(error.empty());
  chmod((dir.path() / "conf").c_str(), 0755);
  EXPECT_EQ(slurp(file), "1.1.1.1^old\r\n");
}

TEST(AliasFileWrite, FailsWhenTheFolderIsMissing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(write_alias_file(dir.path() / "gone" / "ipname.cfg", {{"1.1.1.1", "x"}}, &error));
}

// The engine's maps read the same files with the same rules.
TEST(AliasFileRead, EngineMapsShareTheRules) {
  TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  std::ofstream(install.conf() / "ipname.cfg", std::ios::binary) << "  10.0.0.1^a^b  \r\nbad line\r\n";
  std::ofstream(install.conf() / "macname.cfg", std::ios::binary) << "AA:BB:CC:DD:EE:FF^router\r\n";
  load_alias_tables();
  ASSERT_NE(find_alias(g_ip_alias_map, "10.0.0.1"), nullptr);
  EXPECT_STREQ(find_alias(g_ip_alias_map, "10.0.0.1"), "a^b");
  // Packets give lower case.
  ASSERT_NE(find_alias(g_mac_alias_map, "aa:bb:cc:dd:ee:ff"), nullptr);
  EXPECT_STREQ(find_alias(g_mac_alias_map, "aa:bb:cc:dd:ee:ff"), "router");
  clear_name_map(g_ip_alias_map);
  clear_name_map(g_mac_alias_map);
}

TEST(AliasEntryRules, Table) {
  const std::string fits(255 - 12, 'y');  // "192.168.0.1^" is 12 bytes
  struct Case {
    AliasKind kind;
    std::string key;
    std::string alias;
    bool accepted;
    std::string message_or_key;
    std::string stored_alias;
  } cases[] = {
      {AliasKind::kIp, "192.168.0.1", "网关", true, "192.168.0.1", "网关"},
      {AliasKind::kIp, "0.0.0.0", "any", true, "0.0.0.0", "any"},
      {AliasKind::kIp, "192.168.0.1", "", false, "请输入别名", ""},
      {AliasKind::kIp, "192.168.0.1", "\t\x01\r\n", false, "请输入别名", ""},
      {AliasKind::kIp, "192.168.0.1", "a\tb\r\nc", true, "192.168.0.1", "abc"},
      {AliasKind::kIp, "192.168.0.1", fits, true, "192.168.0.1", fits},
      {AliasKind::kIp, "192.168.0.1", fits + "z", false, "别名太长", ""},
      // Counted in GBK: "192.168.0.1^" and 121 Chinese characters make 254 bytes, 122 make 256.
      {AliasKind::kIp, "192.168.0.1", times("网", 120), true, "192.168.0.1", times("网", 120)},
      {AliasKind::kIp, "192.168.0.1", times("网", 121), true, "192.168.0.1", times("网", 121)},
      {AliasKind::kIp, "192.168.0.1", times("网", 122), false, "别名太长", ""},
      {AliasKind::kIp, "192.168.0.1", "x" + times("网", 121), true, "192.168.0.1", "x" + times("网", 121)},
      // Typed longer than any line: cut on a character, then refused as too long.
      {AliasKind::kIp, "192.168.0.1", times("网", 300), false, "别名太长", ""},
      {AliasKind::kMac, "AA:BB:CC:DD:EE:FF", "r", true, "AA:BB:CC:DD:EE:FF", "r"},
      {AliasKind::kMac, "00:1a:2B:3c:4D:5e", "r", true, "00:1a:2B:3c:4D:5e", "r"},
      {AliasKind::kMac, "AA:BB:CC:DD:EE:F_", "r", false, "输入的MAC地址不正确", ""},
      {AliasKind::kMac, "AA:BB:CC: D:EE:FF", "r", false, "输入的MAC地址不正确", ""},
      {AliasKind::kMac, "AA:BB:CC:DD:EE:F", "r", false, "输入的MAC地址不正确", ""},
      {AliasKind::kMac, "AA:BB:CC:DD:EG:FF", "r", false, "输入的MAC地址不正确", ""},
      // The address is tested before the alias.
      {AliasKind::kMac, "AA:BB:CC:DD:EE:_F", "", false, "输入的MAC地址不正确", ""},
      {AliasKind::kMac, "AA:BB:CC:DD:EE:FF", "", false, "请输入别名", ""},
      {AliasKind::kPort, "80", "http", true, "80", "http"},
      {AliasKind::kPort, "65535", "top", true, "65535", "top"},
  };
  for (const Case& c : cases) {
    AliasEntryResult r = check_alias_entry(c.kind, c.key, c.alias);
    EXPECT_EQ(r.accepted, c.accepted) << c.key << " / " << c.alias;
    if (c.accepted) {
      EXPECT_EQ(r.line.key, c.message_or_key);
      EXPECT_EQ(r.line.alias, c.stored_alias);
    } else {
      EXPECT_EQ(r.message, c.message_or_key) << c.key;
    }
  }
}

}  // namespace
