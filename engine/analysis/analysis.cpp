#include "engine/analysis/analysis.h"

#include <sparsehash/dense_hash_map>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/analysis_memory.h"
#include "engine/base/key_mix.h"
#include "engine/alerts/blacklist.h"
#include "engine/config/text_helpers.h"
#include "engine/analysis/count_memo.h"
#include "engine/packet/dns_text.h"
#include "engine/alerts/dyndomain.h"
#include "engine/config/performance_settings.h"
#include "engine/names/ip_location.h"
#include "engine/base/lock_wait.h"
#include "engine/project/project.h"
#include "engine/base/text_codec.h"
#include "engine/alerts/trojan.h"

CAnalysisEngine* g_analysis_engine = nullptr;
SubnetMask g_subnet_masks[32];
const char kForeignGroupName[] = "境外IP地址";
const char kDomesticGroupName[] = "境内IP地址";

namespace {

std::mutex g_analysis_mutex;
std::atomic<int> g_analysis_waiting{0};

const char* node_text(AnalysisNode* node) { return node->name; }

// The labels the analysis gives items, made the same way when a node is labelled and when its label is
// made again (node_label).
std::string count_label(const AnalysisNode* node) {
  char label[kNodeNameSize + 16];
  snprintf(label, sizeof(label), "%s(%d)", node->name, node->children.count());
  return label;
}

std::string learned_label(const char* text, const char* learned) {
  char label[kNodeNameSize + kDnsNameCut + 4];
  snprintf(label, sizeof(label), "%s [%s]", text, learned);
  return label;
}

// An address leaf: its alias, or with no alias the name learned for it after the address.
std::string ip_leaf_label(const char* text) {
  const char* alias = ip_alias(text);
  const char* learned = strcmp(alias, text) == 0 ? find_name_value(g_learned_name_map, text) : nullptr;
  char label[kNodeNameSize + 2 * kNameRecordNameMax];
  if (learned)
    snprintf(label, sizeof(label), "%s [%s]", text, learned);
  else
    snprintf(label, sizeof(label), "%s", alias);
  return label;
}

std::string first_label(const AnalysisNode* node) {
  switch (node->label_rule) {
    case kLabelIpAlias:
      return ip_alias(node->name);
    case kLabelMacAlias:
      return mac_alias(node->name);
    case kLabelAfterBlank: {
      const char* blank = strchr(node->name, ' ');
      return blank ? blank + 1 : node->name;
    }
    case kLabelIpLeaf:
      return ip_leaf_label(node->name);
    default:
      return node->name;
  }
}

bool ascii_iequals(const char* a, const char* b) { return ascii_iequal(a, b, strlen(b)); }

// All level names joined: the key of the protocol tree (never cut, unlike the record's path_key).
void joined_key(const PacketRecord& r, int levels, char* out) {
  size_t used = 0;
  for (int i = 0; i < levels; ++i) {
    size_t n = strnlen(r.levels[i], kLevelNameSize - 1);
    memcpy(out + used, r.levels[i], n);
    used += n;
  }
  out[used] = '\0';
}

int record_depth(const PacketRecord& r) { return r.depth < 0 ? 0 : (r.depth > kMaxLevels ? kMaxLevels : r.depth); }

// The texts that decide where a record is counted, with the tree switches: path levels, addresses, MACs,
// each with its terminating NUL, zero-padded to whole words.
constexpr size_t kFlowKeyMax = 8 + kMaxLevels * kLevelNameSize + 2 * sizeof(PacketRecord::src_addr) +
                               2 * sizeof(PacketRecord::src_mac) + 8;

// Appends a field's text and its NUL; false for a text that fills its field without a NUL.
bool put_text(const char* text, size_t field_size, char* out, size_t* used) {
  const size_t n = strnlen(text, field_size);
  if (n == field_size) return false;
  memcpy(out + *used, text, n + 1);
  *used += n + 1;
  return true;
}

// The record's key (length a multiple of 8), or 0 when it has none (a text without its NUL).
size_t flow_key(const PacketRecord& r, uint8_t switches, char* out) {
  const int depth = record_depth(r);
  size_t used = 0;
  out[used++] = static_cast<char>(switches);
  out[used++] = static_cast<char>(depth);
  for (int i = 0; i < depth; ++i)
    if (!put_text(r.levels[i], kLevelNameSize, out, &used)) return 0;
  if (!put_text(r.src_addr, sizeof r.src_addr, out, &used) || !put_text(r.dst_addr, sizeof r.dst_addr, out, &used) ||
      !put_text(r.src_mac, sizeof r.src_mac, out, &used) || !put_text(r.dst_mac, sizeof r.dst_mac, out, &used))
    return 0;
  while (used % 8) out[used++] = '\0';
  return used;
}

uint64_t flow_hash(const char* key, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w;
    memcpy(&w, key + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  return h;
}

}  // namespace

namespace {

// Records into a trail for the lifetime of the guard.
struct TrailGuard {
  explicit TrailGuard(CountTrail* trail) { set_count_trail(trail); }
  ~TrailGuard() { set_count_trail(nullptr); }
  TrailGuard(const TrailGuard&) = delete;
  TrailGuard& operator=(const TrailGuard&) = delete;
};

}  // namespace

std::mutex& analysis_lock() { return g_analysis_mutex; }

std::string node_label(const AnalysisNode* node) {
  if (node->relabel == kRelabelCount) return count_label(node);
  if (node->relabel == kRelabelLearned) {
    const char* learned = find_name_value(g_learned_name_map, node->name);
    if (learned) return learned_label(node->name, learned);
  }
  return first_label(node);
}

std::atomic<int>& analysis_lock_waiting() { return g_analysis_waiting; }

void analyze_packet(const PacketRecord* record) {
  if (!g_project || !g_project->realtime_analysis) return;
  auto lock = lock_counting_wait(g_analysis_mutex, g_analysis_waiting);
  // Read under the lock: the engine's destructor clears the pointer under the same lock.
  if (g_analysis_engine) g_analysis_engine->AnalyzePacket(record);
}

void check_trojan_signatures(const PacketRecord* record) {
  auto lock = lock_counting_wait(g_analysis_mutex, g_analysis_waiting);
  if (g_analysis_engine) {
    g_analysis_engine->MatchTrojanSignatures(record);
  } else {
    int found[kMaxSignatures];
    int n = match_signatures(record, found);
    for (int i = 0; i < n; ++i)
      ui_hooks().AddMumaHit(analysis_generation(), record->src_addr, record->src_port, record->dst_addr,
                            record->dst_port, feature_signature(found[i]).name, record->ts_sec);
  }
}

// ---- Prefixes and subnets ----

void SubnetMask::Set(int p) {
  prefix = (p >= 1 && p <= 32) ? p : 0;
  host_count = static_cast<uint32_t>(uint64_t{1} << (32 - prefix));  // 2^32 does not fit: 0
  mask = prefix == 0 ? 0 : static_cast<uint32_t>(0xFFFFFFFFull << (32 - prefix));
  if (dotted[0] == '\0') {
    mask_bytes[0] = static_cast<uint8_t>(mask >> 24);
    mask_bytes[1] = static_cast<uint8_t>(mask >> 16);
    mask_bytes[2] = static_cast<uint8_t>(mask >> 8);
    mask_bytes[3] = static_cast<uint8_t>(mask);
    snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", mask_bytes[0], mask_bytes[1], mask_bytes[2], mask_bytes[3]);
  }
}

void init_subnet_masks() {
  for (int i = 0; i < 32; ++i) g_subnet_masks[i].Set(i + 1);
}

int64_t mask_ipv4_text(const char* text, int prefix_index) {
  if (prefix_index < 0 || prefix_index > 31) return -1;
  int n[4] = {0, 0, 0, 0};
  scan_fields(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  const uint8_t* m = g_subnet_masks[prefix_index].mask_bytes;
  uint32_t network = 0;
  for (int i = 0; i < 4; ++i) network |= static_cast<uint32_t>(static_cast<uint8_t>(n[i]) & m[i]) << (8 * i);
  return network;
}

// ---- Nodes found before ----
//
// A node the maps found for a text stays the first of its text until the next reset (nodes are only added
// between resets, behind the older ones), so the answer is kept under the text's key and the map asked only
// for texts it had no node of. What is kept goes with every reset.
//
// A node named by a dotted IPv4 text is kept as soon as it is made (when it is the first of its text), so
// that a dotted IPv4 text not kept has no node and its look-up in the map is spared: most look-ups of a new
// address. Should the memory budget refuse to keep one, the map is asked again for every text.

struct CAnalysisEngine::FoundNodes {
  using Map = google::dense_hash_map<uint64_t, AnalysisNode*, KeyMixHash, std::equal_to<uint64_t>,
                                     CountedAllocator<std::pair<const uint64_t, AnalysisNode*>>>;
  struct Path {
    uint64_t levels[kMaxLevels];
    int depth;
    AnalysisNode* node;
  };
  using PathMap = google::dense_hash_map<uint64_t, Path, KeyMixHash, std::equal_to<uint64_t>,
                                         CountedAllocator<std::pair<const uint64_t, Path>>>;
  // The nodes of one tree's map found by address.
  struct Addresses {
    Addresses() {
      // One slot per address node: kept fuller than the tables' default half.
      nodes.set_empty_key(0);
      nodes.max_load_factor(0.8f);
    }
    void clear() {
      nodes.clear();
      every_ipv4 = true;
    }
    Map nodes;
    // Whether every node of a dotted IPv4 name that is the first of its text in the map is kept.
    bool every_ipv4 = true;
  };
  FoundNodes() { paths.set_empty_key(0); }
  void clear() {
    ip.clear();
    mac.clear();
    paths.clear();
  }
  Addresses& of(TreeKind tree) { return tree == TreeKind::kIp ? ip : mac; }
  Addresses ip, mac;
  PathMap paths;
};

namespace {

uint64_t path_hash(const PacketKeys& keys) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(keys.depth);
  for (int i = 0; i < keys.depth; ++i) h = (h ^ keys.level[i]) * 0xff51afd7ed558ccdULL;
  return h | 1;  // never the empty key
}

}  // namespace

// ---- The engine ----

CAnalysisEngine::CAnalysisEngine() : found_(new FoundNodes) {
  if (g_subnet_masks[31].prefix == 0) init_subnet_masks();
  // Nodes an earlier engine left in the maps were never kept here.
  found_->ip.every_ipv4 = g_ip_node_map.empty();
  found_->mac.every_ipv4 = g_mac_node_map.empty();
}

CAnalysisEngine::~CAnalysisEngine() {
  std::lock_guard<std::mutex> lock(g_analysis_mutex);
  if (g_analysis_engine == this) g_analysis_engine = nullptr;
  ResetAll();
  delete found_;
  delete memo_;
}

void CAnalysisEngine::ResetAll() {
  if (memo_) memo_->DropSums();
  advance_analysis_generation();
  note_trail_change();
  found_->clear();
  g_protocol_node_map.clear();
  g_ip_node_map.clear();
  g_mac_node_map.clear();
  for (PtrList& r : roots_) r.RemoveAll();
  free_all_nodes();
  g_ip_node_count = 0;
  g_protocol_node_count = 0;
  groups_built_ = false;
  subnet_count_ = 0;
  analysis_memory_allow_again(analysis_generation());
}

AnalysisNode* CAnalysisEngine::FindTreeNode(const NameMap& map, const char* key, const char* name) const {
  const char* wanted = name ? name : key;
  return map.find<AnalysisNode>(map.hash_of(key), wanted, strlen(wanted), node_text);
}

void CAnalysisEngine::AddNodeToMap(NameMap& map, const char* key, AnalysisNode* node) {
  map.insert(key, node);
}

AnalysisNode* CAnalysisEngine::NewNode(TreeKind tree, int kind, const char* name, AnalysisNode* parent,
                                       unsigned label_rule, const char* label, int image, NameMap& map,
                                       const char* key, bool text_new, uint64_t address_key) {
  // A node of a text its map has already is found before the older one from now on (`text_new`: the
  // caller has just found none).
  const bool first = text_new || !FindTreeNode(map, key ? key : name, key ? name : nullptr);
  if (!first) note_trail_change();
  auto* node = new AnalysisNode(kind, name, parent, nullptr);
  node->image = static_cast<unsigned>(image) & 7u;
  node->label_rule = label_rule;
  ui_hooks().NewTreeNode(analysis_generation(), tree, node, parent, label, image);
  if (parent)
    parent->children.AddTail(node);
  else
    roots_[static_cast<int>(tree)].AddTail(node);
  g_node_list.AddTail(node);
  AddNodeToMap(map, key ? key : node->name, node);
  if (first && tree != TreeKind::kProtocol) {
    if (address_key == 0 && !key) address_key = known_text_key(node->name);
    if (is_ipv4_key(address_key)) KeepFound(tree, address_key, node);
  }
  return node;
}

void CAnalysisEngine::RelabelWithCount(AnalysisNode* node) {
  node->relabel = kRelabelCount;
  ui_hooks().RelabelNode(analysis_generation(), TreeKind::kIp, node, count_label(node).c_str());
}

void CAnalysisEngine::BuildMacGroups(const PtrList* groups, AnalysisNode* parent) {
  if (!groups) return;
  for (GroupNode* g : groups->items<GroupNode>()) {
    bool group = g->kind == kGroupKindGroup;
    AnalysisNode* node = NewNode(TreeKind::kMac, kNodeMac, g->name, parent, kLabelMacAlias, mac_alias(g->name),
                                 group ? kImageGroup : kImageMac, g_mac_node_map, nullptr);
    if (parent) ui_hooks().ExpandNode(analysis_generation(), TreeKind::kMac, parent);
    if (!g->children.empty()) BuildMacGroups(&g->children, node);
  }
}

void CAnalysisEngine::BuildIpGroups(const PtrList* groups, AnalysisNode* parent) {
  if (!groups) return;
  for (GroupNode* g : groups->items<GroupNode>()) {
    bool group = g->kind == kGroupKindGroup;
    AnalysisNode* node = NewNode(TreeKind::kIp, kNodeIp, g->name, parent, kLabelIpAlias, ip_alias(g->name),
                                 group ? kImageGroup : kImageIp, g_ip_node_map, nullptr);
    if (parent) {
      ui_hooks().ExpandNode(analysis_generation(), TreeKind::kIp, parent);
      RelabelWithCount(parent);
    }
    if (!g->children.empty()) BuildIpGroups(&g->children, node);
  }
}

void CAnalysisEngine::register_group_subnets(const PtrList* groups) {
  if (!groups) return;
  for (GroupNode* g : groups->items<GroupNode>()) {
    if (is_ipv4_text(g->name)) register_subnet(g->name, g->prefix_index);
    if (g->kind == kGroupKindGroup) register_group_subnets(&g->children);
  }
}

void CAnalysisEngine::register_subnet(const char* text, int prefix_index) {
  if (prefix_index < 0 || prefix_index >= 32) return;
  int n[4];
  if (scan_fields(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) != 4) return;
  if (subnet_count_ >= kMaxSubnets) return;  // the table is full: further subnets are refused
  AnalysisNode* node = FindTreeNode(g_ip_node_map, text);
  if (!node || !node->parent) return;
  SubnetEntry& e = subnets_[subnet_count_++];
  e.group = node->parent;
  e.prefix_index = static_cast<uint8_t>(prefix_index);
  e.network = static_cast<uint32_t>(mask_ipv4_text(text, prefix_index));
}

AnalysisNode* CAnalysisEngine::FindSubnetGroup(const char* text) const {
  for (int i = 0; i < subnet_count_; ++i)
    if (mask_ipv4_text(text, subnets_[i].prefix_index) == static_cast<int64_t>(subnets_[i].network))
      return subnets_[i].group;
  return nullptr;
}

void CAnalysisEngine::AddProtocolPath(const PacketRecord* record) {
  const int depth = record_depth(*record);
  char key[kMaxLevels * kLevelNameSize + 1];
  AnalysisNode* parent = nullptr;
  bool created = false;
  for (int level = 0; level < depth; ++level) {
    joined_key(*record, level + 1, key);
    const char* name = record->levels[level];
    AnalysisNode* node = created ? nullptr : FindTreeNode(g_protocol_node_map, key, name);
    if (!node) {
      if (analysis_memory_full()) return;  // the path stands as far as it was made
      node = NewNode(TreeKind::kProtocol, kNodeProtocol, name, parent, kLabelName, name, kImageProtocol,
                     g_protocol_node_map, key, !created);
      if (parent) ui_hooks().ExpandNode(analysis_generation(), TreeKind::kProtocol, parent);
      ++g_protocol_node_count;
      created = true;
    }
    parent = node;
  }
}

void CAnalysisEngine::AddIpNode(const char* text, uint64_t text_key) {
  if (!is_ipv4_text(text) || FindAddressNode(TreeKind::kIp, text, text_key)) return;
  if (analysis_memory_full()) return;
  const uint64_t generation = analysis_generation();
  AnalysisNode* parent = FindSubnetGroup(text);
  bool text_new = true;  // no node of the text was found above (nor made since, unless a location's)
  if (!parent) {
    std::string location = lookup_ip_location(text);
    AnalysisNode* group;
    if (location[0] == '^') {
      group = FindTreeNode(g_ip_node_map, kForeignGroupName);
      location.erase(0, 1);
    } else if (location[0] == '$') {
      group = nullptr;
      location.erase(0, 1);
    } else {
      group = FindTreeNode(g_ip_node_map, kDomesticGroupName);
    }
    // Cut once to a node name, on a character boundary: the cut text is both key and label.
    // A text that was only its mark ("^" or "$") leaves an empty name: a level named "".
    location = std::string(utf8_cut(location, kNodeNameSize - 1));
    size_t blank = location.find(' ');
    std::string first = location.substr(0, blank);
    text_new = first != text && location != text;
    AnalysisNode* level1 = FindTreeNode(g_ip_node_map, first.c_str());
    if (!level1) {
      level1 = NewNode(TreeKind::kIp, kNodeIp, first.c_str(), group, kLabelName, first.c_str(), kImageGroup,
                       g_ip_node_map, nullptr, true);
      if (group) {
        ui_hooks().ExpandNode(generation, TreeKind::kIp, group);
        RelabelWithCount(group);
      }
    }
    parent = level1;
    if (blank != std::string::npos) {
      AnalysisNode* level2 = FindTreeNode(g_ip_node_map, location.c_str());
      if (!level2) {
        level2 = NewNode(TreeKind::kIp, kNodeIp, location.c_str(), level1, kLabelAfterBlank,
                         location.c_str() + blank + 1, kImageGroup, g_ip_node_map, nullptr, true);
        RelabelWithCount(level1);
      }
      parent = level2;
    }
  }
  NewNode(TreeKind::kIp, kNodeIp, text, parent, kLabelIpLeaf, ip_leaf_label(text).c_str(), kImageIp, g_ip_node_map,
          nullptr, text_new, text_key);
  ++g_ip_node_count;
  if (parent) RelabelWithCount(parent);
}

void CAnalysisEngine::AddIpNodes(const PacketRecord* record, const PacketKeys& keys) {
  AddIpNode(record->src_addr, keys.src_addr);
  AddIpNode(record->dst_addr, keys.dst_addr);
}

void CAnalysisEngine::AddMacSide(const char* mac, const char* addr, uint64_t addr_key) {
  AnalysisNode* mac_node = FindTreeNode(g_mac_node_map, mac);
  bool made = false;
  if (!mac_node) {
    if (analysis_memory_full()) return;
    mac_node = NewNode(TreeKind::kMac, kNodeMac, mac, nullptr, kLabelMacAlias, mac_alias(mac), kImageMac,
                       g_mac_node_map, nullptr, true);
    made = true;
  }
  if (!is_ipv4_text(addr)) return;
  // Below a MAC made just now the address gets a node whether or not one of its text stands elsewhere.
  if (!made && FindAddressNode(TreeKind::kMac, addr, addr_key)) return;
  if (analysis_memory_full()) return;
  NewNode(TreeKind::kMac, kNodeMac, addr, mac_node, kLabelIpAlias, ip_alias(addr), kImageIp, g_mac_node_map, nullptr,
          !made, addr_key);
}

void CAnalysisEngine::AddMacNodes(const PacketRecord* record, const PacketKeys& keys) {
  AddMacSide(record->src_mac, record->src_addr, keys.src_addr);
  AddMacSide(record->dst_mac, record->dst_addr, keys.dst_addr);
}

void CAnalysisEngine::MatchTrojanSignatures(const PacketRecord* record) {
  int found[kMaxSignatures];
  int n = match_signatures(record, found);
  for (int i = 0; i < n; ++i)
    ui_hooks().AddMumaHit(analysis_generation(), record->src_addr, record->src_port, record->dst_addr,
                          record->dst_port, feature_signature(found[i]).name, record->ts_sec);
}

void CAnalysisEngine::match_dynamic_domain(const PacketRecord* record, const char* name, const char* address) {
  const DynPattern* p = match_dyn_pattern(name);
  if (p)
    ui_hooks().AddDynHit(analysis_generation(), record->dst_addr, record->dst_port, address, name, p->description,
                         record->ts_sec);
}

void CAnalysisEngine::check_dns_answer(const PacketRecord* record) {
  const uint8_t* payload;
  uint32_t length;
  if (!record_udp_payload(record, &payload, &length)) return;
  char name[kDnsNameBufferSize];
  char address[kDnsAddressBufferSize];
  name[0] = address[0] = '\0';
  dnsresponse(payload, static_cast<int>(length), 0, payload + length, name, address);
  if (name[0] == '\0') return;
  const bool dyn = g_dyn_enabled.load(std::memory_order_relaxed);
  if (dyn && strlen(name) >= kOverlongDnsName)
    ui_hooks().AddDynHit(analysis_generation(), record->dst_addr, record->dst_port, address, name, "DNS攻击",
                         record->ts_sec);
  name[kDnsNameCut] = '\0';
  if (dyn) match_dynamic_domain(record, name, address);
  if (address[0] == '\0') return;
  NameRecord* learned = find_name_record(g_learned_name_map, address);
  if (learned) {
    if (learned->value && ascii_iequals(learned->value, name)) return;
    learned->set_value(name);
  } else if (g_ip_node_count < ip_node_limit() && !analysis_memory_full()) {
    insert_name_record(g_learned_name_map, address, name, 0);
  } else {
    return;
  }
  AnalysisNode* node = FindTreeNode(g_ip_node_map, address);
  if (node) {
    node->relabel = kRelabelLearned;
    ui_hooks().RelabelNode(analysis_generation(), TreeKind::kIp, node, learned_label(node->name, name).c_str());
  }
}

namespace {

// Hints what counting the record touches in the nodes given and every node above them. The chains are
// walked a level at a time over all of them, so that the misses of one level overlap; then the look-ups
// of every node in two more rounds.
void hint_counting(AnalysisNode* const* starts, int count, const PacketRecord& record, const PacketKeys& keys) {
  AnalysisNode* path[64];
  int m = 0;
  AnalysisNode* level[8];
  int n = 0;
  for (int i = 0; i < count && n < 8; ++i)
    if (starts[i]) level[n++] = starts[i];
  while (n > 0 && m + n <= 64) {
    for (int i = 0; i < n; ++i) {
      path[m++] = level[i];
      level[i]->stats.Prefetch(record, keys, 0);
    }
    int next = 0;
    for (int i = 0; i < n; ++i)
      if (level[i]->parent) level[next++] = level[i]->parent;
    n = next;
  }
  for (int i = 0; i < m; ++i) path[i]->stats.Prefetch(record, keys, 1);
  for (int i = 0; i < m; ++i) path[i]->stats.Prefetch(record, keys, 2);
}

}  // namespace

void CAnalysisEngine::CountUpwards(AnalysisNode* node, const PacketRecord& record, const PacketKeys& keys,
                                   bool hinted) {
  if (!hinted) hint_counting(&node, 1, record, keys);
  for (; node; node = node->parent) node->stats.AddPacket(node, record, keys);
}

void CAnalysisEngine::KeepFound(TreeKind tree, uint64_t key, AnalysisNode* node) {
  FoundNodes::Addresses& found = found_->of(tree);
  if (!analysis_memory_full())
    found.nodes[key] = node;
  else if (is_ipv4_key(key))
    found.every_ipv4 = false;
}

AnalysisNode* CAnalysisEngine::FindAddressNode(TreeKind tree, const char* text, uint64_t key) {
  NameMap& map = tree == TreeKind::kIp ? g_ip_node_map : g_mac_node_map;
  if (key == 0) return FindTreeNode(map, text);
  const FoundNodes::Addresses& found = found_->of(tree);
  auto it = found.nodes.find(key);
  if (it != found.nodes.end()) return it->second;
  if (is_ipv4_key(key) && found.every_ipv4) return nullptr;
  AnalysisNode* node = FindTreeNode(map, text);
  if (node) KeepFound(tree, key, node);
  return node;
}

AnalysisNode* CAnalysisEngine::FindPathNode(const PacketRecord* record, const PacketKeys& keys) {
  const int depth = keys.depth;
  bool keyed = true;
  for (int i = 0; i < depth; ++i) keyed = keyed && keys.level[i] != 0;
  const uint64_t hash = keyed ? path_hash(keys) : 0;
  if (keyed) {
    auto it = found_->paths.find(hash);
    if (it != found_->paths.end() && it->second.depth == depth &&
        std::equal(keys.level, keys.level + depth, it->second.levels))
      return it->second.node;
  }
  char key[kMaxLevels * kLevelNameSize + 1];
  joined_key(*record, depth, key);
  AnalysisNode* node = FindTreeNode(g_protocol_node_map, key, record->levels[depth - 1]);
  if (node && keyed && !analysis_memory_full()) {
    FoundNodes::Path& kept = found_->paths[hash];
    std::copy(keys.level, keys.level + depth, kept.levels);
    kept.depth = depth;
    kept.node = node;
  }
  return node;
}

void CAnalysisEngine::FindAndCountInTrees(const PacketRecord* record) {
  PacketKeys keys;
  compute_packet_keys(*record, &keys);
  const bool protocol = g_performance.analyze_protocol && keys.depth > 0;
  const bool ip = g_performance.analyze_ip;
  const bool mac = g_performance.analyze_mac;
  // The nodes that stand already, and every node above them: their look-ups are independent of each
  // other, so all of them are asked for at once and the cache misses overlap (a node made on the way is
  // hinted when it is counted).
  AnalysisNode* found[5] = {};
  if (protocol) found[0] = FindPathNode(record, keys);
  if (ip) {
    found[1] = FindAddressNode(TreeKind::kIp, record->src_addr, keys.src_addr);
    found[2] = FindAddressNode(TreeKind::kIp, record->dst_addr, keys.dst_addr);
  }
  if (mac) {
    found[3] = FindAddressNode(TreeKind::kMac, record->src_addr, keys.src_addr);
    found[4] = FindAddressNode(TreeKind::kMac, record->dst_addr, keys.dst_addr);
  }
  hint_counting(found, 5, *record, keys);
  // A node not found above may have been made since (the other address of the record): asked again when
  // any node was.
  const int32_t nodes_before = g_node_list.count();
  if (protocol) {
    AnalysisNode* node = found[0];
    if (!node && !analysis_memory_full()) {
      AddProtocolPath(record);
      node = FindPathNode(record, keys);
    }
    CountUpwards(node, *record, keys, found[0] != nullptr);
  }
  // The record's two addresses in the IP or the MAC tree: found, made when new and allowed, and counted.
  const char* addrs[2] = {record->src_addr, record->dst_addr};
  const uint64_t addr_keys[2] = {keys.src_addr, keys.dst_addr};
  auto count_addresses = [&](TreeKind tree, AnalysisNode* const* found_here, auto may_make, auto make) {
    for (int side = 0; side < 2; ++side) {
      AnalysisNode* node = found_here[side];
      if (!node && g_node_list.count() != nodes_before) node = FindAddressNode(tree, addrs[side], addr_keys[side]);
      if (!node && may_make() && !analysis_memory_full()) {
        make();
        node = FindAddressNode(tree, addrs[side], addr_keys[side]);
      }
      CountUpwards(node, *record, keys, found_here[side] != nullptr);
    }
  };
  if (ip)
    count_addresses(
        TreeKind::kIp, found + 1, [] { return g_ip_node_count < ip_node_limit(); }, [&] { AddIpNodes(record, keys); });
  if (mac)
    count_addresses(
        TreeKind::kMac, found + 3, [] { return static_cast<int64_t>(g_ip_node_map.size()) < ip_node_limit(); },
        [&] { AddMacNodes(record, keys); });
}

struct CAnalysisEngine::TreeKey {
  uint8_t switches = 0;
  size_t n = 0;
  uint64_t hash = 0;
  alignas(8) char bytes[kFlowKeyMax];
};

void CAnalysisEngine::MakeTreeKey(const PacketRecord* record, TreeKey* key) const {
  key->switches = static_cast<uint8_t>((g_performance.analyze_protocol ? 1 : 0) | (g_performance.analyze_ip ? 2 : 0) |
                                       (g_performance.analyze_mac ? 4 : 0));
  if (key->switches == 0) return;
  key->n = flow_key(*record, key->switches, key->bytes);
  if (key->n == 0) return;
  key->hash = flow_hash(key->bytes, key->n);
  if (memo_ && memo_->usable()) memo_->Prefetch(key->hash);
}

void CAnalysisEngine::CountInTrees(const PacketRecord* record, const TreeKey& tree_key) {
  if (tree_key.switches == 0) return;
  const char* key = tree_key.bytes;
  const size_t n = tree_key.n;
  // A record numbered above every one before is counted alike by each way to its nodes, so its replay can
  // be summed and given to them later. Any other number (one counted again, or out of order) needs the
  // nodes' last numbers as they stand: everything kept back is given to them first.
  bool in_order = true;
  if (memo_) {
    in_order = static_cast<int64_t>(record->number) > memo_->last_number;
    if (in_order)
      memo_->last_number = record->number;
    else
      memo_->SettleAll();
  }
  if (n == 0 || !count_replay_) {
    FindAndCountInTrees(record);
    return;
  }
  if (!memo_) {
    memo_ = new CountMemo;
    memo_->last_number = record->number;
  }
  if (!memo_->usable()) {
    FindAndCountInTrees(record);
    return;
  }
  // Traffic whose sets of texts are mostly new (a flood of new sources, hosts by the hundred thousand)
  // gains nothing from the memo and pays for its trails: when fewer than a quarter of a window's records
  // were replayed, the next kMemoRestWindows windows are counted by look-up alone (the same counts).
  if (++window_records_ == kMemoWindow) {
    if (memo_rest_ > 0)
      --memo_rest_;
    else if (window_hits_ < kMemoWindow / 4)
      memo_rest_ = kMemoRestWindows;
    window_records_ = window_hits_ = 0;
  }
  if (memo_rest_ > 0) {
    FindAndCountInTrees(record);
    return;
  }
  const uint64_t hash = tree_key.hash;
  const uint64_t trails = trail_epoch();
  const int32_t limit = ip_node_limit();
  CountMemo::Entry* entry = memo_->find(hash, key, n);
  if (entry && entry->epoch == trails && entry->limit == limit) {
    ++window_hits_;
    if (in_order)
      memo_->Defer(entry, *record);
    else
      memo_->Replay(entry, *record);
    return;
  }
  if (entry) memo_->Settle(entry);  // its trail is about to be made anew
  CountTrail& trail = memo_->scratch;
  trail.clear();
  {
    TrailGuard guard(&trail);
    FindAndCountInTrees(record);
  }
  if (!trail.complete) return;
  if (!entry) entry = memo_->insert(hash, key, n, trail);
  else memo_->Retrail(entry, trail);
  entry->epoch = trails;
  entry->limit = limit;
}

void CAnalysisEngine::SettleCounts() {
  if (memo_) memo_->SettleAll();
}

void settle_counts() {
  if (g_analysis_engine) g_analysis_engine->SettleCounts();
}

void CAnalysisEngine::AnalyzePacket(const PacketRecord* record) {
  const ProjectInfo* project = g_project;
  if (!groups_built_) {
    if (project) {
      BuildMacGroups(project->mac_groups, nullptr);
      BuildIpGroups(project->ip_groups, nullptr);
    }
    subnet_count_ = 0;
    if (project) register_group_subnets(project->ip_groups);
    groups_built_ = true;
  }
  const uint64_t generation = analysis_generation();
  const bool src_ipv4 = is_ipv4_text(record->src_addr) != 0;
  const bool dst_ipv4 = is_ipv4_text(record->dst_addr) != 0;
  const bool full_road = project && !is_high_speed_method(project->analysis_method);
  // The record's key first: its place in the count memo is fetched while the checks run.
  TreeKey key;
  if (full_road) MakeTreeKey(record, &key);
  if (project && project->check_blacklists && src_ipv4 && dst_ipv4) check_ip_blacklist(record, generation);
  if (record->transport == kTransportUdp && record->dst_port == 53) check_dns_query(record, generation);
  if (!full_road) return;
  // The answer is read from the UDP payload; a TCP segment from port 53 is no DNS message of this check.
  if (g_performance.analyze_domain && record->src_port == 53 && record->transport == kTransportUdp)
    check_dns_answer(record);

  CountInTrees(record, key);
  if (g_performance.analyze_muma) MatchTrojanSignatures(record);
}
