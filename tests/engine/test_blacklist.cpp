// Blacklists, DNS checks and dynamic-domain patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/config/text_helpers.h"
#include "engine/alerts/blacklist.h"
#include "engine/alerts/dyndomain.h"
#include "engine/names/name_map.h"
#include "tests/support/recording_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

// Fixture for the dynamic-domain table: the pattern table and g_dyn_enabled are globals, so each
// test starts and ends with an empty table. The switch is turned back on afterwards because
// LoadsFile turns it off through the file's enable line.
class DynDomainTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_dyn_patterns(); }
  void TearDown() override {
    clear_dyn_patterns();
    g_dyn_enabled = true;
  }
};

// Turns a lookup result into comparable text: the pattern's description, or "-" when the lookup
// returned null (no match).
const char* described(const DynPattern* p) { return p ? p->description : "-"; }

// Both the indexed lookup and the one-by-one walk must pick the earliest added pattern that
// matches. For example, "abc.org" fits both "*.ORG" (second) and "a?c.*" (third), and gets "org".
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

// A seeded random comparison: 600 patterns from letters, dots, wildcards and mixed-case "org"
// pieces, then 3000 names. Both lookups must return the same entry pointer, not just an equal
// description, and seed 11 makes a failing name reproducible.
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
    // Wildcard characters appear only in patterns, so the names get 'q' in their place.
    for (char& c : name)
      if (c == '*' || c == '?') c = 'q';
    ASSERT_EQ(match_dyn_pattern(name.c_str()), match_dyn_pattern_one_by_one(name.c_str())) << name;
  }
}

std::string times(const char* unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

// A pattern and a description keep 127 bytes counted in GBK, cut on a character: a Chinese character
// counts 2, the euro sign 1, a character GBK cannot hold the 4 bytes it takes in the file.
TEST_F(DynDomainTest, FieldsKeep127GbkBytes) {
  // Worked numbers: 70 "网" at 2 GBK bytes each make 140, and 63 of them make 126 (a 64th would
  // reach 128). A leading "a" gives 1 + 126 = 127 exactly. "说明", 61 "网" and "x" make 4 + 122 + 1 =
  // 127, which fits. Emoji count 4 bytes each, so 31 give 124.
  const struct {
    const char* what;
    std::string text, kept;
  } rows[] = {
      {"letters", std::string(200, 'x') + "中文", std::string(127, 'x')},
      {"Chinese, the 64th would pass 127", times("网", 70), times("网", 63)},
      {"a letter and Chinese, exactly 127", "a" + times("网", 70), "a" + times("网", 63)},
      {"a text that fits stays whole", "说明" + times("网", 61) + "x", "说明" + times("网", 61) + "x"},
      {"euro signs, one GBK byte each", times("€", 200), times("€", 127)},
      {"characters GBK cannot hold", times("😀", 40), times("😀", 31)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    clear_dyn_patterns();
    // The same text serves as pattern and description, so one row checks the cut of both fields.
    ASSERT_TRUE(add_dyn_pattern(row.text.c_str(), row.text.c_str()));
    EXPECT_EQ(std::string(dyn_pattern(0).pattern), row.kept);
    EXPECT_EQ(std::string(dyn_pattern(0).description), row.kept);
  }
  // The file's fields are cut the same way.
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  clear_dyn_patterns();
  // 40 "希网" pairs are 80 characters, or 160 GBK bytes. 63 characters make 126, so 31 pairs plus
  // one "希" are kept.
  dir.write("bin/conf/dyndomain.cfg", "add=*.3322.org|" + times("希网", 40) + "\n");
  ASSERT_TRUE(load_dyndomain_patterns());
  ASSERT_EQ(dyn_pattern_count(), 1);
  EXPECT_EQ(std::string(dyn_pattern(0).description), times("希网", 31) + "希");
}

// Identical patterns are stored as separate entries, so the table fills with "*.x". The first add
// past kMaxDynPatterns fails and leaves the count unchanged.
TEST_F(DynDomainTest, TableLimit) {
  ASSERT_TRUE(add_dyn_pattern("*.x", "x"));
  for (int i = 1; i < kMaxDynPatterns; ++i) ASSERT_TRUE(add_dyn_pattern("*.x", "x"));
  EXPECT_FALSE(add_dyn_pattern("*.y", "y"));
  EXPECT_EQ(dyn_pattern_count(), kMaxDynPatterns);
}

TEST_F(DynDomainTest, LoadsFile) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  g_dyn_enabled = true;
  // The capture spans the missing-file load too, so the empty result below means neither load
  // printed anything.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(load_dyndomain_patterns());
  EXPECT_TRUE(g_dyn_enabled);
  // Keys are read in any letter case, and spaces around keys and values are trimmed. Lines with no
  // bar after add=, no equals sign, or a leading '#' add nothing, which leaves two patterns.
  dir.write("bin/conf/dyndomain.cfg",
            "enable=FALSE\nadd=*.3322.org|希网|动态\nadd=nobar\nno equals\n# x\nADD = *.no-ip.com | No-IP \n");
  EXPECT_TRUE(load_dyndomain_patterns());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no diagnostics for this file
  EXPECT_FALSE(g_dyn_enabled);
  ASSERT_EQ(dyn_pattern_count(), 2);
  EXPECT_STREQ(dyn_pattern(0).pattern, "*.3322.org");
  EXPECT_STREQ(dyn_pattern(0).description, "希网|动态");  // a further bar belongs to the description
  EXPECT_STREQ(dyn_pattern(1).description, "No-IP");
  // A file holding only an enable line still loads successfully and turns the switch back on.
  dir.write("bin/conf/dyndomain.cfg", "enable=True\n");
  EXPECT_TRUE(load_dyndomain_patterns());
  EXPECT_TRUE(g_dyn_enabled);
}

// The shipped dyndomain.cfg is copied into a temporary install directory. Known dynamic-DNS
// suffixes must then match in any letter case, while an ordinary domain must not.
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

namespace {

using testsupport::Hit;

// A zeroed record with only addresses, ports and UDP transport set, which is enough for the light
// checks below.
std::unique_ptr<PacketRecord> light_record(const char* src, uint16_t sp, const char* dst, uint16_t dp) {
  auto r = std::make_unique<PacketRecord>();
  memset(r.get(), 0, sizeof(PacketRecord));
  snprintf(r->src_addr, sizeof(r->src_addr), "%s", src);
  snprintf(r->dst_addr, sizeof(r->dst_addr), "%s", dst);
  r->src_port = sp;
  r->dst_port = dp;
  r->transport = kTransportUdp;
  return r;
}

// Each test runs against a temporary install directory, and RecordingHooks collects the hits.
// TearDown empties the global lists and dynamic patterns, which are shared between tests.
class BlacklistTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_ip_blacklist.clear();
    g_domain_blacklist.clear();
    clear_dyn_patterns();
    g_dyn_enabled = true;
  }
  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  testsupport::RecordingHooks hooks_;
};

// Without a feature.cfg the load still prints its reading-configuration notice. In the file, keys
// take any case and spaces around an address are trimmed. "^N" sets a domain's level, and a
// missing or non-numeric level gives 0. The add= line puts nothing in the IP list.
TEST_F(BlacklistTest, LoadsFeatureFile) {
  testing::internal::CaptureStdout();
  load_blacklists();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("读取配置文件["), std::string::npos);
  dir_.write("bin/conf/feature.cfg",
             "addip=   6.6.6.6   \nADDDOMAIN=Bad.Example^3\nadddomain=plain.example\nadd=sig|text|x|0|0\n"
             "adddomain=odd.example^x7\n");
  load_blacklists();
  EXPECT_STREQ(find_name_value(g_ip_blacklist, "6.6.6.6"), "6.6.6.6");
  // Domains are kept case-folded, their value as written.
  EXPECT_EQ(find_name_level(g_domain_blacklist, "bad.example"), 3);
  EXPECT_STREQ(find_name_value(g_domain_blacklist, "bad.example"), "Bad.Example");
  EXPECT_EQ(find_name_level(g_domain_blacklist, "plain.example"), 0);
  EXPECT_EQ(find_name_level(g_domain_blacklist, "odd.example"), 0);  // no number after the caret
  EXPECT_EQ(g_ip_blacklist.entry_count(), 1u);
  // A reload replaces both lists.
  dir_.write("bin/conf/feature.cfg", "addip=7.7.7.7\n");
  load_blacklists();
  EXPECT_EQ(find_name_value(g_ip_blacklist, "6.6.6.6"), nullptr);
  EXPECT_TRUE(g_domain_blacklist.empty());
}

TEST_F(BlacklistTest, LightChecks) {
  insert_name_record(g_ip_blacklist, "6.6.6.6", "6.6.6.6", 0);
  insert_name_record(g_domain_blacklist, "bad.example", "bad.example", 2);
  add_dyn_pattern("*.dyn.example", "dyn");
  auto r = light_record("10.0.0.1", 4000, "6.6.6.6", 53);
  check_ip_blacklist_light(r.get(), 77);
  check_dns_query_name(r.get(), "www.bad.example", 78);  // another domain
  check_dns_query_name(r.get(), "BAD.Example", 78);      // any letter case; whatever the project's switch
  check_dns_query_name(r.get(), "a.dyn.example", 79);
  // This 74-character name is on no list and fits no pattern, yet it gives the fourth hit,
  // described as "DNS攻击", with the whole name kept.
  check_dns_query_name(r.get(), (std::string(70, 'x') + ".com").c_str(), 80);
  auto hits = hooks_.hits();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].list, Hit::kBlack);
  EXPECT_EQ(hits[0].address, "10.0.0.1");
  EXPECT_EQ(hits[0].port, 4000);
  EXPECT_EQ(hits[0].other, "6.6.6.6");
  EXPECT_EQ(hits[0].time_sec, 77u);
  EXPECT_EQ(hits[1].list, Hit::kBlack);
  EXPECT_EQ(hits[1].name, "BAD.Example");
  EXPECT_EQ(hits[1].level, 2);
  EXPECT_EQ(hits[2].description, "dyn");
  EXPECT_EQ(hits[3].description, "DNS攻击");
  EXPECT_EQ(hits[3].name.size(), 74u);
}

}  // namespace
