// The per-packet analysis: the statistics trees, the checks of each analysed record, and the analysis lock.
//
// One analysis lock guards the trees, the node maps, the learned names, the statistics inside the nodes and
// the rows handed to the alert lists: the capture or replay thread holds it for each packet it analyses,
// the GUI only while it copies what it shows. Lock order: the ring lock before the analysis lock. Tree
// operations and hits go to the UI hooks stamped with the engine's reset generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/names/name_map.h"
#include "engine/packet/packet_record.h"
#include "engine/base/ptr_list.h"
#include "engine/analysis/stats_tree.h"
#include "engine/base/ui_hooks.h"

// The full road's entry: with the project's real-time analysis switch on, CAnalysisEngine::AnalyzePacket
// of the current engine under the analysis lock; else nothing.
void analyze_packet(const PacketRecord* record);

std::mutex& analysis_lock();
// The label the analysis gives the node's item as things stand (its first label, or the one of its last
// relabel made again with what the node, the aliases and the learned names hold now). The caller holds
// the analysis lock.
std::string node_label(const AnalysisNode* node);
// The analysis keeps back the counts of records whose texts it counted before (summed per texts) and gives
// them to the nodes here. Whoever reads the counters of the trees (TrafficStats and breakdown entries)
// calls it first, holding the analysis lock.
void settle_counts();
// The packet road's threads waiting for the analysis lock (lock_wait.h).
std::atomic<int>& analysis_lock_waiting();

class CountMemo;

// One entry of the prefix table: entry i describes the prefix length i + 1.
struct SubnetMask {
  void Set(int prefix_length);
  int prefix = 0;
  uint32_t host_count = 0;
  uint32_t mask = 0;
  char dotted[64] = {};
  uint8_t mask_bytes[4] = {};  // network order, highest first
};
extern SubnetMask g_subnet_masks[32];
// Fills the table (start-up; also done by the engine's constructor).
void init_subnet_masks();
// The network of an IPv4 text under a prefix index (0..31): each number's low byte ANDed with the mask
// byte, first number lowest. -1 for an index over 31.
int64_t mask_ipv4_text(const char* text, int prefix_index);

constexpr int kMaxSubnets = 1024;
struct SubnetEntry {
  AnalysisNode* group;
  uint8_t prefix_index;
  uint32_t network;
};

// Texts of the two location groups.
extern const char kForeignGroupName[];   // "境外IP地址"
extern const char kDomesticGroupName[];  // "境内IP地址"

class CAnalysisEngine {
 public:
  CAnalysisEngine();
  ~CAnalysisEngine();
  CAnalysisEngine(const CAnalysisEngine&) = delete;
  CAnalysisEngine& operator=(const CAnalysisEngine&) = delete;

  // The steps of one record; the caller holds the analysis lock.
  void AnalyzePacket(const PacketRecord* record);
  // Frees the trees, clears the node maps and counters, forgets the groups and subnets, and starts a new
  // generation. The caller holds the analysis lock; no capture or replay thread may be analysing.
  void ResetAll();

  AnalysisNode* FindTreeNode(const NameMap& map, const char* key, const char* name = nullptr) const;
  void AddNodeToMap(NameMap& map, const char* key, AnalysisNode* node);

  void BuildMacGroups(const PtrList* groups, AnalysisNode* parent);
  void BuildIpGroups(const PtrList* groups, AnalysisNode* parent);
  void register_group_subnets(const PtrList* groups);
  void register_subnet(const char* text, int prefix_index);
  AnalysisNode* FindSubnetGroup(const char* text) const;

  void AddProtocolPath(const PacketRecord* record);
  void AddIpNodes(const PacketRecord* record, const PacketKeys& keys);
  void AddMacNodes(const PacketRecord* record, const PacketKeys& keys);
  void MatchTrojanSignatures(const PacketRecord* record);
  // The DNS answer check and learning (UDP records from port 53).
  void check_dns_answer(const PacketRecord* record);
  void match_dynamic_domain(const PacketRecord* record, const char* name, const char* address);

  // Counting a record of the same texts as a recent one by replaying what that one counted (on by default;
  // off: every record is counted by look-up). The counts are the same either way.
  void set_count_replay(bool on) { count_replay_ = on; }
  // The counts kept back, given to the nodes (see settle_counts). The caller holds the analysis lock.
  void SettleCounts();

  // Top-level nodes of each tree, in order of creation.
  const PtrList& roots(TreeKind tree) const { return roots_[static_cast<int>(tree)]; }
  bool groups_built() const { return groups_built_; }
  int subnet_count() const { return subnet_count_; }

 private:
  // `text_new`: the caller has just found no node of the text in the map. `address_key`: the key of the
  // text when known (else it is found); a node of a dotted IPv4 text that is the first of its text is kept
  // as found under it (FindAddressNode).
  // `label_rule`: how `label` was made (kLabel...), kept in the node for node_label.
  AnalysisNode* NewNode(TreeKind tree, int kind, const char* name, AnalysisNode* parent, unsigned label_rule,
                        const char* label, int image, NameMap& map, const char* key, bool text_new = false,
                        uint64_t address_key = 0);
  // `text_key`, `addr_key`: the address texts' keys (PacketKeys), 0 for none.
  void AddIpNode(const char* text, uint64_t text_key);
  void AddMacSide(const char* mac, const char* addr, uint64_t addr_key);
  void RelabelWithCount(AnalysisNode* node);
  // Counts the record in the node and every node above it; `hinted`: PrefetchCounting hinted them.
  void CountUpwards(AnalysisNode* node, const PacketRecord& record, const PacketKeys& keys, bool hinted);
  // The texts that decide where a record is counted, with the tree switches, and their hash.
  struct TreeKey;
  void MakeTreeKey(const PacketRecord* record, TreeKey* key) const;
  // Steps 6 to 8 of AnalyzePacket: the record's nodes found (made when new) and counted.
  void CountInTrees(const PacketRecord* record, const TreeKey& key);
  void FindAndCountInTrees(const PacketRecord* record);
  // FindTreeNode of an address text in the IP or MAC map, and of the record's path in the protocol map,
  // answered from what was found before when it can be (`key`: the text's key, 0 for none).
  AnalysisNode* FindAddressNode(TreeKind tree, const char* text, uint64_t key);
  void KeepFound(TreeKind tree, uint64_t key, AnalysisNode* node);
  AnalysisNode* FindPathNode(const PacketRecord* record, const PacketKeys& keys);

  PtrList roots_[3];
  bool groups_built_ = false;
  SubnetEntry subnets_[kMaxSubnets];
  int subnet_count_ = 0;
  struct FoundNodes;
  FoundNodes* found_;
  // What recent records of each set of texts counted, replayed for the next record of the same texts (in
  // number order: summed, and given to the nodes when someone reads them).
  CountMemo* memo_ = nullptr;
  bool count_replay_ = true;
  static constexpr uint32_t kMemoWindow = 4096;
  static constexpr uint32_t kMemoRestWindows = 15;
  uint32_t window_records_ = 0;  // records of the current window
  uint32_t window_hits_ = 0;     // of them replayed
  uint32_t memo_rest_ = 0;       // windows left counted by look-up alone
};

// The current engine (the main frame owns it); null: analyze_packet does nothing.
extern CAnalysisEngine* g_analysis_engine;
