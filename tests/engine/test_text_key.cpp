// Texts as keys: one text one key, two texts never one, and every key gives its text back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/analysis/text_key.h"
#include "engine/base/analysis_memory.h"

namespace {

TEST(TextKey, EveryTextComesBackAndNoTwoShareAKey) {
  // Addresses in their usual forms, the same addresses written otherwise, and other texts: each its own key.
  const char* const texts[] = {"10.0.0.1",          "0.0.0.0",           "255.255.255.255",   "010.0.0.1",
                               "10.0.0.01",         "10.0.0.1 ",         "10.0.0",            "256.0.0.1",
                               "02:00:00:00:00:0a", "02:00:00:00:00:0A", "ff:ff:ff:ff:ff:ff", "02:00:00:00:00",
                               "02-00-00-00-00-0a", "fe80::1",           "",                  "Ethernet",
                               "ethernet",          "中文名称",          "m1"};
  std::set<uint64_t> keys;
  for (const char* text : texts) {
    const uint64_t key = text_key(text);
    ASSERT_NE(key, 0u) << text;
    EXPECT_EQ(key_text(key), text);
    EXPECT_EQ(text_key(text), key) << text;  // the same text again: the same key
    EXPECT_EQ(known_text_key(text), key) << text;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), std::size(texts));
}

TEST(TextKey, AddressesInTheirUsualFormsNeedNoTable) {
  const size_t before = text_table_size();
  text_key("192.168.77.1");
  text_key("0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(text_table_size(), before);
  uint32_t address = 0;
  ASSERT_TRUE(key_ipv4(text_key("192.168.77.1"), &address));
  EXPECT_EQ(address, 0xC0A84D01u);
  EXPECT_FALSE(key_ipv4(text_key("0a:1b:2c:3d:4e:5f"), &address));
  EXPECT_FALSE(key_ipv4(text_key("010.0.0.1"), &address));
}

// At the memory budget a text new to the table gets no key (nothing of it is counted), while a text met
// before keeps its own.
TEST(TextKey, NewTextsGetNoKeyAtTheBudget) {
  const uint64_t known = text_key("a level met before the budget");
  set_analysis_memory_budget(1);
  ASSERT_TRUE(analysis_memory_full());
  EXPECT_EQ(text_key("a level met after the budget"), 0u);
  EXPECT_EQ(known_text_key("a level met after the budget"), 0u);
  EXPECT_EQ(text_key("a level met before the budget"), known);
  EXPECT_NE(text_key("10.1.2.3"), 0u);  // addresses need no room
  set_analysis_memory_budget(0);
  analysis_memory_allow_again(0);
  EXPECT_NE(text_key("a level met after the budget"), 0u);
}

}  // namespace
