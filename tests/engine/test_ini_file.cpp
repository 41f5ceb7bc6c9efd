/*
 * Tests the INI helpers against files written to a temporary folder. Reads match section and key
 * names without regard to case, trim blanks and tabs, skip ';' lines and fall back to the default.
 * String reads cut values to a byte size without splitting a UTF-8 character, and integer reads
 * take a leading number. Writes change or add one line, keep the rest of the file byte for byte
 * with its own line ends, and refuse names or values that would change the file's layout.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using platform::ini_read_int;
using platform::ini_read_string;
using platform::ini_write_string;

// Binary mode keeps CR LF pairs as they are, so the exact-string comparisons in the write tests
// see the file's real bytes.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each line feeds one case below: blanks around key and value, tabs around a value, a UTF-8 value,
// a comment that holds '=', an empty value, and a section name with blanks inside the brackets.
const char* kSample =
    "; settings\r\n"
    "[System]\r\n"
    "MaxFrameCount = 5000 \r\n"
    "\r\n"
    "[INIT]\r\n"
    "DefaultName=工程甲\r\n"
    "defaultdevice=\teth0\t\r\n"
    "; a comment = not a key\r\n"
    "Empty=\r\n"
    "[ other ]\r\n"
    "DefaultName=wrong section\r\n";

TEST(IniRead, SectionsAndKeysIgnoreCase) {
  testsupport::TempDir dir;
  auto file = dir.write("a.cfg", kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"SYSTEM", "MAXFRAMECOUNT", "5000"},
      {"init", "DefaultName", "工程甲"},
      {"INIT", "DefaultDevice", "eth0"},
      {"INIT", "Empty", ""},
      {"INIT", "; a comment", "(default)"},
      {"INIT", "Missing", "(default)"},
      {"Absent", "DefaultName", "(default)"},
      {"other", "defaultname", "wrong section"},
  };
  // Size 256 is larger than any value here, so no case is cut; the "; a comment" case shows a ';'
  // line is never read as a key even though it holds '='.
  for (const Case& c : cases) {
    EXPECT_EQ(ini_read_string(file, c.section, c.key, "(default)", 256), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini_read_string(dir.path() / "none.cfg", "INIT", "DefaultName", "未命名", 256), "未命名");
}

TEST(IniRead, LinesEndingInLineFeedOnly) {
  testsupport::TempDir dir;
  // The last line has no line end at all and is still read.
  auto file = dir.write("lf.cfg", "[A]\nk=v\n[B]\nk=w");
  EXPECT_EQ(ini_read_string(file, "A", "k", "", 256), "v");
  EXPECT_EQ(ini_read_string(file, "B", "k", "", 256), "w");
}

TEST(IniRead, ValuesAreCutToSizeOnCharacterBoundaries) {
  testsupport::TempDir dir;
  auto file = dir.write("a.cfg", "[S]\nk=abcdef\nz=未命名\n");
  struct Case {
    const char* key;
    std::size_t size;
    const char* expected;
  } cases[] = {
      {"k", 4, "abc"}, {"k", 7, "abcdef"}, {"k", 1, ""},   {"k", 0, ""},
      {"z", 7, "未命"}, {"z", 6, "未"},     {"z", 10, "未命名"},
  };
  // The size counts the terminating byte: size 4 leaves 3 bytes, "abc". 未 and 命 take 3 bytes each,
  // so size 7 leaves 6 bytes for two characters, while size 6 leaves 5 and keeps only 未.
  for (const Case& c : cases) EXPECT_EQ(ini_read_string(file, "S", c.key, "", c.size), c.expected) << c.size;
  // The default is cut the same way: 3 bytes of "default".
  EXPECT_EQ(ini_read_string(file, "S", "missing", "default", 4), "def");
}

TEST(IniRead, Integers) {
  testsupport::TempDir dir;
  auto file = dir.write("a.cfg",
                        "[S]\na=42\nb= -7\nc=abc\nd=12abc\ne=\nf=99999999999\ng=+3\n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {
      {"a", 42}, {"b", -7}, {"c", 0}, {"d", 12}, {"e", 0}, {"f", 2147483647}, {"g", 3}, {"missing", 20000},
  };
  // "12abc" reads as 12 and "abc" as 0; an empty value gives 0, not the default; 99999999999 stops
  // at 2147483647.
  for (const Case& c : cases) EXPECT_EQ(ini_read_int(file, "S", c.key, 20000), c.expected) << c.key;
}

TEST(IniWrite, ReplacesOneKeyAndKeepsTheRest) {
  testsupport::TempDir dir;
  auto file = dir.write("a.cfg", kSample);
  // Section and key match without regard to case, and the new line spells the key as passed,
  // DEFAULTDEVICE.
  ASSERT_TRUE(ini_write_string(file, "init", "DEFAULTDEVICE", "wlan0"));
  std::string expected = kSample;
  // Only the key=value text is swapped, so the tabs go but the CR LF after them stays.
  expected.replace(expected.find("defaultdevice=\teth0\t"), std::string("defaultdevice=\teth0\t").size(),
                   "DEFAULTDEVICE=wlan0");
  EXPECT_EQ(slurp(file), expected);
  EXPECT_EQ(ini_read_string(file, "INIT", "DefaultDevice", "", 256), "wlan0");
}

TEST(IniWrite, AddsKeysAndSections) {
  testsupport::TempDir dir;
  auto file = dir.write("a.cfg", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  // A new key goes after the section's last key, before the blank line that leads to [B].
  ASSERT_TRUE(ini_write_string(file, "A", "z", "3"));
  // A missing section is appended after a blank line, with CR LF like the rest of the file.
  ASSERT_TRUE(ini_write_string(file, "C", "w", "4"));
  EXPECT_EQ(slurp(file), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");

  auto fresh = dir.path() / "new.cfg";
  // Writing to a file that does not exist creates it.
  ASSERT_TRUE(ini_write_string(fresh, "INIT", "DefaultPromiscuous", "0"));
  EXPECT_EQ(ini_read_int(fresh, "INIT", "DefaultPromiscuous", 1), 0);
}

TEST(IniWrite, KeepsTheLineEndsOfTheFile) {
  testsupport::TempDir dir;
  auto file = dir.write("lf.cfg", "# comment\n[INIT]\nDefaultDevice=eth0\nDefaultPromiscuous=1\n");
  ASSERT_TRUE(ini_write_string(file, "INIT", "DefaultPromiscuous", "0"));
  EXPECT_EQ(slurp(file), "# comment\n[INIT]\nDefaultDevice=eth0\nDefaultPromiscuous=0\n");
}

TEST(IniWrite, RefusesTextsThatWouldBreakTheFile) {
  testsupport::TempDir dir;
  const std::string original = "[INIT]\nDefaultDevice=eth0\n";
  auto file = dir.write("a.cfg", original);
  // A line break in the value, '=' in the key and ']' in the section would each be read back
  // differently, so each write returns false and leaves the file as it was.
  EXPECT_FALSE(ini_write_string(file, "INIT", "DefaultDevice", "x\n[SYSTEM]\nMAXFRAMECOUNT=1"));
  EXPECT_FALSE(ini_write_string(file, "INIT", "Default=Device", "x"));
  EXPECT_FALSE(ini_write_string(file, "IN]IT", "DefaultDevice", "x"));
  EXPECT_EQ(slurp(file), original);
}

TEST(IniWrite, FailureLeavesTheOldFile) {
  testsupport::TempDir dir;
  // The target's folder does not exist: the temporary file cannot be made.
  EXPECT_FALSE(ini_write_string(dir.path() / "missing" / "a.cfg", "S", "k", "v"));
  // The target is a folder: it cannot be read as a file and is not replaced.
  std::filesystem::create_directories(dir.path() / "folder.cfg");
  EXPECT_FALSE(ini_write_string(dir.path() / "folder.cfg", "S", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.cfg"));
}

}  // namespace
