/*
 * Tests a hash map that files named entries under a 32-bit ELF-style hash. Each hash owns one
 * bucket, and entries in a bucket keep the order they were inserted in. `find` hashes the query,
 * then compares it with each entry's name, which it reads through a caller-given accessor. The
 * `NameRecord` helpers attach a value and a level to each name. The alias loader fills the global
 * IP, MAC and port maps from key^alias lines. Tests that touch `g_project` or the global maps put
 * them back or clear them, because the maps outlive each test.
 */
#include "engine/names/name_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/project/project.h"
#include "tests/support/temp_dir.h"

namespace {

// The hash shifts left by four and adds each byte. For "abc": 97, then 97*16+98 = 1650, then
// 1650*16+99 = 26499. No top bits are set along the way, so nothing is folded back in.
TEST(ElfHash, KnownValues) {
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 26499},
      {"\xCA\xFD\xBE\xDD", 267609933},  // GBK bytes: signed, not 895421
      {"a", 97},
      {"abcdefgh", 0x89ABAA8},  // runs past the top four bits
  };
  for (const Case& c : cases) EXPECT_EQ(elf_hash(c.text.data(), c.text.size()), c.expected) << c.text;
  // The folding variant lowers ASCII upper case before hashing, so "ABC" lands in the same bucket
  // as "abc".
  EXPECT_EQ(elf_hash_folded("ABC", 3), elf_hash("abc", 3));
}

// Finds two different lower-case texts with one hash.
std::pair<std::string, std::string> colliding_pair() {
  // Shifting a character's value by 16 and the next one's by -1 keeps the sum (h << 4) + c unchanged.
  return {"ab1", "aa\x41"};
}

// The map is given pointers to these and reads each name back through `node_name` whenever it
// compares texts inside a bucket.
struct Node {
  std::string name;
};
const char* node_name(const Node* n) { return n->name.c_str(); }

// `size()` counts buckets (distinct hashes) while `entry_count()` counts entries. Two "Ethernet"
// entries plus "IP" therefore give 2 and 3.
TEST(NameMap, FindsByTextWithinBucketAndKeepsOrder) {
  NameMap map;
  Node ethernet{"Ethernet"}, again{"ethernet"}, ip{"IP"};
  map.insert("Ethernet", &ethernet);
  map.insert("Ethernet", &again);
  map.insert("IP", &ip);
  // With duplicate names, the entry inserted first is found; the second is only reached after the
  // first is removed.
  EXPECT_EQ(map.find<Node>("Ethernet", node_name), &ethernet);
  EXPECT_EQ(map.find<Node>("ETHERNET", node_name), nullptr);  // other hash, other bucket
  EXPECT_EQ(map.find<Node>("ip", node_name), nullptr);
  EXPECT_EQ(map.find<Node>("IP", node_name), &ip);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entry_count(), 3u);

  // Inside one bucket, texts compare without regard to ASCII case, and a bucket is searched by name.
  const int32_t h = map.hash_of("Ethernet");
  EXPECT_EQ(map.find<Node>(h, "ethernet", 8, node_name), &ethernet);
  // The lengths must agree as well as the letters. A longer text or a prefix of a stored name does
  // not match.
  EXPECT_EQ(map.find<Node>(h, "Ethernet2", 9, node_name), nullptr);
  EXPECT_EQ(map.find<Node>(h, "Ether", 5, node_name), nullptr);

  EXPECT_TRUE(map.remove(h, &ethernet));
  EXPECT_EQ(map.find<Node>("Ethernet", node_name), &again);
  EXPECT_TRUE(map.remove(h, &again));
  // Removing the last entry of a bucket removes the bucket itself. Removing an absent pointer then
  // reports false.
  EXPECT_FALSE(map.holds(h));
  EXPECT_FALSE(map.remove(h, &again));
  EXPECT_EQ(map.size(), 1u);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.find<Node>("IP", node_name), nullptr);
}

// One bucket of several entries: any of them removed, the others keep their order, and clearing frees
// each entry once.
TEST(NameMap, RemovingFromABucketOfSeveralKeepsTheOthersInOrder) {
  struct Case {
    int removed;
    std::vector<std::string> left;
  } cases[] = {{0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
  for (const Case& c : cases) {
    // A captureless lambda turned into a function pointer by unary + cannot capture, so the
    // deleter counts through a static instead. The static is reset for each case.
    static int deleted = 0;
    deleted = 0;
    NameMap map(+[](void*) { ++deleted; });
    Node nodes[3] = {{"a"}, {"b"}, {"c"}};
    // The hash is given directly, so all three entries share one bucket whatever their names hash
    // to.
    const int32_t h = 7;  // one hash for all three
    for (Node& n : nodes) map.insert(h, &n);
    EXPECT_TRUE(map.remove(h, &nodes[c.removed]));
    EXPECT_FALSE(map.remove(h, &nodes[c.removed]));
    std::vector<std::string> left;
    map.for_each([&](void* p) { left.push_back(static_cast<Node*>(p)->name); });
    EXPECT_EQ(left, c.left) << c.removed;
    EXPECT_EQ(map.entry_count(), 2u);
    // Length 1 matches each one-letter name.
    for (const std::string& name : c.left) EXPECT_NE(map.find<Node>(h, name.c_str(), 1, node_name), nullptr);
    EXPECT_EQ(map.find<Node>(h, nodes[c.removed].name.c_str(), 1, node_name), nullptr);
    map.clear();
    // Only two deletions happen over `remove` plus `clear`. So `remove` hands the entry back
    // without calling the deleter, and `clear` calls it once for each entry left.
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(map.holds(h));
  }
}

TEST(NameMap, EqualHashesAndZeroHashAreKeptApart) {
  auto [a, b] = colliding_pair();
  // These asserts make sure the pair really collides, so the lookups below test separation within
  // one bucket.
  ASSERT_EQ(elf_hash(a.data(), a.size()), elf_hash(b.data(), b.size()));
  ASSERT_NE(a, b);
  NameMap map;
  Node na{a}, nb{b}, empty{""};
  map.insert(a.c_str(), &na);
  map.insert(b.c_str(), &nb);
  map.insert("", &empty);  // hash 0: an ordinary key
  EXPECT_EQ(map.find<Node>(a.c_str(), node_name), &na);
  EXPECT_EQ(map.find<Node>(b.c_str(), node_name), &nb);
  EXPECT_EQ(map.find<Node>("", node_name), &empty);
  // a and b share one bucket and the empty text has hash 0, which makes two buckets. Zero is not
  // treated as an empty slot.
  EXPECT_EQ(map.size(), 2u);
}

TEST(NameMap, FoldingMapJoinsCases) {
  // The second argument turns on case folding, so texts that differ only in ASCII case share a
  // hash and compare equal.
  NameMap map(nullptr, true);
  Node mac{"00:1A:2B:3C:4D:5E"};
  map.insert(mac.name.c_str(), &mac);
  EXPECT_EQ(map.find<Node>("00:1a:2b:3c:4d:5e", node_name), &mac);
  // Folding is ASCII only: GBK bytes stay as they are.
  Node gbk{"\xC4\xE3"};
  map.insert(gbk.name.c_str(), &gbk);
  EXPECT_EQ(map.find<Node>("\xC4\xE3", node_name), &gbk);
  // The first bytes differ by 0x20, as an ASCII case pair would, yet they are not joined because
  // both are above 0x7F.
  EXPECT_EQ(map.find<Node>("\xE4\xE3", node_name), nullptr);
}

TEST(NameMap, ManyKeysStayFindable) {
  NameMap map;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
  for (std::string& t : texts) map.insert(t.c_str(), &t);
  for (std::string& t : texts) {
    ASSERT_EQ(map.find<std::string>(t.c_str(), [](const std::string* s) { return s->c_str(); }), &t);
  }
}

TEST(NameMap, MissesAndClearingAmongManyKeys) {
  NameMap map;
  auto text_of = [](const std::string* s) { return s->c_str(); };
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i)
    texts.push_back("172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  // Only even indices are inserted. The odd ones must miss even when they land in occupied
  // buckets.
  for (size_t i = 0; i < texts.size(); i += 2) map.insert(texts[i].c_str(), &texts[i]);
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(map.find<std::string>(texts[i].c_str(), text_of), i % 2 == 0 ? &texts[i] : nullptr) << texts[i];
  map.clear();
  for (size_t i = 0; i < texts.size(); i += 2) ASSERT_EQ(map.find<std::string>(texts[i].c_str(), text_of), nullptr);
  // The map must still accept inserts after `clear`, and the entries that were cleared stay gone.
  map.insert(texts[1].c_str(), &texts[1]);
  EXPECT_EQ(map.find<std::string>(texts[1].c_str(), text_of), &texts[1]);
  EXPECT_EQ(map.find<std::string>(texts[0].c_str(), text_of), nullptr);
}

TEST(NameRecords, InsertFindLevelValue) {
  // The deleter frees each record, so records made by `insert_name_record` are released when the
  // map clears.
  NameMap map(+[](void* p) { delete static_cast<NameRecord*>(p); });
  NameRecord* first = insert_name_record(map, "Example.COM", "first", 0x103);
  insert_name_record(map, "example.com", "second", 2);
  insert_name_record(map, "Example.COM", "third", 4);
  // A map without folding hashes the upper-case text differently, so the record is not found.
  EXPECT_EQ(find_name_record(map, "EXAMPLE.COM"), nullptr) << "other hash";
  EXPECT_EQ(find_name_record(map, "Example.COM"), first);
  // Only the low byte of the stored level comes back: 0x103 gives 3.
  EXPECT_EQ(find_name_level(map, "Example.COM"), 3);  // the low byte
  EXPECT_STREQ(find_name_value(map, "Example.COM"), "first");
  EXPECT_STREQ(find_name_value(map, "example.com"), "second");
  // 255 is what an absent name yields, which is distinct from the levels 0 to 254 that were
  // stored.
  EXPECT_EQ(find_name_level(map, "absent.org"), 255);
  EXPECT_EQ(find_name_value(map, "absent.org"), nullptr);
  EXPECT_EQ(find_name_record(map, "absent.org"), nullptr);

  first->set_value("replaced");
  EXPECT_STREQ(find_name_value(map, "Example.COM"), "replaced");
  // An empty name and a null value are both accepted. The value reads back as null.
  NameRecord* empty_value = insert_name_record(map, "", nullptr, 0);
  EXPECT_EQ(find_name_record(map, ""), empty_value);
  EXPECT_EQ(find_name_value(map, ""), nullptr);
}

TEST(NameRecords, LongNamesAreCutAndFoundByTheirCutText) {
  NameMap map(+[](void* p) { delete static_cast<NameRecord*>(p); });
  std::string name(127, 'a');
  name += "中文";  // the cut falls inside the first character
  NameRecord* r = insert_name_record(map, name.c_str(), "v", 1);
  EXPECT_EQ(std::string(r->name), std::string(127, 'a'));
  // The query is cut the same way as the stored name. So both the full text and its 127-byte
  // prefix find the record, while a 126-byte prefix does not.
  EXPECT_EQ(find_name_record(map, name.c_str()), r);
  EXPECT_EQ(find_name_record(map, std::string(127, 'a').c_str()), r);
  EXPECT_EQ(find_name_record(map, std::string(126, 'a').c_str()), nullptr);
}

class AliasFiles : public ::testing::Test {
 protected:
  // Each test runs against a fresh project installed as `g_project`.
  void SetUp() override {
    project_ = create_project();
    saved_ = g_project;
    g_project = project_;
  }
  // The old project goes back first, then the test's own project is deleted. The global alias maps
  // are emptied so no aliases leak into the next test.
  void TearDown() override {
    g_project = saved_;
    delete project_;
    g_ip_alias_map.clear();
    g_mac_alias_map.clear();
    g_port_alias_map.clear();
  }
  testsupport::TempDir dir_;
  // Declared after `dir_` so that it is built after the folder it points at.
  testsupport::ScopedInstallDir install_{dir_};
  ProjectInfo* project_ = nullptr;
  ProjectInfo* saved_ = nullptr;
};

TEST_F(AliasFiles, LinesAreReadAsTheAliasDialogsWriteThem) {
  auto [a, b] = colliding_pair();
  // Its key and caret take 8 bytes, which leaves 247 bytes of alias once the line is cut to 255
  // bytes.
  const std::string long_line = "9.9.9.9^" + std::string(292, 'x');
  // Only the first caret splits a line. Leading blanks of the line, plus trailing blanks and CR,
  // are dropped, but blanks next to the caret stay. Lines without a caret are skipped. A repeated
  // key keeps its first alias.
  dir_.write("bin/conf/ipname.cfg",
             "10.0.0.1^文件服务器\r\n"
             "10.0.0.2^a^b\r\n"
             "  10.0.0.3 ^ spaced \r\n"
             "no caret here\r\n"
             "10.0.0.1^second\r\n"
             "^empty key\r\n" +
                 a + "^alias a\n" + b + "^alias b\n" + long_line + "\n" + "fe80::1^IPv6\n");
  dir_.write("bin/conf/macname.cfg", "00:1A:2B:3C:4D:5E^打印机\n");
  dir_.write("bin/conf/portname.cfg", "8080^代理\n");
  load_alias_tables();

  struct Case {
    const char* key;
    const char* alias;
  } cases[] = {
      {"10.0.0.1", "文件服务器"}, {"10.0.0.2", "a^b"},       {"10.0.0.3 ", " spaced"},
      {"10.0.0.3", nullptr},      {"no caret here", nullptr}, {"", "empty key"},
      {a.c_str(), "alias a"},     {b.c_str(), "alias b"},     {"FE80::1", nullptr} /* other hash */,
  };
  for (const Case& c : cases) {
    const char* got = find_alias(g_ip_alias_map, c.key);
    if (c.alias) {
      ASSERT_NE(got, nullptr) << c.key;
      EXPECT_STREQ(got, c.alias) << c.key;
    } else {
      EXPECT_EQ(got, nullptr) << c.key;
    }
  }
  const char* cut = find_alias(g_ip_alias_map, "9.9.9.9");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::string(cut), std::string(255 - 8, 'x'));

  // With aliases off, lookups return the text they were given.
  project_->use_aliases = 0;
  EXPECT_STREQ(ip_alias("10.0.0.1"), "10.0.0.1");
  project_->use_aliases = 1;
  EXPECT_STREQ(ip_alias("10.0.0.1"), "文件服务器");
  EXPECT_STREQ(ip_alias("10.0.0.99"), "10.0.0.99");
  // The MAC map folds case, so the upper-case key in the file matches.
  EXPECT_STREQ(mac_alias("00:1a:2b:3c:4d:5e"), "打印机");  // packets give lower case
  EXPECT_STREQ(port_alias("8080"), "代理");
  EXPECT_STREQ(port_alias("80"), "80");
}

// Each load empties the maps before reading. A missing file therefore leaves the map empty rather
// than keeping old entries.
TEST_F(AliasFiles, ReloadReplacesAndMissingFileEmpties) {
  dir_.write("bin/conf/portname.cfg", "21^old\n");
  load_alias_tables();
  EXPECT_STREQ(find_alias(g_port_alias_map, "21"), "old");
  dir_.write("bin/conf/portname.cfg", "22^new\n");
  load_alias_tables();
  EXPECT_EQ(find_alias(g_port_alias_map, "21"), nullptr);
  EXPECT_STREQ(find_alias(g_port_alias_map, "22"), "new");
  std::filesystem::remove(install_.conf() / "portname.cfg");
  load_alias_tables();
  EXPECT_TRUE(g_port_alias_map.empty());
}

TEST_F(AliasFiles, OverlongLinesDoNotSpillIntoNewLines) {
  // A line longer than the reader's 1023 bytes: its rest is not taken as a line of its own.
  std::string line = "1.1.1.1^" + std::string(1100, 'y') + "^2.2.2.2^spill\n3.3.3.3^ok\n";
  dir_.write("bin/conf/ipname.cfg", line);
  load_alias_tables();
  EXPECT_NE(find_alias(g_ip_alias_map, "1.1.1.1"), nullptr);
  EXPECT_EQ(g_ip_alias_map.entry_count(), 2u);
  EXPECT_STREQ(find_alias(g_ip_alias_map, "3.3.3.3"), "ok");
}

TEST(GlobalMaps, AreReadyAndFoldMacMaps) {
  struct Named {
    const char* text;
  };
  Named node{"AA:BB:CC:DD:EE:FF"};
  // The global MAC node map is built folding.
  g_mac_node_map.insert(node.text, &node);
  EXPECT_EQ(g_mac_node_map.find<Named>("aa:bb:cc:dd:ee:ff", [](const Named* n) { return n->text; }), &node);
  g_mac_node_map.clear();
  insert_name_record(g_ip_blacklist, "0.0.0.0", nullptr, 0);
  EXPECT_EQ(find_name_level(g_ip_blacklist, "0.0.0.0"), 0);
  g_ip_blacklist.clear();
  // After `clear`, the absent value 255 comes back instead of the stored 0.
  EXPECT_EQ(find_name_level(g_ip_blacklist, "0.0.0.0"), 255);
}

}  // namespace
