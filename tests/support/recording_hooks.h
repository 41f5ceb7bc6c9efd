// Hooks that record every call, for the analysis tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/ui_hooks.h"

namespace testsupport {

struct TreeOp {
  enum Kind { kNew, kExpand, kRelabel } kind;
  uint64_t generation;
  TreeKind tree;
  AnalysisNode* node;
  AnalysisNode* parent;  // kNew only
  std::string label;     // kNew and kRelabel
  int image;             // kNew only
};

struct Hit {
  enum List { kBlack, kDyn, kMuma } list;
  uint64_t generation;
  std::string address;   // black/dyn: local address; muma: source
  uint16_t port;         // black/dyn: local port; muma: source port
  std::string other;     // black: listed address; dyn: resolved address; muma: destination
  uint16_t other_port;   // muma: destination port
  std::string name;      // black/dyn: address or domain; muma: signature name
  std::string description;  // dyn only
  uint32_t time_sec;
  int level;             // black only
};

// Installs itself on construction and restores the dropping hooks when it goes.
class RecordingHooks : public UiHooks {
 public:
  RecordingHooks();
  ~RecordingHooks() override;

  void NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                   const char* label, int image) override;
  void ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) override;
  void RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) override;
  void AddBlackHit(uint64_t generation, const char* address, uint16_t port, const char* listed_address,
                   const char* name, uint32_t time_sec, int level) override;
  void AddDynHit(uint64_t generation, const char* address, uint16_t port, const char* resolved,
                 const char* name, const char* description, uint32_t time_sec) override;
  void AddMumaHit(uint64_t generation, const char* src_addr, uint16_t src_port, const char* dst_addr,
                  uint16_t dst_port, const char* name, uint32_t time_sec) override;
  void ReplayedPackets(uint64_t count) override;
  void AnalysisNotice(uint64_t generation, const char* text) override;

  std::vector<TreeOp> tree_ops() const;
  std::vector<Hit> hits() const;
  std::vector<Hit> hits(Hit::List list) const;
  // The last label given to a node (by its new-node or relabel operation), "" when none.
  std::string label_of(const AnalysisNode* node) const;
  uint64_t replayed() const;
  // The analysis notices, in order.
  std::vector<std::string> notices() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<TreeOp> ops_;
  std::vector<Hit> hits_;
  uint64_t replayed_ = 0;
  std::vector<std::string> notices_;
};

}  // namespace testsupport
