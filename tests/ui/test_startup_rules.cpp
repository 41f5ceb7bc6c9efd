// The command-line rule of the single-instance test and the ring capacity from system.cfg.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "ui/startup_rules.h"

namespace {

// skips_single_instance_test is true only for exactly one argument, or for the third of exactly
// three, that equals "true" in any letter case. Extra characters or spaces do not match. shown
// wraps each argument in brackets so that empty or padded arguments are visible in a failure.
TEST(ArgumentRule, OnlyTrueAloneOrThirdOfThreeSkipsTheSingleInstanceTest) {
  struct Case {
    std::vector<std::string> args;
    bool skips;
  } cases[] = {
      {{}, false},
      {{"true"}, true},
      {{"TRUE"}, true},
      {{"tRuE"}, true},
      {{"false"}, false},
      {{"truex"}, false},
      {{" true"}, false},
      {{"true", "x"}, false},
      {{"x", "true"}, false},
      {{"a", "b", "true"}, true},
      {{"a", "b", "True"}, true},
      {{"true", "b", "c"}, false},
      {{"a", "true", "c"}, false},
      {{"a", "b", "c", "true"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(skips_single_instance_test(c.args), c.skips) << shown;
  }
}

// The cases pin the clamp: leading spaces and a plus sign are accepted, and "  30000 frames" gives
// 30000, while "12x34", "", "abc" and negatives give 1000. Huge values saturate rather than wrap:
// the long positive string and 4294968296 give 1000000, and the long negative string gives 1000.
TEST(MaxFrameCount, ClampedTo1000Through1000000) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"999", 1000},          {"1000", 1000},         {"20000", 20000},
      {"1000000", 1000000},   {"1000001", 1000000},   {"abc", 1000},
      {"", 1000},             {"-5000", 1000},        {"+5000", 5000},
      {"  30000 frames", 30000}, {"12x34", 1000},      {"99999999999999999999999", 1000000},
      {"-99999999999999999999", 1000}, {"4294968296", 1000000},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_max_frame_count(c.text), c.expected) << "'" << c.text << "'";
}

// A missing file, section or key gives 20000, while an empty value is clamped to 1000. Section and
// key names match in any case, and CRLF line ends are read. Each case uses its own file name, and
// the null case never writes one.
TEST(MaxFrameCount, ReadFromSystemCfgWith20000WhenMissing) {
  testsupport::TempDir dir;
  struct Case {
    const char* file;  // null: no file at all
    int32_t expected;
  } cases[] = {
      {nullptr, 20000},
      {"[INIT]\nNAME=x\n", 20000},
      {"[SYSTEM]\nOTHER=5\n", 20000},
      {"[SYSTEM]\nMAXFRAMECOUNT=999\n", 1000},
      {"[system]\nmaxframecount = 150000\n", 150000},
      {"[SYSTEM]\nMAXFRAMECOUNT=\n", 1000},
      {"[SYSTEM]\r\nMAXFRAMECOUNT=2000000\r\n", 1000000},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::filesystem::path file = dir.path() / ("system" + std::to_string(i++) + ".cfg");
    if (c.file) dir.write(file.filename().string(), c.file);
    EXPECT_EQ(read_max_frame_count(file), c.expected) << (c.file ? c.file : "(no file)");
  }
}

}  // namespace
