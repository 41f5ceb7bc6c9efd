// Trojan signatures: the `add` lines, the one-pass search against the one-by-one search, ports and order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "engine/alerts/trojan.h"
#include "tests/support/temp_dir.h"

namespace {

// Zeroes the whole record, so fields the test does not set read as zero, then copies at most
// kMaxStoredBytes of the bytes; stored_length holds the copied count, so the search sees only what
// fits.
std::unique_ptr<PacketRecord> record_with(const std::string& bytes, uint16_t sp = 1000, uint16_t dp = 80) {
  auto r = std::make_unique<PacketRecord>();
  memset(r.get(), 0, sizeof(PacketRecord));
  memcpy(r->data, bytes.data(), std::min<size_t>(bytes.size(), kMaxStoredBytes));
  r->stored_length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), kMaxStoredBytes));
  r->src_port = sp;
  r->dst_port = dp;
  return r;
}

// Both searches run on the same record, and any difference fails the current test, so each case
// checked through this helper also checks that the one-pass and one-by-one searches agree.
std::vector<int> matches(const PacketRecord& r) {
  int out[kMaxSignatures];
  int n = match_signatures(&r, out);
  int ref[kMaxSignatures];
  int m = match_signatures_one_by_one(&r, ref);
  std::vector<int> a(out, out + n), b(ref, ref + m);
  EXPECT_EQ(a, b) << "one-pass and one-by-one search disagree";
  return a;
}

// The signature table is shared, so emptying it before and after each test keeps one test's
// signatures out of another.
class TrojanTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_feature_signatures(); }
  void TearDown() override { clear_feature_signatures(); }
};

TEST_F(TrojanTest, ParsesValues) {
  // Each case gives the `add` value, whether it is accepted, and the pattern and ports expected at
  // index 0; ports wrap, e.g. 65616 - 65536 = 80 and 70000 - 65536 = 4464.
  struct Case {
    const char* value;
    bool added;
    std::string pattern;
    uint16_t sp, dp;
  } cases[] = {
      {"sig1|HEX|4142|0|0", true, "AB", 0, 0},
      {"sig2|text|AB|0|80", true, "AB", 0, 80},
      {"s|hex|6a6B|1|2", true, "jk", 1, 2},            // kind compared without regard to case
      {"s|HEX|414|0|0", true, std::string("A\x04", 2), 0, 0},  // a final single digit is a byte by itself
      {"s|HEX|G141|0|0", true, std::string("\x00\x41", 2), 0, 0},  // G ends the pair's number: 0
      {"s|HEX|1G|0|0", true, std::string("\x01", 1), 0, 0},
      {"s|TEXT|a b|65616|70000", true, "a b", 80, 4464},   // ports modulo 65536
      {"s|x|p||", true, "p", 0, 0},                    // empty ports: any
      {"s|x|p|0|8080|extra", true, "p", 0, 8080},      // the last field takes the rest of the line
      {"s|x|p|0", false, "", 0, 0},                    // four fields
      {"only", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Clearing on every case puts each accepted signature at index 0 of an empty table.
    clear_feature_signatures();
    ASSERT_EQ(add_feature_signature(c.value), c.added);
    if (!c.added) {
      EXPECT_EQ(feature_signature_count(), 0);
      continue;
    }
    const FeatureSignature& s = feature_signature(0);
    // The pattern is compared with its length, so zero bytes inside it, as in G141 giving 00 41,
    // still count.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.pattern), s.length), c.pattern);
    EXPECT_EQ(s.src_port, c.sp);
    EXPECT_EQ(s.dst_port, c.dp);
  }
}

// In "aaab", "aab" fails at offset 0 when the third byte is a, not b, and is found at 1; cut to
// three bytes, the text has no b.
TEST_F(TrojanTest, FindBytes) {
  const uint8_t text[] = {0x61, 0x61, 0x61, 0x62};
  const uint8_t aab[] = {0x61, 0x61, 0x62};
  EXPECT_EQ(find_bytes(text, aab, 4, 3), 1);  // overlapping partial match
  EXPECT_EQ(find_bytes(text, aab, 3, 3), -1);  // would run past the end
  EXPECT_EQ(find_bytes(text, aab, 4, 0), -1);  // empty pattern never found
  EXPECT_EQ(find_bytes(text, text, 4, 4), 0);
}

// A port of 0 means any port. For "AB" from port 7 to port 9, sig1 matches, sig2 fails for want of
// destination 80, and sig5 matches on source 7, giving {0, 4}.
TEST_F(TrojanTest, MatchesInTableOrderWithPorts) {
  ASSERT_TRUE(add_feature_signature("sig1|HEX|4142|0|0"));
  ASSERT_TRUE(add_feature_signature("sig2|text|AB|0|80"));
  ASSERT_TRUE(add_feature_signature("sig3|text|aab|0|0"));
  ASSERT_TRUE(add_feature_signature("sig4|text|XYZ|1000|0"));
  ASSERT_TRUE(add_feature_signature("sig5|text|AB|7|0"));
  struct Case {
    std::string bytes;
    uint16_t sp, dp;
    std::vector<int> expected;
  } cases[] = {
      {"xxABxx", 1000, 80, {0, 1}},        // two signatures, two hits, table order
      {"xxABxx", 1000, 81, {0}},           // sig2 only to port 80
      {"zzXYZaaab", 1000, 80, {2, 3}},     // reported in table order, not in order of position
      {"aaab", 999, 80, {2}},
      {"A", 1000, 80, {}},
      {"", 1000, 80, {}},
      {"AB", 7, 9, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = record_with(c.bytes, c.sp, c.dp);
    EXPECT_EQ(matches(*r), c.expected);
  }
}

TEST_F(TrojanTest, OnlyStoredBytesAreSearched) {
  ASSERT_TRUE(add_feature_signature("tail|text|END|0|0"));
  auto r = record_with(std::string(kMaxStoredBytes - 3, 'x') + "END");
  EXPECT_EQ(matches(*r), std::vector<int>{0});
  // The bytes stay in data, but the final D now lies past stored_length, so no match may be found.
  r->stored_length = kMaxStoredBytes - 1;  // the pattern runs past the stored bytes
  EXPECT_EQ(matches(*r), std::vector<int>{});
}

// Many random signatures over random packets: the one-pass search gives the one-by-one search's hits.
TEST_F(TrojanTest, OnePassEqualsOneByOne) {
  // A fixed seed makes the random signatures and packets the same on every run.
  std::mt19937 rng(7);
  auto random_bytes = [&](size_t n, int alphabet) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % alphabet);
    return s;
  };
  for (int i = 0; i < kMaxSignatures; ++i) {
    // Patterns of 1 to 4 letters from a to f overlap and share prefixes, while packets use a to h,
    // so many patterns hit several times.
    std::string pattern = random_bytes(1 + rng() % 4, 6);
    // About one signature in four gets a port from 1 to 3, and the rest get 0 for any; packet
    // ports also run from 1 to 3, so port checks both pass and fail.
    int sp = rng() % 4 == 0 ? 1 + rng() % 3 : 0;
    int dp = rng() % 4 == 0 ? 1 + rng() % 3 : 0;
    ASSERT_TRUE(add_feature_signature(("s" + std::to_string(i) + "|text|" + pattern + "|" + std::to_string(sp) + "|" +
                                       std::to_string(dp))
                                          .c_str()));
  }
  EXPECT_FALSE(add_feature_signature("one|text|more|0|0"));  // the table holds 1024
  EXPECT_EQ(feature_signature_count(), kMaxSignatures);
  size_t total = 0;
  for (int i = 0; i < 300; ++i) {
    auto r = record_with(random_bytes(rng() % 200, 8), static_cast<uint16_t>(1 + rng() % 3),
                         static_cast<uint16_t>(1 + rng() % 3));
    total += matches(*r).size();
  }
  // Requiring over 1000 hits makes sure the comparison is not made over mostly empty lists.
  EXPECT_GT(total, 1000u);
}

TEST_F(TrojanTest, LoadsFeatureFile) {
  testsupport::TempDir dir;
  // The install directory points at an empty temporary directory, so the first load finds no file
  // and fails.
  testsupport::ScopedInstallDir install(dir);
  EXPECT_FALSE(load_feature_signatures());
  // Comments, a blank line, padding, an upper-case key, another key, a four-field add and a line
  // without '=' are mixed in; only two signatures are accepted, and the line without '=' is
  // reported on stdout.
  dir.write("bin/conf/feature.cfg",
            "# comment\r\n// comment\n\n  add = sig1|HEX|4142|0|0  \nADD=sig2|text|AB|0|80\naddip=1.2.3.4\n"
            "add=bad|text|x|0\nno equals here\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(load_feature_signatures());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("描述错误[no equals here]{文件["), std::string::npos) << out;
  ASSERT_EQ(feature_signature_count(), 2);
  EXPECT_STREQ(feature_signature(0).name, "sig1");
  EXPECT_STREQ(feature_signature(1).name, "sig2");
}

}  // namespace
