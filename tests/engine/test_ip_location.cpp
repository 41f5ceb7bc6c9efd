// The IP-location database: generated databases in every record layout, the search's edge cases, and the
// hand-written ranges of tools/iptable.txt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/names/ip_location.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

std::string write_db(const TempDir& dir, const std::vector<IpLocationEntry>& entries, const char* name = "t.dat") {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(build_ip_database(entries, &bytes));
  std::filesystem::path p = dir.path() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return p.string();
}

IpLocationEntry entry(const char* start, const char* end, const char* country, const char* area, uint8_t cmode,
                      uint8_t amode) {
  IpLocationEntry e;
  e.start = ip_text_to_number(start);
  e.end = ip_text_to_number(end);
  e.country = country;
  e.area = area;
  e.country_mode = cmode;
  e.area_mode = amode;
  return e;
}

class IpLocationTest : public ::testing::Test {
 protected:
  void TearDown() override { close_ip_database(); }
  TempDir dir_;
};

TEST_F(IpLocationTest, TextToNumber) {
  EXPECT_EQ(ip_text_to_number("1.2.3.4"), 0x01020304u);
  EXPECT_EQ(ip_text_to_number("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(ip_text_to_number("0.0.0.0"), 0u);
  EXPECT_EQ(ip_text_to_number("192.168.1.20"), 0xC0A80114u);
}

// Every record layout, one database each, answered the same way.
TEST_F(IpLocationTest, RecordLayouts) {
  struct Case {
    uint8_t country_mode, area_mode;
    const char* area;
    const char* expected;
  } cases[] = {
      {0, 0, "北京市", "中国 北京市"},      // country and area inline
      {1, 0, "北京市", "中国 北京市"},      // byte 1 to a block with the texts
      {2, 0, "北京市", "中国 北京市"},      // byte 2 to the country, area at record + 8
      {3, 0, "北京市", "中国 北京市"},      // byte 1, then byte 2 in the block
      {0, 1, "北京市", "中国 北京市"},      // area redirected with byte 1
      {2, 2, "北京市", "中国 北京市"},      // area redirected with byte 2
      {3, 1, "北京市", "中国 北京市"},
      {1, 2, "北京市", "中国 北京市"},
      {2, 3, "", "中国"},                  // area redirect with offset 0: country alone, blank trimmed
      {0, 0, "", "中国"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "country mode " << int(c.country_mode) << " area mode " << int(c.area_mode));
    std::vector<IpLocationEntry> entries = {
        entry("1.0.0.0", "1.0.0.255", "澳大利亚", "", 0, 0),
        entry("2.0.0.0", "2.255.255.255", "中国", c.area, c.country_mode, c.area_mode),
        entry("3.0.0.0", "3.0.0.255", "美国", "加州", c.country_mode, c.area_mode == 3 ? 1 : c.area_mode),
    };
    ASSERT_EQ(open_ip_database(write_db(dir_, entries).c_str()), 0);
    EXPECT_EQ(lookup_ip_location("2.3.4.5"), c.expected);
    EXPECT_EQ(lookup_ip_location("3.0.0.9"), "美国 加州");
    char raw[1024];
    ASSERT_EQ(lookup_ip_database(ip_text_to_number("2.3.4.5"), raw, sizeof(raw), nullptr, nullptr), 0);
    EXPECT_EQ(std::string(raw), std::string("中国 ") + c.area);
  }
}

TEST_F(IpLocationTest, SearchEdges) {
  std::vector<IpLocationEntry> entries = {
      entry("1.0.0.0", "1.0.0.255", "甲", "一", 0, 0),
      entry("2.0.0.0", "2.0.0.255", "乙", "二", 2, 0),
      entry("4.0.0.0", "4.0.0.255", "丙", "三", 1, 1),    // 3.x is a gap
      entry("5.0.0.0", "5.0.0.255", "丁", "四", 3, 2),
      entry("9.0.0.0", "9.255.255.255", "戊", "五", 0, 0),
      entry("200.0.0.0", "255.255.255.255", "己", "六", 2, 2),  // the last entry
  };
  ASSERT_EQ(open_ip_database(write_db(dir_, entries).c_str()), 0);
  EXPECT_EQ(ip_database_entry_count(), 6u);
  struct Case {
    const char* ip;
    const char* expected;
  } cases[] = {
      {"0.255.255.255", "未知"},   // below the first entry
      {"1.0.0.0", "甲 一"},        // first start
      {"2.0.0.0", "乙 二"},        // a start met by the search itself
      {"4.0.0.0", "丙 三"},
      {"3.1.2.3", "未知"},         // in the gap between an end and the next start
      {"2.0.1.0", "未知"},
      {"5.0.0.255", "丁 四"},      // an end
      {"9.128.0.1", "戊 五"},
      {"200.0.0.0", "己 六"},      // the last entry's start
      {"230.1.2.3", "己 六"},      // above the last start
      {"255.255.255.0", "己 六"},
      {"255.255.255.255", "己 六"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_ip_location(c.ip), c.expected) << c.ip;
  uint32_t start = 0, end = 0;
  char out[64];
  ASSERT_EQ(lookup_ip_database(ip_text_to_number("9.1.1.1"), out, sizeof(out), &start, &end), 0);
  EXPECT_EQ(start, 0x09000000u);
  EXPECT_EQ(end, 0x09FFFFFFu);
  // An output too small for the text stays empty.
  char small[4];
  ASSERT_EQ(lookup_ip_database(ip_text_to_number("9.1.1.1"), small, sizeof(small), nullptr, nullptr), 0);
  EXPECT_STREQ(small, "");
}

TEST_F(IpLocationTest, LastEntryWithoutTopRange) {
  // The last entry does not reach 255.255.255.x: its addresses are still found.
  std::vector<IpLocationEntry> entries = {
      entry("10.0.0.0", "10.0.0.255", "甲", "", 0, 0),
      entry("20.0.0.0", "20.0.0.255", "乙", "", 0, 0),
      entry("30.0.0.0", "30.0.0.255", "丙", "", 0, 0),
  };
  ASSERT_EQ(open_ip_database(write_db(dir_, entries).c_str()), 0);
  EXPECT_EQ(lookup_ip_location("30.0.0.7"), "丙");
  EXPECT_EQ(lookup_ip_location("20.0.0.7"), "乙");
  EXPECT_EQ(lookup_ip_location("30.0.1.0"), "未知");
  EXPECT_EQ(lookup_ip_location("255.255.255.255"), "未知");
}

TEST_F(IpLocationTest, OneEntryAndTwoEntries) {
  ASSERT_EQ(open_ip_database(write_db(dir_, {entry("7.0.0.0", "7.0.0.255", "唯一", "地区", 2, 1)}).c_str()), 0);
  EXPECT_EQ(ip_database_entry_count(), 1u);
  EXPECT_EQ(lookup_ip_location("7.0.0.1"), "唯一 地区");
  EXPECT_EQ(lookup_ip_location("6.0.0.1"), "未知");
  EXPECT_EQ(lookup_ip_location("8.0.0.1"), "未知");
  ASSERT_EQ(open_ip_database(
                write_db(dir_, {entry("7.0.0.0", "7.0.0.255", "甲", "", 0, 0), entry("8.0.0.0", "8.0.0.255", "乙", "", 0, 0)})
                    .c_str()),
            0);
  EXPECT_EQ(lookup_ip_location("7.0.0.1"), "甲");
  EXPECT_EQ(lookup_ip_location("8.0.0.1"), "乙");
}

TEST_F(IpLocationTest, NotOpenOrBroken) {
  EXPECT_EQ(lookup_ip_location("1.2.3.4"), "未知");
  char out[16];
  EXPECT_EQ(lookup_ip_database(1, out, sizeof(out), nullptr, nullptr), -1);
  EXPECT_EQ(open_ip_database((dir_.path() / "missing.dat").c_str()), -1);
  // A header whose index lies outside the file is refused.
  std::filesystem::path bad = dir_.write("bad.dat", std::string("\x08\0\0\0\xff\xff\0\0", 8));
  EXPECT_EQ(open_ip_database(bad.c_str()), -1);
  EXPECT_FALSE(ip_database_open());
  ASSERT_EQ(open_ip_database(write_db(dir_, {entry("7.0.0.0", "7.0.0.255", "甲", "", 0, 0)}).c_str()), 0);
  EXPECT_EQ(lookup_ip_location(""), "未知");
}

// A record that lies past the end of the file reads as zeros, which gives the empty text; the failed reads
// are told on standard error, "Fail read" without a line end.
TEST_F(IpLocationTest, ARecordPastTheEndReadsEmptyAndIsTold) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(build_ip_database({entry("7.0.0.0", "7.0.0.255", "甲", "乙", 0, 0)}, &bytes));
  const uint32_t first = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  for (int i = 0; i < 3; ++i) bytes[first + 4 + i] = 0xFF;  // the entry's record at 0xFFFFFF
  std::filesystem::path p = dir_.path() / "past.dat";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_EQ(open_ip_database(p.c_str()), 0);
  ::testing::internal::CaptureStderr();
  const std::string location = lookup_ip_location("7.0.0.1");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(location, "未知");
  EXPECT_EQ(told.rfind("Fail read 4 bytes in read_from_file()...", 0), 0u) << told;
  EXPECT_EQ(told.find('\n'), std::string::npos) << told;
}

TEST_F(IpLocationTest, OverlongTextIsCutAndInvalidBytesShowAsDots) {
  // A country of 300 bytes without a NUL inside the 256 bytes read, then an invalid GBK byte pair.
  std::string file(8, '\0');
  uint32_t record = 8;
  file += std::string("\xff\x00\x00\x07", 4);                  // end 7.0.0.255
  file += std::string(300, 'A') + std::string(1, '\0');        // country, too long
  uint32_t record2 = static_cast<uint32_t>(file.size());
  file += std::string("\xff\x00\x00\x08", 4);
  file += std::string("\xb1\xb1\xff\xff\xbe\xa9", 6) + std::string(1, '\0');  // 北, invalid pair, 京
  file += std::string(1, '\0');
  uint32_t first = static_cast<uint32_t>(file.size());
  auto put = [&](uint32_t start, uint32_t off) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(start >> (8 * i)));
    for (int i = 0; i < 3; ++i) file.push_back(static_cast<char>(off >> (8 * i)));
  };
  put(0x07000000, record);
  put(0x08000000, record2);
  uint32_t last = first + 7;
  for (int i = 0; i < 4; ++i) file[i] = static_cast<char>(first >> (8 * i));
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<char>(last >> (8 * i));
  std::filesystem::path p = dir_.write("long.dat", file);
  ASSERT_EQ(open_ip_database(p.c_str()), 0);
  std::string long_text = lookup_ip_location("7.0.0.1");
  EXPECT_EQ(long_text.substr(0, 255), std::string(255, 'A'));
  EXPECT_LE(long_text.size(), 255u + 1 + 255u);
  std::string mixed = lookup_ip_location("8.0.0.1");
  EXPECT_EQ(mixed.rfind("北", 0), 0u) << mixed;
  EXPECT_NE(mixed.find("京"), std::string::npos) << mixed;
  EXPECT_NE(mixed.find('.'), std::string::npos) << mixed;
}

TEST_F(IpLocationTest, LookupsFromTwoThreads) {
  std::vector<IpLocationEntry> entries;
  for (uint32_t i = 1; i < 200; ++i) {
    IpLocationEntry e;
    e.start = i << 24;
    e.end = (i << 24) | 0xFFFF;
    e.country = "国" + std::to_string(i);
    e.area = "区" + std::to_string(i);
    e.country_mode = static_cast<uint8_t>(i % 4);
    e.area_mode = static_cast<uint8_t>(i % 3);
    entries.push_back(e);
  }
  ASSERT_EQ(open_ip_database(write_db(dir_, entries).c_str()), 0);
  auto worker = [](uint32_t offset, int* failures) {
    for (uint32_t round = 0; round < 2000; ++round) {
      uint32_t i = 1 + (round * 7 + offset) % 199;
      std::string ip = std::to_string(i) + ".0.1.2";
      if (lookup_ip_location(ip.c_str()) != "国" + std::to_string(i) + " 区" + std::to_string(i)) ++*failures;
    }
  };
  int f1 = 0, f2 = 0;
  std::thread a(worker, 0, &f1), b(worker, 3, &f2);
  a.join();
  b.join();
  EXPECT_EQ(f1 + f2, 0);
}

// tools/iptable.txt, the hand-written ranges that make_iptable lays over the country ranges of
// conf/iptable.dat, builds into a database that answers for them.
TEST_F(IpLocationTest, HandWrittenRangesBuildAndAnswer) {
  std::ifstream src(std::string(QUARVEX_SOURCE_DIR) + "/tools/iptable.txt");
  ASSERT_TRUE(src.good());
  std::stringstream text;
  text << src.rdbuf();
  std::vector<IpLocationEntry> entries;
  std::string error;
  ASSERT_TRUE(parse_ip_table_source(text.str(), &entries, &error)) << error;
  ASSERT_EQ(open_ip_database(write_db(dir_, entries).c_str()), 0);
  EXPECT_EQ(lookup_ip_location("192.168.1.20"), "$局域网 私有地址");
  EXPECT_EQ(lookup_ip_location("8.8.8.8"), "^美国 谷歌公共DNS");
  EXPECT_EQ(lookup_ip_location("1.0.2.3"), "中国 福建省");
  EXPECT_EQ(lookup_ip_location("127.0.0.1"), "$本机地址");
  EXPECT_EQ(lookup_ip_location("255.255.255.255"), "$广播地址");
  EXPECT_EQ(lookup_ip_location("100.1.1.1"), "未知");
}

TEST(IpTableSource, RejectsMalformedLines) {
  std::vector<IpLocationEntry> entries;
  std::string error;
  EXPECT_FALSE(parse_ip_table_source("1.0.0.0|1.0.0.255\n", &entries, &error));
  EXPECT_FALSE(parse_ip_table_source("2.0.0.0|2.0.0.255|甲\n1.0.0.0|1.0.0.255|乙\n", &entries, &error));
  EXPECT_FALSE(parse_ip_table_source("# only a comment\n", &entries, &error));
  EXPECT_TRUE(parse_ip_table_source("1.0.0.0|1.0.0.255|甲 乙 丙\n", &entries, &error));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].country, "甲");
  EXPECT_EQ(entries[0].area, "乙 丙");
}

}  // namespace
