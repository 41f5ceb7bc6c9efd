// Blacklists, DNS checks and dynamic-domain patterns.
#include <gtest/gtest.h>

#include <random>

#include "engine/config/text_helpers.h"
#include "engine/dyndomain.h"
#include "tests/support/temp_dir.h"

namespace {

class DynDomainTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_dyn_patterns(); }
  void TearDown() override {
    clear_dyn_patterns();
    g_dyn_enabled = true;
  }
};

const char* described(const DynPattern* p) { return p ? p->description : "-"; }

TEST_F(DynDomainTest, FirstMatchInTableOrder) {
  add_dyn_pattern("*.3322.org", "希网");
  add_dyn_pattern("*.ORG", "org");        // a suffix pattern, letters in any case
  add_dyn_pattern("a?c.*", "general");
  add_dyn_pattern("Exact.Name", "exact");
  add_dyn_pattern("*xyz", "bare suffix");
  add_dyn_pattern("*.org", "second org");  // never wins: *.ORG comes first
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"host.3322.org", "希网"},
      {"HOST.3322.ORG", "希网"},
      {"example.org", "org"},
      {"abc.net", "general"},
      {"abc.org", "org"},         // general pattern is later than *.ORG
      {"exact.name", "exact"},
      {"exact.name.x", "-"},
      {"xyz", "bare suffix"},
      {"axyz", "bare suffix"},
      {"yz", "-"},
      {"3322.org", "org"},        // "*.3322.org" needs the dot
      {"", "-"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(described(match_dyn_pattern(c.name)), c.expected) << c.name;
    EXPECT_STREQ(described(match_dyn_pattern_one_by_one(c.name)), c.expected) << c.name;
  }
}

TEST_F(DynDomainTest, IndexEqualsOneByOneWalk) {
  std::mt19937 rng(11);
  const char* pieces[] = {"a", "b", "A", ".", "ab", "*", "?", "org", "Org", ".org", "x"};
  auto random_text = [&](int parts) {
    std::string s;
    for (int i = 0; i < parts; ++i) s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    return s;
  };
  for (int i = 0; i < 600; ++i) add_dyn_pattern(random_text(1 + rng() % 4).c_str(), std::to_string(i).c_str());
  for (int i = 0; i < 3000; ++i) {
    std::string name = random_text(1 + rng() % 6);
    for (char& c : name)
      if (c == '*' || c == '?') c = 'q';
    ASSERT_EQ(match_dyn_pattern(name.c_str()), match_dyn_pattern_one_by_one(name.c_str())) << name;
  }
}

TEST_F(DynDomainTest, TableAndFieldLimits) {
  std::string long_field(200, 'x');
  long_field += "中文";
  ASSERT_TRUE(add_dyn_pattern(long_field.c_str(), ("说明" + long_field).c_str()));
  EXPECT_EQ(strlen(dyn_pattern(0).pattern), 127u);
  // The description is cut on a character boundary.
  std::string d = dyn_pattern(0).description;
  EXPECT_LE(d.size(), 127u);
  EXPECT_EQ(d.rfind("说明", 0), 0u);
  for (int i = 1; i < kMaxDynPatterns; ++i) ASSERT_TRUE(add_dyn_pattern("*.x", "x"));
  EXPECT_FALSE(add_dyn_pattern("*.y", "y"));
  EXPECT_EQ(dyn_pattern_count(), kMaxDynPatterns);
}

TEST_F(DynDomainTest, LoadsFile) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  g_dyn_enabled = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(load_dyndomain_patterns());
  EXPECT_TRUE(g_dyn_enabled);
  dir.write("bin/conf/dyndomain.cfg",
            "enable=FALSE\nadd=*.3322.org|希网|动态\nadd=nobar\nno equals\n# x\nADD = *.no-ip.com | No-IP \n");
  EXPECT_TRUE(load_dyndomain_patterns());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no diagnostics for this file
  EXPECT_FALSE(g_dyn_enabled);
  ASSERT_EQ(dyn_pattern_count(), 2);
  EXPECT_STREQ(dyn_pattern(0).pattern, "*.3322.org");
  EXPECT_STREQ(dyn_pattern(0).description, "希网|动态");  // a further bar belongs to the description
  EXPECT_STREQ(dyn_pattern(1).description, "No-IP");
  dir.write("bin/conf/dyndomain.cfg", "enable=True\n");
  EXPECT_TRUE(load_dyndomain_patterns());
  EXPECT_TRUE(g_dyn_enabled);
}

TEST(DynDomainShipped, DefaultFileLoads) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  std::filesystem::copy_file(std::string(QUARVEX_SOURCE_DIR) + "/conf/dyndomain.cfg", dir.path() / "bin/conf/dyndomain.cfg");
  clear_dyn_patterns();
  ASSERT_TRUE(load_dyndomain_patterns());
  EXPECT_GT(dyn_pattern_count(), 10);
  EXPECT_NE(match_dyn_pattern("myhost.3322.org"), nullptr);
  EXPECT_NE(match_dyn_pattern("box.DynDNS.org"), nullptr);
  EXPECT_EQ(match_dyn_pattern("www.example.com"), nullptr);
  clear_dyn_patterns();
}

}  // namespace
