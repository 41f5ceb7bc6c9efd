/*
 * Tests for creating a new project record and for the small project helpers. create_project reads
 * its defaults from bin/conf/system.cfg under a temporary install directory and falls back to
 * fixed values when the file, its init section or a usable value is missing. Each NewProject test
 * gets its own TempDir and ScopedInstallDir, so a config that make writes is seen only by that
 * test's create_project call. The remaining tests cover project number validation, the analysis
 * method table, how group node names are cut, and that deleting a ProjectInfo frees the filter
 * list and both group trees it holds.
 */
#include "engine/project/project.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// create_project hands back a heap record that the test owns, so plain delete is the right way to
// free it.
struct ProjectDeleter {
  void operator()(ProjectInfo* p) const { delete p; }
};
using ProjectPtr = std::unique_ptr<ProjectInfo, ProjectDeleter>;

class NewProject : public ::testing::Test {
 protected:
  // The config has to be written before create_project, because the defaults are read at creation.
  // A null pointer writes no system.cfg, so the built-in defaults apply.
  ProjectPtr make(const std::string* system_cfg) {
    if (system_cfg) dir_.write("bin/conf/system.cfg", *system_cfg);
    return ProjectPtr(create_project());
  }
  testsupport::TempDir dir_;
  // install_ is declared after dir_, so it is built from an already constructed dir_ and destroyed
  // before it.
  testsupport::ScopedInstallDir install_{dir_};
};

// These are the fields that creation sets whatever the config says. ASSERT here leaves only this
// helper, not the calling test, so the checks that follow are skipped when one of the lists is
// missing.
void expect_creation_values(const ProjectInfo& p) {
  EXPECT_EQ(p.duration, 0);
  EXPECT_EQ(p.reserved_word, 0);
  EXPECT_EQ(p.unconfigured, 1);
  EXPECT_EQ(p.ip_node_limit, 99999999);
  EXPECT_EQ(p.realtime_analysis, 1);
  EXPECT_EQ(p.use_aliases, 0);
  EXPECT_EQ(p.ip_limit_choice, 0);
  EXPECT_EQ(p.duration_choice, 0);
  EXPECT_EQ(p.start_time, 0);
  EXPECT_EQ(p.filter_count, 0);
  EXPECT_EQ(p.mac_root_count, 0);
  EXPECT_EQ(p.ip_root_count, 0);
  EXPECT_EQ(p.analysis_method, 0);
  EXPECT_EQ(p.save_packets, 1);
  EXPECT_EQ(p.reserved_switch, 1);
  EXPECT_EQ(p.check_blacklists, 1);
  EXPECT_EQ(p.save_device_as_default, 1);
  for (char c : p.reserved_text) ASSERT_EQ(c, 0);
  ASSERT_NE(p.filters, nullptr);
  ASSERT_NE(p.mac_groups, nullptr);
  ASSERT_NE(p.ip_groups, nullptr);
  EXPECT_TRUE(p.filters->empty());
}

// With no system.cfg at all, the fixed defaults are used.
TEST_F(NewProject, DefaultsWithoutSystemCfg) {
  ProjectPtr p = make(nullptr);
  EXPECT_STREQ(p->name, "未命名");
  EXPECT_STREQ(p->number, "0000000000");
  EXPECT_STREQ(p->device, "");
  EXPECT_EQ(p->promiscuous, 1);
  expect_creation_values(*p);
}

// A DefaultName under [SYSTEM] is ignored, so only the init section is searched for these keys.
TEST_F(NewProject, DefaultsWithoutInitSection) {
  const std::string cfg = "[SYSTEM]\nMAXFRAMECOUNT=5000\nDefaultName=not here\n";
  ProjectPtr p = make(&cfg);
  EXPECT_STREQ(p->name, "未命名");
  EXPECT_STREQ(p->number, "0000000000");
  EXPECT_STREQ(p->device, "");
  EXPECT_EQ(p->promiscuous, 1);
}

TEST_F(NewProject, ShippedSystemCfgGivesTheDefaults) {
  std::filesystem::copy_file(std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf" / "system.cfg",
                             install_.conf() / "system.cfg");
  ProjectPtr p(create_project());
  EXPECT_STREQ(p->name, "未命名");
  EXPECT_STREQ(p->number, "0000000000");
  EXPECT_STREQ(p->device, "");
  EXPECT_EQ(p->promiscuous, 1);
  expect_creation_values(*p);
}

// Here the section is written "[init]" and the key "defaultname", with spaces around '=' and CRLF
// line ends. Since the values still come through, section and key names match without regard to
// case, and the spaces and the carriage return are stripped from the value.
TEST_F(NewProject, ValuesFromInitSection) {
  const std::string cfg =
      "[init]\r\ndefaultname = 网络审计\r\nDefaultProjectID=2024000001\r\nDefaultDevice=enp3s0\r\n"
      "DefaultPromiscuous=0\r\n";
  ProjectPtr p = make(&cfg);
  EXPECT_STREQ(p->name, "网络审计");
  EXPECT_STREQ(p->number, "2024000001");
  EXPECT_STREQ(p->device, "enp3s0");
  EXPECT_EQ(p->promiscuous, 0);
  expect_creation_values(*p);
}

// Leading digits are read as a decimal number and any nonzero result gives 1. "256" gives 1, not a
// byte wrapped to 0. "2x" gives 1, because the trailing text is ignored. " 1" gives 1, because the
// leading space is skipped. Empty or non-numeric text gives 0.
TEST_F(NewProject, PromiscuousIsReadAsDecimal) {
  struct Case {
    const char* value;
    uint8_t expected;
  } cases[] = {{"0", 0}, {"abc", 0}, {"", 0}, {"1", 1}, {" 1", 1}, {"01", 1}, {"256", 1}, {"2x", 1}};
  for (const Case& c : cases) {
    const std::string cfg = std::string("[INIT]\nDefaultPromiscuous=") + c.value + "\n";
    ProjectPtr p = make(&cfg);
    EXPECT_EQ(p->promiscuous, c.expected) << '"' << c.value << '"';
  }
}

TEST_F(NewProject, ValuesAreReadIntoA256ByteBuffer) {
  std::string long_name;
  // Each "名" is three bytes in UTF-8, so 100 of them make 300 bytes, which is longer than the
  // buffer.
  for (int i = 0; i < 100; ++i) long_name += "名";  // 300 bytes
  const std::string cfg = "[INIT]\nDefaultName=" + long_name + "\nDefaultDevice=" + std::string(400, 'd') + "\n";
  ProjectPtr p = make(&cfg);
  // The value is cut at 255 bytes plus the NUL. Here 255 bytes is exactly 85 three-byte
  // characters, so no character is split.
  EXPECT_EQ(std::strlen(p->name), 255u);  // 85 whole characters
  EXPECT_EQ(std::string(p->name), long_name.substr(0, 255));
  EXPECT_EQ(std::string(p->device), std::string(255, 'd'));
}

// A number that holds path separators fails validation, so the default number stays.
TEST_F(NewProject, UnusableDefaultNumberIsNotTaken) {
  const std::string cfg = "[INIT]\nDefaultProjectID=../../etc\n";
  ProjectPtr p = make(&cfg);
  EXPECT_STREQ(p->number, "0000000000");
}

// Null, empty, "." and "..", slash, backslash and control characters (DEL among them) are refused.
// Dots mixed with other text, "..." itself and non-ASCII text are accepted.
TEST(ProjectNumber, Validation) {
  struct Case {
    const char* number;
    bool valid;
  } cases[] = {
      {"0000000000", true}, {"工程-01", true},  {"a.b", true},     {"...", true},
      {"", false},          {".", false},       {"..", false},     {"a/b", false},
      {"a\\b", false},      {"a\tb", false},    {"a\nb", false},   {"\x7F", false},
      {"/", false},         {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_project_number(c.number), c.valid) << (c.number ? c.number : "null");
}

// The table has one row per analysis method. Rows 2 to 4 are the high-speed methods, and only row
// 4 shortens the capture length.
TEST(AnalysisMethods, LabelsAndSettings) {
  struct Row {
    const char* label;
    int32_t save_packets;
    int32_t reserved_switch;
    int snaplen;
    bool dns_query_check;
    bool high_speed;
  } rows[kMethodCount] = {
      {"实时分析,保存数据包", 1, 0, 65535, false, false},
      {"实时分析,不保存数据包", 0, 0, 65535, false, false},
      {"[高速] 域名、IP过滤(保存数据包)", 1, 1, 65535, true, true},
      {"[高速] 域名、IP过滤(不保存数据包)", 1, 0, 65535, true, true},
      {"[高速] IP过滤(不保存数据包)", 0, 0, 96, false, true},
  };
  for (int m = 0; m < kMethodCount; ++m) {
    EXPECT_STREQ(kAnalysisMethods[m].label, rows[m].label) << m;
    EXPECT_EQ(kAnalysisMethods[m].save_packets, rows[m].save_packets) << m;
    EXPECT_EQ(kAnalysisMethods[m].reserved_switch, rows[m].reserved_switch) << m;
    EXPECT_EQ(kAnalysisMethods[m].snaplen, rows[m].snaplen) << m;
    EXPECT_EQ(kAnalysisMethods[m].dns_query_check, rows[m].dns_query_check) << m;
    EXPECT_EQ(is_high_speed_method(m), rows[m].high_speed) << m;
  }
}

// The in-memory name is UTF-8 but is limited to what 127 GBK bytes can hold, and it is cut only at
// a character boundary.
TEST(GroupNodes, ConstructionAndCut) {
  GroupNode group("网关", kGroupKindGroup);
  EXPECT_STREQ(group.name, "网关");
  EXPECT_EQ(group.kind, kGroupKindGroup);
  EXPECT_EQ(group.prefix_index, kNoPrefix);
  EXPECT_TRUE(group.children.empty());

  std::string long_name(126, 'g');
  // 126 ASCII bytes plus one three-byte character is 129 bytes, so the whole character is dropped
  // and 126 bytes remain.
  long_name += "网";  // would end inside the character at 127 bytes
  GroupNode cut(long_name.c_str(), kGroupKindAddress);
  EXPECT_EQ(std::string(cut.name), std::string(126, 'g'));
  GroupNode exact(std::string(127, 'x').c_str(), kGroupKindAddress);
  EXPECT_EQ(std::strlen(exact.name), 127u);
  // The file holds 127 bytes of GBK: 63 Chinese characters (189 bytes in UTF-8) and no more.
  std::string chinese;
  // In GBK, 64 characters are 128 bytes, one byte over the limit, so 63 remain; those are 189
  // bytes in UTF-8.
  for (int i = 0; i < 64; ++i) chinese += "网";
  GroupNode wide(chinese.c_str(), kGroupKindGroup);
  EXPECT_EQ(std::string(wide.name), chinese.substr(0, 63 * 3));
}

// Deleting the record frees its three lists, every filter in them and every group node at any
// depth.
TEST(ProjectRecord, OwnsItsFiltersAndGroupTrees) {
  // Under the sanitizer build this also proves nothing leaks and nothing is freed twice.
  ProjectInfo* p = new ProjectInfo;
  p->filters = new PtrList;
  p->mac_groups = new PtrList;
  p->ip_groups = new PtrList;
  auto* filter = new FilterRecord{};
  std::strcpy(filter->expression, "host 10.0.0.1");
  p->filters->AddTail(filter);
  auto* root = new GroupNode("本地网段", kGroupKindGroup);
  auto* sub = new GroupNode("子组", kGroupKindGroup);
  sub->children.AddTail(new GroupNode("10.0.0.0", kGroupKindAddress));
  root->children.AddTail(sub);
  root->children.AddTail(new GroupNode("10.0.1.1", kGroupKindAddress));
  p->mac_groups->AddTail(new GroupNode("00:11:22:33:44:55", kGroupKindAddress));
  p->ip_groups->AddTail(root);
  delete p;

  // Its lists were never created, and the record must still be destroyed cleanly when it goes out
  // of scope.
  ProjectInfo bare;  // lists never made
}

}  // namespace
