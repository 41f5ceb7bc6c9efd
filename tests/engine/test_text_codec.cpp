#include "engine/base/text_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kGbkName = "\xCE\xB4\xC3\xFC\xC3\xFB";  // 未命名 in GBK

TEST(TextCodec, GbkToUtf8) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {kGbkName, "未命名"},
      {"abc 123", "abc 123"},
      {"", ""},
      {"\x80", "€"},
      {"a\xFF" "b", "a?b"},                      // a byte that begins nothing
      {"\xCE\xB4\xC3", "未?"},                   // a lead byte cut off at the end
      {"\xCE\x20\xC3\xFB", "? 名"},              // a lead byte without its trail byte
      {std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(gbk_to_utf8(c.gbk), c.utf8);
  // A long text is converted whole (the conversion works through a small buffer).
  std::string many;
  for (int i = 0; i < 3000; ++i) many += kGbkName;
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "未命名";
  EXPECT_EQ(gbk_to_utf8(many), expected);
}

TEST(TextCodec, Utf8ToGbk) {
  std::string out;
  EXPECT_TRUE(utf8_to_gbk("未命名", &out));
  EXPECT_EQ(out, kGbkName);
  EXPECT_FALSE(utf8_to_gbk("a😀b", &out));  // no such character in GBK: one '?', the rest kept
  EXPECT_EQ(out, "a?b");
  EXPECT_FALSE(utf8_to_gbk("x\xE6\x9C" "y", &out));  // broken UTF-8
  EXPECT_EQ(out, "x??y");
  EXPECT_TRUE(utf8_to_gbk("", &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(utf8_to_gbk(gbk_to_utf8(kGbkName + "abc"), &out));
  EXPECT_EQ(out, kGbkName + "abc");
}

TEST(TextCodec, CutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string utf8;
  } cases[] = {
      {"未命名", 9, "未命名"}, {"未命名", 8, "未命"}, {"未命名", 6, "未命"}, {"未命名", 5, "未"},
      {"未命名", 2, ""},       {"ab未", 3, "ab"},     {"ab", 0, ""},         {"\xFF\xFE" "abc", 3, "\xFF\xFE" "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(utf8_cut(c.text, c.max)), c.utf8) << c.text << " " << c.max;

  EXPECT_EQ(std::string(gbk_cut(kGbkName, 5)), "\xCE\xB4\xC3\xFC");
  EXPECT_EQ(std::string(gbk_cut("a" + kGbkName, 2)), "a");
  EXPECT_EQ(std::string(gbk_cut("a" + kGbkName, 3)), "a\xCE\xB4");
  EXPECT_EQ(std::string(gbk_cut("\x81\x30" "abc", 2)), "\x81\x30");  // 0x30 is no trail byte

  // What a GBK field keeps of a UTF-8 text: a Chinese character takes two bytes there, the euro sign and a
  // character GBK cannot hold ('?') one.
  const Case fitting[] = {
      {"未命名", 6, "未命名"}, {"未命名", 5, "未命"}, {"a未命名", 4, "a未"}, {"€€x", 2, "€€"},
      {"😀😀", 1, "😀"},       {"ab", 1, "a"},       {"", 0, ""},
  };
  for (const Case& c : fitting) {
    EXPECT_EQ(std::string(gbk_fitting_cut(c.text, c.max)), c.utf8) << c.text << " " << c.max;
  }
  EXPECT_EQ(gbk_size("a未€😀"), 5u);
}

// The GBK length of a text kept in UTF-8: a Chinese character counts 2, the euro sign 1, a character GBK
// cannot hold its UTF-8 bytes, a stray byte 1; cuts never end inside a character.
TEST(TextCodec, GbkLengthAndItsCut) {
  struct Case {
    std::string text;
    std::size_t length;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"", 0, 0, ""},
      {"abc", 3, 2, "ab"},
      {"未命名", 6, 5, "未命"},
      {"未命名", 6, 6, "未命名"},
      {"a未€😀", 8, 7, "a未€"},
      {"😀😀", 8, 7, "😀"},
      {"ß未", 4, 3, "ß"},    // not in GBK: its two UTF-8 bytes
      {"한국", 6, 5, "한"},  // not in GBK: three each
      {"\xFF" "未", 3, 2, "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gbk_length(c.text), c.length);
    EXPECT_EQ(std::string(gbk_length_cut(c.text, c.max)), c.kept);
    EXPECT_EQ(std::string(gbk_length_cut(c.text, c.length)), c.text);
  }
}

TEST(TextCodec, FixedFields) {
  char field[8];
  copy_utf8_field(field, sizeof field, "未命名");
  EXPECT_STREQ(field, "未命");
  EXPECT_TRUE(copy_gbk_field(field, 6, "未命名"));
  EXPECT_STREQ(field, "\xCE\xB4\xC3\xFC");
  EXPECT_EQ(gbk_field_to_utf8(field, 6), "未命");
  const char full[4] = {'a', 'b', 'c', 'd'};  // no terminator inside the field
  EXPECT_EQ(gbk_field_to_utf8(full, sizeof full), "abcd");
}

TEST(TextCodec, FreeTexts) {
  EXPECT_EQ(remove_control_chars("a\tb\r\nc\x7F" "d\xC2\x85" "e\xC2\xA0" "f"), "abcde\xC2\xA0" "f");
  EXPECT_EQ(clean_free_text("服务器\n01", 10), "服务器0");
  EXPECT_EQ(clean_free_text("服务器\n01", 8), "服务");
}

TEST(TextCodec, ConvertsInSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      int good = 0;
      for (int i = 0; i < 500; ++i) {
        std::string gbk;
        if (utf8_to_gbk("未命名" + std::to_string(i), &gbk) && gbk_to_utf8(gbk) == "未命名" + std::to_string(i)) ++good;
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 500);
}

}  // namespace
