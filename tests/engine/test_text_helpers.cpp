/*
 * Checks the text helpers used for configuration: the IPv4 text test, in-place trimming, and
 * scan_fields, a scanf-like reader with its own conversions (%b, %S, %D, %F, %n). It also checks
 * find_pattern, where '?' matches one byte, and match_wildcard, which adds '*' and optional ASCII
 * case folding. The two matchers are compared with small reference implementations on many seeded
 * random inputs, as well as fixed tables. Last, it checks that trace_printf writes one formatted
 * line to standard output.
 */
#include "engine/config/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Accepted texts have exactly four dot-separated decimal parts, each 0 to 255. Up to three digits
// are allowed with leading zeros ("010" passes, "0001" fails), and no sign or surrounding space.
TEST(IsIpv4Text, Table) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"1.2.3.4", 1},        {"0.0.0.0", 1},       {"255.255.255.255", 1}, {"010.001.0.255", 1},
      {"", 0},               {"1.2.3", 0},         {"1.2.3.4.", 0},        {".1.2.3", 0},
      {"1..2.3", 0},         {"256.1.1.1", 0},     {"1.2.3.1000", 0},      {"1.2.3.-4", 0},
      {" 1.2.3.4", 0},       {"1.2.3.4 ", 0},      {"1.2.3.256", 0},       {"1.2.3.4.5", 0},
      {"0001.2.3.4", 0},     {"a.b.c.d", 0},       {"1.2.3.", 0},          {"192.168.001.020", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ipv4_text(c.text), c.expected) << '"' << c.text << '"';
}

// Space, tab, CR and LF are stripped at both ends in place. A form feed is kept, and multibyte
// text is left alone.
TEST(TrimText, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\t name \r\n", "name"}, {"   ", ""},         {"", ""},
      {"\fx\f", "\fx\f"},       {" a b ", "a b"},   {"\r\n\r\nkey=value\n", "key=value"},
      {"中文 ", "中文"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    trim_text(buffer);
    EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
  }
}

// %s reads up to the next literal of the format, and the last %s takes the rest, bars included.
// Leading spaces are skipped but trailing ones are kept ("name  "). When the text ends before the
// format does, the result is -1, yet the fields already read stay filled. An empty format returns
// 0.
TEST(ScanFields, SplitsConfigurationValues) {
  char a[64], b[64], c[64];
  struct Case {
    const char* text;
    const char* format;
    int expected;
    const char *a, *b, *c;
  } cases[] = {
      {"a|b|c", "%s|%s", 2, "a", "b|c", nullptr},
      {"a|", "%s|%s", 2, "a", "", nullptr},
      {"a", "%s|%s", -1, "a", nullptr, nullptr},
      {"a||b", "%s|%s|%s", 3, "a", "", "b"},
      {"  name  |desc|expr|with|bars", "%s|%s|%s", 3, "name  ", "desc", "expr|with|bars"},
      {"x|y", "%s|%s|%s", -1, "x", "y", nullptr},
      {"", "%s|%s", -1, "", nullptr, nullptr},
      {"abc", "", 0, nullptr, nullptr, nullptr},
  };
  for (const Case& t : cases) {
    // Each buffer is reset to "?" so a field the scanner did not write shows up as unchanged.
    std::strcpy(a, "?");
    std::strcpy(b, "?");
    std::strcpy(c, "?");
    EXPECT_EQ(scan_fields(t.text, t.format, a, b, c), t.expected) << t.text << " / " << t.format;
    if (t.a) {
      EXPECT_STREQ(a, t.a) << t.text;
    }
    if (t.b) {
      EXPECT_STREQ(b, t.b) << t.text;
    }
    if (t.c) {
      EXPECT_STREQ(c, t.c) << t.text;
    }
  }
}

TEST(ScanFields, NumbersAndMixedFields) {
  int n[4] = {-1, -1, -1, -1};
  EXPECT_EQ(scan_fields("192.168.1.20", "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]), 4);
  EXPECT_EQ(n[0], 192);
  EXPECT_EQ(n[1], 168);
  EXPECT_EQ(n[2], 1);
  EXPECT_EQ(n[3], 20);

  int m[4] = {-1, -1, -1, -1};
  // Three numbers for four %d give -1, but the first three are still stored.
  EXPECT_EQ(scan_fields("192.168.1", "%d.%d.%d.%d", &m[0], &m[1], &m[2], &m[3]), -1);
  EXPECT_EQ(m[0], 192);
  EXPECT_EQ(m[1], 168);
  EXPECT_EQ(m[2], 1);

  int first = 0, last = 0;
  char name[64];
  EXPECT_EQ(scan_fields("3|远程桌面|7", "%d|%s|%d", &first, name, &last), 3);
  EXPECT_EQ(first, 3);
  EXPECT_STREQ(name, "远程桌面");
  EXPECT_EQ(last, 7);

  // Sign, saturation, no digits, and a number at the end of the text.
  struct IntCase {
    const char* text;
    int count;
    int value;
  } ints[] = {
      {"-42", 1, -42},        {"+7", 1, 7},       {"  12abc", 1, 12},          {"abc", 1, 0},
      {"", 0, 0},             {"   ", 0, 0},      {"99999999999", 1, 2147483647}, {"-99999999999", 1, INT32_MIN},
  };
  for (const IntCase& c : ints) {
    int v = 123;
    EXPECT_EQ(scan_fields(c.text, "%d", &v), c.count) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(ScanFields, FloatsAreLocaleFreeAndBounded) {
  struct Case {
    const char* text;
    int count;
    float value;
  } cases[] = {
      {"1.5", 1, 1.5f},     {"-2.25e2", 1, -225.0f}, {"3e", 1, 3.0f},      {".5", 1, 0.5f},
      {"+4.", 1, 4.0f},     {"x", 1, 0.0f},          {"", 0, 0.0f},        {"1e-60", 1, 0.0f},
      {"7.0,8", 1, 7.0f},
  };
  for (const Case& c : cases) {
    float v = 99.0f;
    EXPECT_EQ(scan_fields(c.text, "%f", &v), c.count) << c.text;
    EXPECT_FLOAT_EQ(v, c.value) << c.text;
  }
  float big = 0;
  EXPECT_EQ(scan_fields("1e60", "%f", &big), 1);
  EXPECT_TRUE(std::isinf(big) && big > 0);
  EXPECT_EQ(scan_fields("-1e999", "%f", &big), 1);
  EXPECT_TRUE(std::isinf(big) && big < 0);
}

TEST(ScanFields, Booleans) {
  struct Case {
    const char* text;
    int count;
    uint8_t value;
  } cases[] = {
      {"TRUE", 1, 1}, {"On", 1, 1},    {"t", 1, 1},     {"1", 1, 1},     {"y", 1, 1},   {"tru", 1, 1},
      {"false", 1, 0}, {"no", 1, 0},   {"0", 1, 0},     {"yesno", 1, 0}, {"", 0, 0},    {"-x", 1, 1},
      {"off", 1, 0},  {"  yes  ", 1, 1},
  };
  for (const Case& c : cases) {
    uint8_t v = 7;
    EXPECT_EQ(scan_fields(c.text, "%b", &v), c.count) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint8_t x = 0, y = 0;
  // The space before the comma is skipped, so both booleans are read.
  EXPECT_EQ(scan_fields("yes , no", "%b,%b", &x, &y), 2);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 0);
}

TEST(ScanFields, QuotedStrings) {
  char out[64];
  struct Case {
    const char* text;
    int count;
    const char* value;
  } cases[] = {
      {"\"plain\"", 1, "plain"},
      {"\"a\\\"b\\\\c\\nd\\re\\tf\"", 1, "a\"b\\c\nd\re\tf"},
      {"\"keep\\x\"", 1, "keep\\x"},
      {"unquoted", 0, ""},
      {"\"open to the end", 0, "open to the end"},
      {"\"ends in backslash\\", 0, "ends in backslash\\"},
  };
  for (const Case& c : cases) {
    std::strcpy(out, "?");
    EXPECT_EQ(scan_fields(c.text, "%S", out), c.count) << c.text;
    EXPECT_STREQ(out, c.value) << c.text;
  }
  // The position moves past the closing quote, with no white-space skip.
  char a[16], b[16];
  EXPECT_EQ(scan_fields("\"x\"|\"y\"", "%S|%S", a, b), 2);
  EXPECT_STREQ(a, "x");
  EXPECT_STREQ(b, "y");
  // The space after the closing quote is not skipped, so it fails to match '|' and the scan
  // returns -1.
  EXPECT_EQ(scan_fields("\"x\" |y", "%S|%s", a, b), -1);
}

TEST(ScanFields, ConsumedCountListsAndOddFormats) {
  int pos = -1, v = 0;
  // pos is 6: past "  12" and the two spaces after it.
  EXPECT_EQ(scan_fields("  12  rest", "%d%n", &v, &pos), 1);
  EXPECT_EQ(pos, 6);

  int list[kScanListMax + 8];
  int count = -1;
  // %D fills an int array and its count from comma-separated numbers, spaces and signs allowed,
  // stopping at "x". Text with no number still returns 1, with count 0.
  EXPECT_EQ(scan_fields("1, 2 ,-3,+4 x", "%D", list, &count), 1);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], -3);
  EXPECT_EQ(list[3], 4);
  EXPECT_EQ(scan_fields("none", "%D", list, &count), 1);
  EXPECT_EQ(count, 0);

  // A long list stores at most kScanListMax elements and reads over the rest.
  std::string longer;
  // kScanListMax + 5 numbers come before "end". The -777 sentinel at index kScanListMax shows
  // nothing is stored past the limit, while the extra numbers are read over so %s gets "end".
  for (int i = 0; i < kScanListMax + 5; ++i) longer += std::to_string(i) + ",";
  longer += "end";
  list[kScanListMax] = -777;
  char tail[16];
  EXPECT_EQ(scan_fields(longer.c_str(), "%D%s", list, &count, tail), 2);
  EXPECT_EQ(count, kScanListMax);
  EXPECT_EQ(list[kScanListMax - 1], kScanListMax - 1);
  EXPECT_EQ(list[kScanListMax], -777);
  EXPECT_STREQ(tail, "end");

  float floats[kScanListMax];
  EXPECT_EQ(scan_fields("1.5,.25, -2e1", "%F", floats, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_FLOAT_EQ(floats[0], 1.5f);
  EXPECT_FLOAT_EQ(floats[1], 0.25f);
  EXPECT_FLOAT_EQ(floats[2], -20.0f);

  // "%%" matches nothing; a '%' that ends the format ends the scan; white space in the format.
  char s[16];
  EXPECT_EQ(scan_fields("a b", "%%%s", s), 1);
  EXPECT_STREQ(s, "a b");
  EXPECT_EQ(scan_fields("5", "%d%", &v), 1);
  // A space in the format matches any run of white space, including none ("k=9"), but a literal
  // must match exactly.
  EXPECT_EQ(scan_fields("k   =  9", "k = %d", &v), 1);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(scan_fields("k=9", "k = %d", &v), 1);
  EXPECT_EQ(scan_fields("k:9", "k=%d", &v), -1);
}

// Plain search: every start position, '?' matches any byte.
int naive_find(const std::string& text, const std::string& pattern, int start) {
  // A negative start finds nothing. An empty pattern matches at start whenever start is at most
  // the text length.
  if (start < 0) return -1;
  for (std::size_t pos = static_cast<std::size_t>(start); pos + pattern.size() <= text.size(); ++pos) {
    bool ok = true;
    for (std::size_t i = 0; i < pattern.size() && ok; ++i) ok = pattern[i] == '?' || pattern[i] == text[pos + i];
    if (ok) return static_cast<int>(pos);
  }
  return -1;
}

// Plain matcher by dynamic programming over (text position, pattern position).
bool naive_match(const std::string& text, const std::string& pattern, bool exact) {
  // ok[i][j] is true when the text from i matches the pattern from j. The table is filled from the
  // ends backward, and '*' either matches empty or takes one more text byte. Only ASCII capitals
  // fold. An empty pattern matches only empty text.
  if (pattern.empty()) return text.empty();
  auto fold = [exact](char c) { return (!exact && c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  const std::size_t n = text.size(), m = pattern.size();
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  for (std::size_t j = m; j-- > 0;) {
    for (std::size_t i = n + 1; i-- > 0;) {
      if (pattern[j] == '*') ok[i][j] = ok[i][j + 1] || (i < n && ok[i + 1][j]);
      else if (i < n && (pattern[j] == '?' || fold(pattern[j]) == fold(text[i]))) ok[i][j] = ok[i + 1][j + 1];
    }
  }
  return ok[0][0];
}

// The result is the first match position at or after start, or -1. An empty pattern returns start
// up to the text length. '?' also matches one byte of a two-byte character, as the last case
// shows.
TEST(FindPattern, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    int start;
    int expected;
  } cases[] = {
      {"abcabd", "ab?", 1, 3},  {"abc", "abcd", 0, -1},   {"abc", "", 2, 2},       {"abc", "", 3, 3},
      {"abc", "", 4, -1},       {"aaab", "a?b", 0, 1},    {"aaab", "a?b", 2, -1},  {"xyz", "???", 0, 0},
      {"ababac", "abac", 0, 2}, {"abc", "c", -1, -1},     {"aab", "ab", 0, 1},     {"\xC4\xE3\xBA\xC3", "?\xBA", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_pattern(c.text, c.pattern, c.start), c.expected) << c.text << " / " << c.pattern;
  }
}

TEST(FindPattern, AgreesWithPlainSearchOnRandomCases) {
  // The fixed seed makes a failure reproducible. A start of up to 13 can pass the longest 11-byte
  // text, which exercises the -1 path.
  std::mt19937 rng(20261214);
  const char alphabet[] = "ab?";
  for (int round = 0; round < 30000; ++round) {
    std::string text, pattern;
    int tl = rng() % 12, pl = rng() % 6;
    for (int i = 0; i < tl; ++i) text += "abc"[rng() % 3];
    for (int i = 0; i < pl; ++i) pattern += alphabet[rng() % 3];
    int start = static_cast<int>(rng() % 14);
    ASSERT_EQ(find_pattern(text.c_str(), pattern.c_str(), start), naive_find(text, pattern, start))
        << "text " << text << " pattern " << pattern << " start " << start;
  }
}

TEST(FindPattern, LongInputsDoNotOverrun) {
  std::string text(5000, 'a');
  text += "b";
  std::string pattern(2000, '?');
  pattern += "b";
  // 5000 'a's then 'b', against 2000 '?'s then 'b', match at 3000. A 6000-byte pattern is longer
  // than the 5001-byte text, so it gives -1.
  EXPECT_EQ(find_pattern(text.c_str(), pattern.c_str(), 0), 5000 - 2000);
  EXPECT_EQ(find_pattern(text.c_str(), std::string(6000, '?').c_str(), 0), -1);
}

// The whole text must match. A third argument of 0 folds ASCII case, and 1 compares exactly.
TEST(MatchWildcard, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"ABC", "a?c", 1},           {"abc", "", 0},           {"", "", 1},
      {"", "*", 1},                {"abcbc", "a**bc", 1},    {"ab", "a*bc", 0},
      {"axbyc", "a*b*c", 1},       {"abc", "ab", 0},         {"aaab.dyn.org", "*a?b.*", 1},
      {"www.evil.3322.org", "*.3322.org", 1},               {"3322.org", "*.3322.org", 0},
      {"abcab", "*ab", 1},         {"ab", "*ab*", 1},        {"a", "??", 0},
      {"", "?", 0},                {"x.Example.COM", "*.example.com", 1},
      {"abcabcabd", "*abd", 1},    {"mississippi", "m*iss*ppi", 1},             {"mississippi", "m*iss*ppix", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_wildcard(c.text, c.pattern, 0), c.expected) << c.text << " / " << c.pattern;
  }
  EXPECT_EQ(match_wildcard("ABC", "abc", 1), 0);
  EXPECT_EQ(match_wildcard("ABC", "A?C", 1), 1);
  // Only ASCII letters fold: bytes above 0x7F compare by value.
  EXPECT_EQ(match_wildcard("\xC0", "\xE0", 0), 0);
}

TEST(MatchWildcard, AgreesWithPlainMatcherOnRandomCases) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 30000; ++round) {
    std::string text, pattern;
    int tl = rng() % 10, pl = rng() % 7;
    // The text has 'A' and the pattern has 'B', so folding is tried in both directions and in both
    // modes.
    for (int i = 0; i < tl; ++i) text += "abA."[rng() % 4];
    for (int i = 0; i < pl; ++i) pattern += "aB.?*"[rng() % 5];
    const bool exact = rng() % 2;
    ASSERT_EQ(match_wildcard(text.c_str(), pattern.c_str(), exact), naive_match(text, pattern, exact) ? 1 : 0)
        << "text " << text << " pattern " << pattern << " exact " << exact;
  }
}

TEST(MatchWildcard, LongInputsAreHandledWhole) {
  std::string text(3000, 'a');
  text += ".example.org";
  EXPECT_EQ(match_wildcard(text.c_str(), "*.example.org", 0), 1);
  // 2000 '?'s then '*' need at least 2000 bytes: the 3012-byte text passes and "short" fails.
  std::string pattern(2000, '?');
  pattern += "*";
  EXPECT_EQ(match_wildcard(text.c_str(), pattern.c_str(), 0), 1);
  EXPECT_EQ(match_wildcard("short", pattern.c_str(), 0), 0);
}

}  // namespace

namespace {

// A 3000-byte argument must come out whole, and each call ends its line with a newline.
TEST(TracePrintf, WritesOneLineToStandardOutput) {
  testing::internal::CaptureStdout();
  trace_printf("读取配置文件[%s]失败", "/opt/conf/feature.cfg");
  const std::string line(3000, 'x');
  trace_printf("描述错误[%s]{文件[%s]}", line.c_str(), "a.cfg");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "读取配置文件[/opt/conf/feature.cfg]失败\n描述错误[" + line + "]{文件[a.cfg]}\n");
}

}  // namespace
