// make_iptable: the database made from the GeoIP country database answers through the engine's reader
// as GeoIP itself does (the oracle), with Chinese country names and the hand-written ranges laid over
// it; and an operator's own conf/iptable.dat is never replaced.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GeoIP.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/names/ip_location.h"
#include "tests/support/temp_dir.h"
#include "tools/iptable_maker.h"

// Passed to posix_spawn in run_tool, so the spawned tool gets the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// The source tree's tools folder, which holds the shipped iptable.txt overlay and
// country_names.txt read below.
const fs::path kTools = fs::path(QUARVEX_SOURCE_DIR) / "tools";
const char* const kGeoipDatabase = "/usr/share/GeoIP/GeoIP.dat";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Uses EXPECT because gtest's ASSERT works only in void functions. On a parse error the test is
// marked failed and the entries read so far are still returned.
std::vector<IpLocationEntry> overlay() {
  std::vector<IpLocationEntry> entries;
  std::string error;
  EXPECT_TRUE(parse_ip_table_source(read_text(kTools / "iptable.txt"), &entries, &error)) << error;
  return entries;
}

std::map<std::string, std::string> names() {
  std::map<std::string, std::string> out;
  std::string error;
  EXPECT_TRUE(parse_country_names(read_text(kTools / "country_names.txt"), &out, &error)) << error;
  return out;
}

std::string dotted(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

class IpTableMakerTest : public ::testing::Test {
 protected:
  // Closing in TearDown releases the database even when an ASSERT ends the test early, so the next
  // test starts with none open.
  void TearDown() override { close_ip_database(); }
  testsupport::TempDir dir_;
};

TEST_F(IpTableMakerTest, CountryDatabaseAnswersAsGeoipDoesWithChineseNames) {
  if (!fs::exists(kGeoipDatabase)) GTEST_SKIP() << kGeoipDatabase << " missing: scripts/install-deps.sh installs it";
  std::vector<CountryRange> countries;
  std::string error;
  ASSERT_TRUE(read_geoip_ranges(kGeoipDatabase, &countries, &error)) << error;
  // A floor that makes an almost empty read fail here, instead of showing up later as lookups
  // answering 未知.
  ASSERT_GT(countries.size(), 10000u);
  const auto chinese = names();
  const auto hand_written = overlay();
  std::vector<IpLocationEntry> entries;
  ASSERT_TRUE(merge_locations(countries, chinese, hand_written, &entries, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(make_ip_database(entries, &bytes));
  const fs::path db = dir_.path() / "iptable.dat";
  write_bytes(db, bytes);
  ASSERT_EQ(open_ip_database(db.c_str()), 0);

  // Well-known public addresses.
  const struct {
    const char* ip;
    const char* location;
  } kKnown[] = {
      {"223.5.5.5", "中国"},           {"180.76.76.76", "中国"},     {"202.12.27.33", "^日本"},
      {"193.0.14.129", "^荷兰"},       {"168.126.63.1", "^韩国"},    {"77.88.8.8", "^俄罗斯"},
      {"168.95.1.1", "^中国台湾"},     {"8.8.8.8", "^美国 谷歌公共DNS"},  // hand-written range
      {"114.114.114.114", "中国 江苏省南京市"}, {"192.168.1.20", "$局域网 私有地址"},
      {"127.0.0.1", "$本机地址"},      {"255.255.255.255", "$广播地址"}, {"1.0.2.3", "中国 福建省"},
  };
  // Each expected text is the country, prefixed with '^' unless it is 中国 and with '$' on the
  // private, loopback and broadcast rows. When there is an area, a blank and the area follow.
  for (const auto& k : kKnown) EXPECT_EQ(lookup_ip_location(k.ip), k.location) << k.ip;

  // GeoIP itself as the oracle, over addresses spread across the whole space: outside the hand-written
  // ranges every address has GeoIP's country under its Chinese name ('^' unless domestic), or 未知.
  GeoIP* gi = GeoIP_open(kGeoipDatabase, GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  ASSERT_NE(gi, nullptr);
  int compared = 0, named = 0;
  for (uint64_t step = 0; step < 40000; ++step) {
    // 40000 × 107374 = 4,294,960,000, just under 2^32, so the samples spread across nearly the
    // whole space. Adding step % 251 shifts the low bits between samples. Step 1 gives 107375,
    // which is 0.1.163.111.
    const uint32_t ip = static_cast<uint32_t>(step * 107374ull + step % 251);
    bool hand = false;
    // Addresses inside any hand-written range are skipped, because the overlay and not GeoIP
    // decides their answer.
    for (const auto& e : hand_written) hand = hand || (ip >= e.start && ip <= e.end);
    if (hand) continue;
    const char* code = GeoIP_country_code_by_ipnum(gi, ip);
    std::string expected = "未知";
    // GeoIP gives null or "--" when it has no country, and the database must then answer 未知. CN
    // gets no '^' and every other code does. chinese.at throws for a code the names table lacks.
    if (code && std::strcmp(code, "--") != 0) {
      expected = (std::strcmp(code, "CN") == 0 ? "" : "^") + chinese.at(code);
      ++named;
    }
    ASSERT_EQ(lookup_ip_location(dotted(ip).c_str()), expected) << dotted(ip) << " " << (code ? code : "none");
    ++compared;
  }
  GeoIP_delete(gi);
  // Requires GeoIP to have named a country for over half the compared addresses, so the loop
  // mostly checked real countries rather than 未知 on both sides.
  EXPECT_GT(named, compared / 2);
}

TEST(IpTableMaker, HandWrittenRangesReplaceTheCountryRangesTheyMeet) {
  const std::map<std::string, std::string> chinese = {{"CN", "中国"}, {"US", "美国"}, {"JP", "日本"}};
  auto range = [](const char* a, const char* b, const char* code) {
    return CountryRange{ip_text_to_number(a), ip_text_to_number(b), code};
  };
  auto hand = [](const char* a, const char* b, const char* country, const char* area) {
    IpLocationEntry e;
    e.start = ip_text_to_number(a);
    e.end = ip_text_to_number(b);
    e.country = country;
    e.area = area;
    e.country_mode = 2;
    e.area_mode = 1;
    return e;
  };
  const std::vector<CountryRange> countries = {
      range("1.0.0.0", "1.255.255.255", "US"), range("2.0.0.0", "2.0.255.255", "JP"),
      range("3.0.0.0", "3.0.0.255", "CN"),     range("255.0.0.0", "255.255.255.255", "US")};
  const std::vector<IpLocationEntry> over = {
      hand("1.0.0.0", "1.0.0.255", "^美国", "一"),          // at the start of a range
      hand("1.2.0.0", "1.2.0.255", "^美国", "二"),          // inside
      hand("1.255.255.0", "2.0.0.255", "^甲", "跨"),        // across two ranges
      hand("2.5.0.0", "2.5.0.255", "$乙", "空隙"),          // in a gap
      hand("255.255.255.255", "255.255.255.255", "$广播地址", ""),  // at the very end
  };
  std::vector<IpLocationEntry> entries;
  std::string error;
  ASSERT_TRUE(merge_locations(countries, chinese, over, &entries, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(make_ip_database(entries, &bytes));
  testsupport::TempDir dir;
  write_bytes(dir.path() / "t.dat", bytes);
  ASSERT_EQ(open_ip_database((dir.path() / "t.dat").c_str()), 0);
  const struct {
    const char* ip;
    const char* location;
  } kCases[] = {
      {"1.0.0.7", "^美国 一"},   {"1.0.1.0", "^美国"},    {"1.2.0.9", "^美国 二"},     {"1.2.1.0", "^美国"},
      {"1.255.254.255", "^美国"}, {"1.255.255.1", "^甲 跨"}, {"2.0.0.200", "^甲 跨"},   {"2.0.1.0", "^日本"},
      {"2.0.255.255", "^日本"},  {"2.1.0.0", "未知"},      {"2.5.0.1", "$乙 空隙"},    {"3.0.0.1", "中国"},
      {"255.255.255.254", "^美国"}, {"255.255.255.255", "$广播地址"},
  };
  for (const auto& c : kCases) EXPECT_EQ(lookup_ip_location(c.ip), c.location) << c.ip;
  close_ip_database();

  // A country code with no Chinese name makes the merge fail, and the error names the code.
  EXPECT_FALSE(merge_locations({range("4.0.0.0", "4.0.0.255", "ZZ")}, chinese, {}, &entries, &error));
  EXPECT_NE(error.find("ZZ"), std::string::npos);
}

TEST(IpTableMaker, CountryNamesAreOneWordPerCode) {
  std::map<std::string, std::string> out;
  std::string error;
  // Rejects a code given twice, a line without the '|' separator and a name containing a blank.
  // Comment lines, empty lines and a CRLF ending are accepted.
  EXPECT_FALSE(parse_country_names("CN|中国\nCN|中华\n", &out, &error));
  EXPECT_FALSE(parse_country_names("US 美国\n", &out, &error));
  EXPECT_FALSE(parse_country_names("US|美 国\n", &out, &error));  // a blank would split it into two levels
  EXPECT_TRUE(parse_country_names("# comment\n\nUS|美国\r\n", &out, &error)) << error;
  EXPECT_EQ(out.at("US"), "美国");
  // The shipped table names every code of GeoIP's country list.
  const auto chinese = names();
  // Walks GeoIP's built-in country list by id, so a code GeoIP can return but the table lacks
  // fails here rather than as a throw from chinese.at in the oracle test.
  for (unsigned id = 1; id < GeoIP_num_countries(); ++id) {
    const char* code = GeoIP_code_by_id(static_cast<int>(id));
    if (code && std::strcmp(code, "--") != 0) {
      EXPECT_EQ(chinese.count(code), 1u) << code;
    }
  }
}

// Exit status of the real make_iptable program with the given arguments.
int run_tool(const std::vector<std::string>& args) {
  // posix_spawn takes non-const char* arguments, so the program name and a copy of the arguments
  // live in local strings whose data() stays valid through the spawn. The list ends with nullptr.
  std::vector<char*> argv;
  std::string program = QUARVEX_MAKE_IPTABLE;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // Both a failed spawn and a child that did not exit normally give -1, so callers compare with 0
  // for success.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IpTableMaker, PlacingKeepsTheOperatorsOwnDatabase) {
  testsupport::TempDir dir;
  const auto hand_written = overlay();
  // made and older_made come from make_ip_database, and former and operators from
  // build_ip_database. Only former is in the list passed to place_ip_database.
  std::vector<uint8_t> made, former, operators, older_made;
  ASSERT_TRUE(make_ip_database(hand_written, &made));
  ASSERT_TRUE(build_ip_database(hand_written, &former));  // the small database shipped before
  IpLocationEntry own;
  own.start = 0x01000000;
  own.end = 0x01FFFFFF;
  own.country = "运营商自己的数据";
  ASSERT_TRUE(build_ip_database({own}, &operators));
  ASSERT_TRUE(make_ip_database({own}, &older_made));

  // As the rows show, a file equal to former, or made by make_ip_database with other contents, is
  // replaced. A file built the other way is kept, one equal to made is up to date, and an absent
  // file is written.
  const struct {
    const char* name;
    const std::vector<uint8_t>* before;  // null: no file
    PlaceResult result;
    const std::vector<uint8_t>* after;
  } kCases[] = {
      {"absent", nullptr, PlaceResult::kWritten, &made},
      {"operator's own", &operators, PlaceResult::kKeptOperatorsOwn, &operators},
      {"formerly shipped", &former, PlaceResult::kReplaced, &made},
      {"made before", &older_made, PlaceResult::kReplaced, &made},
      {"same", &made, PlaceResult::kUpToDate, &made},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / c.name / "conf" / "iptable.dat";
    fs::create_directories(target.parent_path());
    if (c.before) write_bytes(target, *c.before);
    std::string error;
    EXPECT_EQ(place_ip_database(made, target, {former}, &error), c.result) << error;
    EXPECT_EQ(read_bytes(target), *c.after);
  }

  // A symbolic link the operator set up stays as it is, and so does its target.
  const fs::path elsewhere = dir.path() / "elsewhere.dat";
  write_bytes(elsewhere, older_made);
  const fs::path link = dir.path() / "link" / "iptable.dat";
  fs::create_directories(link.parent_path());
  // The link's target holds older_made, which as a plain file would be replaced. Behind a link it
  // is kept, and neither the link nor its target changes.
  fs::create_symlink(elsewhere, link);
  std::string error;
  EXPECT_EQ(place_ip_database(made, link, {former}, &error), PlaceResult::kKeptOperatorsOwn);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(elsewhere), older_made);

  // The program the build and the install run: it keeps the operator's file and succeeds.
  const fs::path made_file = dir.path() / "made.dat";
  write_bytes(made_file, made);
  const fs::path operator_target = dir.path() / "run" / "iptable.dat";
  fs::create_directories(operator_target.parent_path());
  write_bytes(operator_target, operators);
  // The real program with --place leaves the operator's database untouched and still exits with 0.
  EXPECT_EQ(run_tool({"--overlay", (kTools / "iptable.txt").string(), "--place", made_file.string(),
                      operator_target.string()}),
            0);
  EXPECT_EQ(read_bytes(operator_target), operators);
  // The formerly shipped database is recognised by the program too.
  write_bytes(operator_target, former);
  EXPECT_EQ(run_tool({"--overlay", (kTools / "iptable.txt").string(), "--place", made_file.string(),
                      operator_target.string()}),
            0);
  EXPECT_EQ(read_bytes(operator_target), made);
}

TEST(IpTableMaker, TheToolMakesADatabaseTheReaderOpens) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "iptable.dat";
  std::vector<std::string> args = {"--overlay", (kTools / "iptable.txt").string(), "--names",
                                   (kTools / "country_names.txt").string(), "--out", out.string()};
  // --geoip is added only when the system database exists, so the tool also runs with just the
  // overlay and the names.
  if (fs::exists(kGeoipDatabase)) {
    args.push_back("--geoip");
    args.push_back(kGeoipDatabase);
  }
  ASSERT_EQ(run_tool(args), 0);
  ASSERT_EQ(open_ip_database(out.c_str()), 0);
  EXPECT_EQ(lookup_ip_location("10.1.2.3"), "$局域网 私有地址");
  if (fs::exists(kGeoipDatabase)) {
    EXPECT_GT(ip_database_entry_count(), 10000u);
    EXPECT_EQ(lookup_ip_location("202.12.27.33"), "^日本");
  }
  close_ip_database();
  // Without --names the tool exits with a nonzero status.
  EXPECT_NE(run_tool({"--overlay", (kTools / "iptable.txt").string(), "--out", out.string()}), 0);  // no names
}

}  // namespace
