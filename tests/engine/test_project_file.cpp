// Project files: the bytes at their offsets, round trips, and refusal of damaged files and failed saves.
#include "engine/project/project_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/as_user.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The file is truncated first, so a shorter write never leaves old bytes behind it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns lowercase hex for n bytes starting at `at`. It stops at the end of the data, so a short
// file gives a shorter string instead of reading past the end.
std::string hex(const std::string& bytes, size_t at, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = at; i < at + n && i < bytes.size(); ++i) {
    out.push_back(digits[static_cast<unsigned char>(bytes[i]) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(bytes[i]) & 15]);
  }
  return out;
}

using testsupport::names_in;

std::string repeated(const char* unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// There is no bounds check, so callers must pass a range that lies inside bytes.
bool all_zero(const std::string& bytes, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// Appends a new node to the list, which then owns it. The node is returned so callers can nest
// further nodes in its children.
GroupNode* node(PtrList* list, const char* name, uint8_t kind, uint8_t prefix = kNoPrefix) {
  auto* n = new GroupNode(name, kind);
  n->prefix_index = prefix;
  list->AddTail(n);
  return n;
}

// The text is copied with strcpy, so label and expression must fit their fixed fields.
FilterRecord* filter(PtrList* list, const char* label, uint8_t kind, const char* expression) {
  auto* f = new FilterRecord{};
  std::strcpy(f->label, label);
  f->kind = kind;
  std::strcpy(f->expression, expression);
  list->AddTail(f);
  return f;
}

// A record with three empty lists and no defaults from the machine.
std::unique_ptr<ProjectInfo> empty_project() {
  // The number is set to the ten zeros that create_project gives by default. The lists are created
  // here because save and load work on them.
  auto p = std::make_unique<ProjectInfo>();
  p->filters = new PtrList;
  p->mac_groups = new PtrList;
  p->ip_groups = new PtrList;
  std::strcpy(p->number, "0000000000");
  return p;
}

// Each field gets a distinct value so the offset test can tell them apart. There are two filters
// and six group nodes: three in the MAC tree and three in the IP tree, one of which has prefix
// index 23.
std::unique_ptr<ProjectInfo> sample_project() {
  auto p = empty_project();
  std::strcpy(p->name, "测试工程");
  std::strcpy(p->number, "2024A-01");
  p->duration = 3600;
  p->reserved_word = 0;
  std::strcpy(p->device, "eth0");
  p->promiscuous = 1;
  p->unconfigured = 0;
  p->ip_node_limit = 99999999;
  p->realtime_analysis = 1;
  p->use_aliases = 1;
  p->ip_limit_choice = 3;
  p->duration_choice = 11;
  p->start_time = 1700000000;
  p->analysis_method = 3;
  p->save_packets = 1;
  p->reserved_switch = 0;
  p->check_blacklists = 1;
  p->save_device_as_default = 0;
  filter(p->filters, "端口", kFilterPort, "port 80");
  filter(p->filters, "size", kFilterSize, "less 100");
  GroupNode* lan = node(p->mac_groups, "本地网段", kGroupKindGroup);
  node(&lan->children, "00:11:22:33:44:55", kGroupKindAddress);
  node(p->mac_groups, "网关", kGroupKindGroup);
  GroupNode* own = node(p->ip_groups, "本机IP", kGroupKindGroup);
  node(&own->children, "192.168.1.0", kGroupKindAddress, 23);
  node(&own->children, "10.0.0.1", kGroupKindAddress);
  return p;
}

// Lists each node in pre-order as name/kind/prefix, with its children in parentheses, so two trees
// compare equal as strings only when their shape, order and fields all match. std::function lets
// the lambda call itself.
std::string tree_text(const PtrList* roots) {
  std::string out;
  std::function<void(const GroupNode*)> walk = [&](const GroupNode* n) {
    out += std::string(n->name) + "/" + std::to_string(n->kind) + "/" + std::to_string(n->prefix_index) + "(";
    for (const GroupNode* c : n->children.items<GroupNode>()) walk(c);
    out += ")";
  };
  for (const GroupNode* r : roots->items<GroupNode>()) walk(r);
  return out;
}

std::string filters_text(const PtrList* filters) {
  std::string out;
  for (const FilterRecord* f : filters->items<FilterRecord>()) {
    out += std::string(f->label) + "|" + std::to_string(f->kind) + "|" + f->expression + ";";
  }
  return out;
}

// error_ starts zeroed, so a message left by a call that failed can be printed after the
// assertion.
class ProjectFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  char error_[kProjectFileErrorSize] = {};
  fs::path file(const char* name) const { return dir_.path() / name; }
};

TEST_F(ProjectFileTest, FieldsLieAtTheirOffsetsLittleEndianWithZeroGaps) {
  auto p = sample_project();
  const fs::path path = file("sample.kvx");
  ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0) << error_;
  const std::string b = read_file(path);
  // The file is a 3404-byte project record, then 513 bytes per filter, then 136 bytes per group
  // node. For the sample this is 3404 + 2×513 + 6×136 = 5246 bytes.
  ASSERT_EQ(b.size(), 3404u + 2 * 513 + 6 * 136);

  struct Row {
    size_t offset;
    size_t length;
    const char* hex_bytes;
  };
  // A filter record is a 256-byte label, a kind byte and a 256-byte expression. A node record is a
  // 128-byte name, then kind, prefix index, two zero bytes and a child count at byte 132. Nodes
  // are written in pre-order, so the first MAC root's child comes right after it at +136 and the
  // IP root comes at +3×136.
  const Row rows[] = {
      {0, 9, "b2e2cad4b9a4b3cc00"},                // name in GBK
      {1024, 9, "32303234412d303100"},             // number
      {2048, 4, "100e0000"},                       // duration 3600
      {2052, 4, "00000000"},                       // reserved word
      {2056, 5, "6574683000"},                     // device
      {2312, 4, "01000000"},                       // promiscuous, unconfigured, two zero bytes
      {2316, 4, "ffe0f505"},                       // ip_node_limit 99999999
      {2320, 4, "01010000"},                       // realtime, aliases, two zero bytes
      {2324, 4, "03000000"},                       // ip_limit_choice
      {2328, 4, "0b000000"},                       // duration_choice
      {2332, 4, "00f15365"},                       // start_time 1700000000
      {2336, 4, "02000000"},                       // filter_count
      {2340, 4, "02000000"},                       // mac_root_count
      {2344, 4, "01000000"},                       // ip_root_count
      {2348, 4, "03000000"},                       // analysis_method
      {2352, 4, "01000000"},                       // save_packets
      {2356, 4, "00000000"},                       // reserved_switch
      {2360, 4, "01000000"},                       // check_blacklists
      {2364, 4, "00000000"},                       // save_device_as_default
      {3392, 12, "000000000000000000000000"},      // the three list places
      {3404, 5, "b6cbbfda00"},                     // first condition: label in GBK
      {3404 + 256, 1, "01"},                       // kind port
      {3404 + 257, 8, "706f727420383000"},         // expression
      {3404 + 513 + 256, 1, "03"},                 // second condition: kind size
      {4430, 9, "b1beb5d8cdf8b6ce00"},             // first MAC root 本地网段
      {4430 + 128, 8, "01ff000001000000"},         // group, no prefix, zero, one child
      {4430 + 136, 18, "30303a31313a32323a33333a34343a353500"},
      {4430 + 136 + 128, 8, "00ff000000000000"},  // address, no prefix, no children
      {4430 + 3 * 136, 7, "b1bebbfa495000"},       // IP root 本机IP
      {4430 + 3 * 136 + 128, 8, "01ff000002000000"},
      {4430 + 4 * 136 + 128, 8, "0017000000000000"},  // 192.168.1.0, prefix index 23
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hex(b, row.offset, row.length), row.hex_bytes) << "offset " << row.offset;
  }
  // After the 8-byte name and its NUL, the rest of the 1024-byte field must be zero, so no memory
  // contents leak into the file.
  EXPECT_TRUE(all_zero(b, 9, 1024 - 9));  // the rest of a text field is zero
  EXPECT_TRUE(all_zero(b, 2368, 1024));   // reserved text
  EXPECT_TRUE(all_zero(b, 4430 + 9, 128 - 9));
}

TEST_F(ProjectFileTest, SizesFollowTheCounts) {
  struct Row {
    int filters;
    int mac_nodes;
    int ip_nodes;
  };
  // The third case gives 3404 + 16×136 = 5580 bytes.
  for (const Row& row : {Row{0, 0, 0}, Row{2, 0, 0}, Row{0, 7, 9}, Row{3, 1, 1}}) {
    auto p = empty_project();
    for (int i = 0; i < row.filters; ++i) filter(p->filters, "f", kFilterAddress, "host 10.0.0.1");
    // Chains: one root holding the rest as a path.
    PtrList* list = p->mac_groups;
    // Each new node goes into the previous node's children, so the tree is one root with the other
    // nodes as a single path below it.
    for (int i = 0; i < row.mac_nodes; ++i) list = &node(list, "m", kGroupKindGroup)->children;
    list = p->ip_groups;
    for (int i = 0; i < row.ip_nodes; ++i) list = &node(list, "i", kGroupKindGroup)->children;
    const fs::path path = file("sizes.kvx");
    ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0);
    EXPECT_EQ(fs::file_size(path), 3404u + row.filters * 513u + (row.mac_nodes + row.ip_nodes) * 136u);
    // Saving writes the counts back into the record, and the root counts are 1 whenever a tree has
    // any nodes.
    EXPECT_EQ(p->filter_count, row.filters);
    EXPECT_EQ(p->mac_root_count, row.mac_nodes ? 1 : 0);
    EXPECT_EQ(p->ip_root_count, row.ip_nodes ? 1 : 0);
  }
}

TEST_F(ProjectFileTest, NewProjectTreesGiveSixteenNodeRecords) {
  auto p = empty_project();
  p->unconfigured = 1;
  GroupNode* lan = node(p->mac_groups, "本地网段", kGroupKindGroup);
  GroupNode* own = node(&lan->children, "本机", kGroupKindGroup);
  node(&own->children, "00:0C:29:12:34:56", kGroupKindAddress);
  node(p->mac_groups, "网关", kGroupKindGroup);
  // Counting every node gives 16: seven in the MAC tree and nine in the IP tree. There are 4 MAC
  // roots and 5 IP roots.
  node(&node(p->mac_groups, "广播地址", kGroupKindGroup)->children, "FF:FF:FF:FF:FF:FF", kGroupKindAddress);
  node(p->mac_groups, "组播地址", kGroupKindGroup);
  node(&node(p->ip_groups, "本机IP", kGroupKindGroup)->children, "192.168.1.5", kGroupKindAddress);
  node(&node(p->ip_groups, "网关IP", kGroupKindGroup)->children, "192.168.1.1", kGroupKindAddress);
  GroupNode* broadcast = node(p->ip_groups, "广播地址", kGroupKindGroup);
  node(&broadcast->children, "255.255.255.255", kGroupKindAddress);
  node(&broadcast->children, "0.0.0.0", kGroupKindAddress);
  node(p->ip_groups, "境外IP地址", kGroupKindGroup);
  node(p->ip_groups, "境内IP地址", kGroupKindGroup);
  const fs::path path = file("new.kvx");
  ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0);
  const std::string b = read_file(path);
  EXPECT_EQ(b.size(), 3404u + 16 * 136);
  // These are the filter, MAC root and IP root counts as 32-bit little-endian values: 0, 4 and 5.
  EXPECT_EQ(hex(b, 2336, 12), "000000000400000005000000");

  auto loaded = empty_project();
  ASSERT_EQ(load_project_file(loaded.get(), path.c_str(), error_), 0) << error_;
  EXPECT_EQ(loaded->unconfigured, 1);  // a project saved unconfigured opens unconfigured
  EXPECT_EQ(tree_text(loaded->mac_groups), tree_text(p->mac_groups));
  EXPECT_EQ(tree_text(loaded->ip_groups), tree_text(p->ip_groups));
}

TEST_F(ProjectFileTest, RoundTripKeepsEverySettingConditionAndTree) {
  auto p = sample_project();
  const fs::path path = file("round.kvx");
  ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0);

  auto loaded = empty_project();
  // The target already has a name and a filter, so a load has to replace them rather than add to
  // them.
  std::strcpy(loaded->name, "old");
  filter(loaded->filters, "old", kFilterAddress, "host 1.2.3.4");
  ASSERT_EQ(load_project_file(loaded.get(), path.c_str(), error_), 0) << error_;

  EXPECT_STREQ(loaded->name, "测试工程");
  EXPECT_STREQ(loaded->number, "2024A-01");
  EXPECT_STREQ(loaded->device, "eth0");
  EXPECT_EQ(loaded->duration, 3600);
  EXPECT_EQ(loaded->promiscuous, 1);
  EXPECT_EQ(loaded->unconfigured, 0);
  EXPECT_EQ(loaded->ip_node_limit, 99999999);
  EXPECT_EQ(loaded->realtime_analysis, 1);
  EXPECT_EQ(loaded->use_aliases, 1);
  EXPECT_EQ(loaded->ip_limit_choice, 3);
  EXPECT_EQ(loaded->duration_choice, 11);
  EXPECT_EQ(loaded->start_time, 0);  // no run is going in a project just opened
  EXPECT_EQ(loaded->analysis_method, 3);
  EXPECT_EQ(loaded->save_packets, 1);
  EXPECT_EQ(loaded->reserved_switch, 0);
  EXPECT_EQ(loaded->check_blacklists, 1);
  EXPECT_EQ(loaded->save_device_as_default, 0);
  EXPECT_EQ(filters_text(loaded->filters), filters_text(p->filters));
  EXPECT_EQ(tree_text(loaded->mac_groups), tree_text(p->mac_groups));
  EXPECT_EQ(tree_text(loaded->ip_groups), tree_text(p->ip_groups));

  // Saved again, the file is the same but for the start time.
  const fs::path again = file("again.kvx");
  ASSERT_EQ(save_project_file(loaded.get(), again.c_str(), error_), 0);
  std::string a = read_file(path), b = read_file(again);
  ASSERT_EQ(a.size(), b.size());
  // The loaded record has start time 0 while the first file held 1700000000, so those four bytes
  // are zeroed before the files are compared.
  a.replace(2332, 4, 4, '\0');
  EXPECT_EQ(a, b);
}

// A chain of groups as deep as a project file holds saves and opens again whole; one level deeper, in
// either tree and whether the deepest node is a group or an address, is refused by the save, which then
// writes nothing: nothing is saved that would not open.
TEST_F(ProjectFileTest, GroupChainsSaveOnlyAsDeepAsTheyOpen) {
  struct Row {
    const char* what;
    bool ip_tree;
    int levels;          // nodes in the chain, the root being level 1
    bool address_last;   // the deepest node is an address
    bool saved;
  };
  // The depth counts every node in the chain, the deepest one included, whether it is a group or
  // an address. The chains are added as extra roots beside the sample trees.
  const Row rows[] = {
      {"64 groups", false, 64, false, true},
      {"63 groups and an address", true, 64, true, true},
      {"65 groups", true, 65, false, false},
      {"64 groups and an address", false, 65, true, false},
      {"80 groups", false, 80, false, false},
      {"80 groups in the IP tree", true, 80, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto p = sample_project();
    PtrList* list = row.ip_tree ? p->ip_groups : p->mac_groups;
    std::string first_too_deep;  // the node the refusal names
    for (int level = 1; level <= row.levels; ++level) {
      const bool address = row.address_last && level == row.levels;
      // The temporary string lives until the end of the full statement, so the constructor
      // receives a valid pointer and copies the name from it.
      GroupNode* n = node(list, address ? "10.0.0.9" : ("层" + std::to_string(level)).c_str(),
                          address ? kGroupKindAddress : kGroupKindGroup);
      // The refusal message names the first node past the limit.
      if (level == kMaxGroupDepth + 1) first_too_deep = n->name;
      list = &n->children;
    }
    const fs::path path = file("deep.kvx");
    // The old file and the old error text are cleared before each row, so the exists check and the
    // message comparison judge only this row.
    fs::remove(path);
    std::memset(error_, 0, sizeof error_);
    if (!row.saved) {
      EXPECT_EQ(save_project_file(p.get(), path.c_str(), error_), -1);
      EXPECT_EQ(std::string(error_), "建立文件[" + path.string() + "]失败!{22,分组层次过深(最多64层): [" +
                                         first_too_deep + "]}");
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0) << error_;
    auto loaded = empty_project();
    ASSERT_EQ(load_project_file(loaded.get(), path.c_str(), error_), 0) << error_;
    EXPECT_EQ(tree_text(loaded->mac_groups), tree_text(p->mac_groups));
    EXPECT_EQ(tree_text(loaded->ip_groups), tree_text(p->ip_groups));
  }
}

// A valid file of the sample project, and the snapshot of a record that a failed load must not change.
class DamagedFileTest : public ProjectFileTest {
 protected:
  // good_ holds a valid file, and target_ differs from it in name. If a failed load changed
  // anything, the difference would show in the snapshot.
  void SetUp() override {
    auto p = sample_project();
    ASSERT_EQ(save_project_file(p.get(), file("good.kvx").c_str(), error_), 0);
    good_ = read_file(file("good.kvx"));
    target_ = sample_project();
    std::strcpy(target_->name, "当前工程");
    before_ = snapshot();
  }
  std::string snapshot() const {
    // The start time is part of the snapshot because a successful load sets it to 0.
    return std::string(target_->name) + "|" + target_->number + "|" + std::to_string(target_->start_time) + "|" +
           filters_text(target_->filters) + tree_text(target_->mac_groups) + tree_text(target_->ip_groups);
  }
  // Loads the bytes; expects a refusal with the reading error's text and the record unchanged.
  void expect_refused(const std::string& bytes, const std::string& reason) {
    const fs::path path = file("damaged.kvx");
    write_file(path, bytes);
    // The list pointer is checked as well, so a refused load may not swap in a new list object
    // either.
    PtrList* filters = target_->filters;
    error_[0] = '\0';
    EXPECT_EQ(load_project_file(target_.get(), path.c_str(), error_), -1);
    const std::string expected_start = "读取文件[" + path.string() + "]失败!{22,";
    // Every refusal starts with the read prefix and code 22. An empty reason means only that
    // prefix is checked.
    EXPECT_EQ(std::string(error_).rfind(expected_start, 0), 0u) << error_;
    if (!reason.empty()) {
      EXPECT_NE(std::string(error_).find(reason), std::string::npos) << error_;
    }
    EXPECT_EQ(target_->filters, filters);
    EXPECT_EQ(snapshot(), before_);
  }
  // Writes v little-endian into a copy of the good file. For example, 3 at 2336 sets the filter
  // count to 3 when only two filter records follow.
  std::string with_u32(size_t offset, uint32_t v) const {
    std::string b = good_;
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  }
  std::string with_byte(size_t offset, uint8_t v) const {
    std::string b = good_;
    b[offset] = static_cast<char>(v);
    return b;
  }

  std::string good_;
  std::unique_ptr<ProjectInfo> target_;
  std::string before_;
};

TEST_F(DamagedFileTest, FileCutAtEveryLengthIsRefused) {
  // Every length from 0 to one byte short of the full file is tried. The loop stops at the first
  // failure so one fault does not produce thousands of messages.
  for (size_t length = 0; length < good_.size(); ++length) {
    SCOPED_TRACE(length);
    expect_refused(good_.substr(0, length), "");
    if (HasFailure()) break;
  }
}

TEST_F(DamagedFileTest, AbsurdCountsAndValuesAreRefused) {
  // With two filters of 513 bytes each, the first MAC root starts at 4430.
  const size_t mac_root = 3404 + 2 * 513;
  std::string no_nul = good_;
  // The whole 1024-byte name field becomes 'A', so it has no terminating NUL.
  std::memset(no_nul.data(), 'A', 1024);
  std::string node_name_no_nul = good_;
  std::memset(node_name_no_nul.data() + mac_root, 'A', 128);
  std::string bad_number = good_;
  std::memcpy(bad_number.data() + 1024, "../etc\0", 7);
  std::string empty_number = good_;
  std::memset(empty_number.data() + 1024, 0, 1024);
  // A chain of 100 nested groups: deeper than any tree the program builds.
  std::string deep = good_.substr(0, 3404);
  for (size_t off : {2336u, 2340u, 2344u}) std::memset(deep.data() + off, 0, 4);
  deep[2340] = 1;
  for (int i = 0; i < 100; ++i) {
    std::string rec(136, '\0');
    rec[0] = 'g';
    // Each record is a group with no prefix and one child, except the last, which has none, so the
    // records form a chain 100 levels deep.
    rec[128] = 1;
    rec[129] = static_cast<char>(0xFF);
    rec[132] = i < 99 ? 1 : 0;
    deep += rec;
  }

  struct Row {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Row rows[] = {
      {"filter count huge", with_u32(2336, 0x7FFFFFFF), "过滤条件数目"},
      {"filter count negative", with_u32(2336, 0xFFFFFFFF), "过滤条件数目"},
      {"filter count one too many", with_u32(2336, 3), ""},
      {"mac roots huge", with_u32(2340, 100000000), "分组数目"},
      {"ip roots negative", with_u32(2344, 0x80000000), "分组数目"},
      {"children huge", with_u32(mac_root + 132, 0x10000000), "子节点数目"},
      {"children negative", with_u32(mac_root + 132, 0xFFFFFFFE), "子节点数目"},
      {"name without NUL", no_nul, "工程名称"},
      {"node name without NUL", node_name_no_nul, "分组名称"},
      {"number with a path", bad_number, "工程编号"},
      {"empty number", empty_number, "工程编号"},
      {"group kind 2", with_byte(mac_root + 128, 2), "分组类型"},
      {"prefix index 40", with_byte(mac_root + 129, 40), "子网前缀"},
      {"filter kind 9", with_byte(3404 + 256, 9), "过滤条件类型"},
      {"analysis method 5", with_u32(2348, 5), "工程设置"},
      {"ip limit choice 5", with_u32(2324, 5), "工程设置"},
      {"duration choice -1", with_u32(2328, 0xFFFFFFFF), "工程设置"},
      {"trailing byte", good_ + std::string(1, '\0'), "多余数据"},
      {"nested too deep", deep, "层次"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expect_refused(row.bytes, row.reason);
  }
}

TEST_F(ProjectFileTest, MissingFileReportsTheSystemError) {
  auto p = sample_project();
  const fs::path path = file("missing.kvx");
  // The error carries errno 2 and its system text, and the record keeps its name.
  EXPECT_EQ(load_project_file(p.get(), path.c_str(), error_), -1);
  EXPECT_EQ(std::string(error_), "读取文件[" + path.string() + "]失败!{2,No such file or directory}");
  EXPECT_STREQ(p->name, "测试工程");
}

// Only a regular file is opened as a project: a FIFO nobody writes to would block the open (and the GUI
// thread with it) for ever.
TEST_F(ProjectFileTest, AFifoOrAFolderIsRefusedAtOnce) {
  // If the open blocked, the watchdog would end the test instead of letting it hang.
  testsupport::Watchdog watchdog(std::chrono::seconds(30), "opening a FIFO as a project");
  const fs::path fifo = file("pipe.kvx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = file("folder.kvx");
  fs::create_directory(folder);
  for (const fs::path& path : {fifo, folder}) {
    SCOPED_TRACE(path.string());
    auto p = sample_project();
    EXPECT_EQ(load_project_file(p.get(), path.c_str(), error_), -1);
    // Both the FIFO and the folder get code 22 and the same text, and neither changes the record.
    EXPECT_EQ(std::string(error_), "读取文件[" + path.string() + "]失败!{22,不是普通文件}");
    EXPECT_STREQ(p->name, "测试工程");
  }
  // Saving over the FIFO is refused too, without waiting for a reader.
  auto p = sample_project();
  EXPECT_EQ(save_project_file(p.get(), fifo.c_str(), error_), -1);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  // The FIFO is still a FIFO, so the failed save did not put a regular file in its place.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ProjectFileTest, SavingKeepsTheModeAndWritesThroughALink) {
  auto p = sample_project();
  const fs::path real = file("real.kvx");
  write_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const fs::path link = file("link.kvx");
  fs::create_symlink("real.kvx", link);
  // Saving through the link writes into the target. The link stays a link and the target keeps its
  // 0640 mode, which loading from real then confirms.
  ASSERT_EQ(save_project_file(p.get(), link.c_str(), error_), 0) << error_;
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto loaded = empty_project();
  ASSERT_EQ(load_project_file(loaded.get(), real.c_str(), error_), 0) << error_;
  EXPECT_STREQ(loaded->name, "测试工程");
}

TEST_F(ProjectFileTest, SavingToAFullDeviceFailsAndLeavesTheDevice) {
  auto p = sample_project();
  EXPECT_EQ(save_project_file(p.get(), "/dev/full", error_), -1);
  // Writing to /dev/full fails with ENOSPC (28). The device must still be a character device
  // afterwards, so the save did not replace it.
  EXPECT_STREQ(error_, "建立文件[/dev/full]失败!{28,No space left on device}");
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The operator's terminal: a pseudo-terminal whose other end the test reads.
class Terminal {
 public:
  // The test chowns the terminal's device to owner so that user can write to it. If any step
  // fails, path_ stays empty.
  explicit Terminal(uid_t owner) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    if (::chown(path_.c_str(), owner, static_cast<gid_t>(-1)) != 0) path_.clear();
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  const fs::path& path() const { return path_; }
  // The number of bytes written to the terminal so far: a mark is written after them, and everything before
  // the mark is read.
  size_t written() {
    const std::string mark = "<end of test>";
    // Writing the mark through the device and reading the master until the mark appears collects
    // everything written before it. The mark's position is that byte count, and SIZE_MAX means the
    // read failed.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return SIZE_MAX;
    ::close(fd);
    std::string seen;
    char buffer[4096];
    while (seen.find(mark) == std::string::npos) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return SIZE_MAX;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return seen.find(mark);
  }

 private:
  int master_ = -1;
  fs::path path_;
};

// A save follows a link only when it belongs to the operator or to root, wherever it lies, and before it
// looks at what the link leads to: another user's link is refused with a message and nothing is written,
// to a file of the operator's or to his terminal.
TEST_F(ProjectFileTest, AnotherUsersLinkIsNotFollowed) {
  // Setting file owners and running as another user both need root.
  if (!testsupport::running_as_root()) GTEST_SKIP() << "acting as two users needs root";
  constexpr uid_t kOperator = 64101;
  constexpr uid_t kOutsider = 64102;
  testsupport::Watchdog watchdog(std::chrono::seconds(60), "saving through links");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path home = file("home"), outsider = file("outsider"), shared = file("shared");
  for (const fs::path& folder : {home, outsider, shared}) fs::create_directory(folder);
  ASSERT_EQ(::chown(home.c_str(), kOperator, kOperator), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(outsider.c_str(), kOutsider, kOutsider), 0);
  // shared is world-writable with the sticky bit set, so links from both users can sit in it.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Terminal terminal(kOperator);
  ASSERT_FALSE(terminal.path().empty()) << "no pseudo-terminal";
  const fs::path notes = home / "notes.txt";

  struct Row {
    const char* what;
    fs::path folder;
    uid_t link_owner;
    bool to_terminal;
    bool followed;
  } rows[] = {
      {"outsider's link in his own folder, to the operator's file", outsider, kOutsider, false, false},
      {"outsider's link in a sticky folder, to the operator's terminal", shared, kOutsider, true, false},
      {"the operator's own link in a sticky folder, to his file", shared, kOperator, false, true},
      {"root's link in the outsider's folder, to the operator's file", outsider, 0, false, true},
      {"the operator's own link, to his terminal", shared, kOperator, true, true},
  };
  auto p = sample_project();
  std::string project_bytes, failure;
  // The encoded size is what a followed link must put into the notes file or onto the terminal.
  ASSERT_TRUE(encode_project_file(*p, &project_bytes, &failure));
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(notes, "mine");
    ASSERT_EQ(::chown(notes.c_str(), kOperator, kOperator), 0);
    // n gives each row a new link name, so links from earlier rows do not get in the way.
    const fs::path link = row.folder / ("project" + std::to_string(n++) + ".kvx");
    fs::create_symlink(row.to_terminal ? terminal.path() : notes, link);
    // lchown changes the owner of the link itself, which is what the save checks.
    ASSERT_EQ(::lchown(link.c_str(), row.link_owner, row.link_owner), 0);

    const testsupport::StepResult result = testsupport::run_as_user(kOperator, kOperator, [&](std::string* text) {
      char error[kProjectFileErrorSize] = {};
      const bool ok = save_project_file(p.get(), link.c_str(), error) == 0;
      *text = error;
      return ok;
    });
    EXPECT_EQ(result.ok, row.followed) << result.text;
    EXPECT_TRUE(fs::is_symlink(link));
    // Reading the terminal also drains it, so the next row starts counting from zero.
    const size_t on_terminal = terminal.written();
    if (row.followed) {
      EXPECT_EQ(row.to_terminal ? on_terminal : read_file(notes).size(), project_bytes.size());
    } else {
      EXPECT_EQ(on_terminal, 0u);
      EXPECT_EQ(read_file(notes), "mine");
      EXPECT_EQ(result.text, "建立文件[" + link.string() + "]失败!{13,符号链接[" + link.string() + "]属于其他用户，不跟随它写入}");
    }
    // Nothing else may appear in home: neither a temporary file nor a replacement for notes.txt.
    EXPECT_EQ(names_in(home), std::vector<std::string>{"notes.txt"});
  }
}

TEST_F(ProjectFileTest, FailedSaveKeepsTheOldFile) {
  const fs::path path = file("keep.kvx");
  write_file(path, "the old project file");
  auto p = sample_project();

  // Writes beyond 1000 bytes fail (EFBIG) for this process while the limit holds.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going over the limit makes the write fail with EFBIG instead of
  // ending the process.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = save_project_file(p.get(), path.c_str(), error_);
  // The limit and the handler are restored before any check, so a failed expectation cannot leave
  // them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  // The sample file is 5246 bytes, well over 1000, so the write fails with errno 27.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::string(error_), "建立文件[" + path.string() + "]失败!{27,File too large}");
  EXPECT_EQ(read_file(path), "the old project file");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST_F(ProjectFileTest, SaveIntoAMissingFolderFails) {
  auto p = sample_project();
  const fs::path path = dir_.path() / "no-such-folder" / "x.kvx";
  EXPECT_EQ(save_project_file(p.get(), path.c_str(), error_), -1);
  // The missing folder gives ENOENT (2) in the creation message.
  EXPECT_EQ(std::string(error_), "建立文件[" + path.string() + "]失败!{2,No such file or directory}");
}

TEST_F(ProjectFileTest, TextThatGbkCannotHoldIsNotSavedAsSomethingElse) {
  auto p = sample_project();
  // The emoji has no GBK form, so the save refuses and names the project name field instead of
  // writing a substitute.
  std::strcpy(p->name, "工程😀");
  const fs::path path = file("emoji.kvx");
  EXPECT_EQ(save_project_file(p.get(), path.c_str(), error_), -1);
  EXPECT_NE(std::string(error_).find("工程名称"), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(path));
}

// Texts that fill their fields in the file (Chinese characters of two GBK bytes, and the euro sign: one
// byte in GBK, three in UTF-8) are held whole in memory: the project saves back byte for byte.
TEST_F(ProjectFileTest, TextsThatFillTheirFieldsLoadAndSaveBackByteForByte) {
  auto p = sample_project();
  p->start_time = 0;  // not kept over a load
  const fs::path path = file("full.kvx");
  ASSERT_EQ(save_project_file(p.get(), path.c_str(), error_), 0) << error_;
  std::string bytes = read_file(path);
  const size_t first_group = kProjectRecordSize + 2 * kFilterRecordSize;
  const struct Field {
    const char* what;
    size_t offset, size;
    bool euro_only;
  } fields[] = {
      {"project name", 0, 1024, false},
      {"project number", 1024, 1024, false},
      {"adapter", 2056, 256, false},
      {"reserved text", 2368, 1024, false},
      {"condition label", kProjectRecordSize, 256, false},
      {"condition expression", kProjectRecordSize + 257, 256, false},
      {"group name", first_group, 128, false},
      {"second group name", first_group + 2 * kGroupNodeRecordSize, 128, true},
  };
  for (const Field& f : fields) {
    std::string text;
    while (!f.euro_only && text.size() + 2 < f.size) text += "\xCD\xF8";  // 网
    text.resize(f.size - 1, '\x80');  // €
    // The second group name is the root 网关, which is the last MAC root and therefore the tail read
    // back below.
    bytes.replace(f.offset, f.size, text + '\0');
  }
  write_file(path, bytes);

  auto loaded = empty_project();
  ASSERT_EQ(load_project_file(loaded.get(), path.c_str(), error_), 0) << error_;
  // 511 three-byte characters plus a three-byte euro sign make 1536 UTF-8 bytes from a 1023-byte
  // field, so the in-memory buffers must be larger than the file fields.
  EXPECT_EQ(std::string(loaded->name), repeated("网", 511) + "€");
  EXPECT_EQ(std::string(static_cast<const GroupNode*>(loaded->mac_groups->tail()->data)->name), repeated("€", 127));
  const fs::path again = file("again.kvx");
  ASSERT_EQ(save_project_file(loaded.get(), again.c_str(), error_), 0) << error_;
  const std::string saved = read_file(again);
  EXPECT_TRUE(saved == bytes);
  for (const Field& f : fields) {
    EXPECT_EQ(hex(saved, f.offset, f.size), hex(bytes, f.offset, f.size)) << f.what;
  }
}

}  // namespace
