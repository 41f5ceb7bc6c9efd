// The GUI side of the engine's tree operations: the capture or replay thread queues them here (never
// waiting for the GUI), and the GUI thread takes them in order and applies them to the three tree panes.
// Each operation carries the reset generation it was made in; the GUI drops operations of an older
// generation, whose nodes were freed by the reset. Floods are coalesced: a relabel replaces the label of
// a relabel of the same node still waiting, and an expand already waiting is not queued twice, so the
// queue holds at most a few operations per node.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/ui_hooks.h"

struct TreeOp {
  enum Kind : uint8_t { kNew, kExpand, kRelabel, kNotice };  // kNotice: a line for the output pane (label)
  Kind kind = kNew;
  TreeKind tree = TreeKind::kProtocol;
  uint64_t generation = 0;
  AnalysisNode* node = nullptr;
  AnalysisNode* parent = nullptr;
  std::string label;
  int image = 0;
};

class TreeOpQueue : public UiHooks {
 public:
  // Operations past this many waiting ones are dropped (and counted); their nodes then get no item.
  static constexpr size_t kMaxPending = 400000;

  // The hits and the replay counter are handed on to `others` (the alert lists, the replay dialog);
  // null drops them.
  explicit TreeOpQueue(UiHooks* others = nullptr) : others_(others) {}
  void set_others(UiHooks* others) { others_ = others; }

  void NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                   const char* label, int image) override;
  void ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) override;
  void RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) override;
  void AddBlackHit(uint64_t g, const char* a, uint16_t p, const char* l, const char* n, uint32_t t, int level) override;
  void AddDynHit(uint64_t g, const char* a, uint16_t p, const char* r, const char* n, const char* d,
                 uint32_t t) override;
  void AddMumaHit(uint64_t g, const char* s, uint16_t sp, const char* d, uint16_t dp, const char* n,
                  uint32_t t) override;
  void ReplayedPackets(uint64_t count) override;
  // Queued in order with the tree operations (never dropped: the analysis says it once per reset).
  void AnalysisNotice(uint64_t generation, const char* text) override;

  // GUI thread: every waiting operation, in order; the queue is empty afterwards.
  std::vector<TreeOp> TakeAll();
  void Clear();
  size_t pending() const;
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t coalesced() const { return coalesced_.load(std::memory_order_relaxed); }

 private:
  bool Full();
  mutable std::mutex lock_;
  std::vector<TreeOp> ops_;
  std::unordered_map<AnalysisNode*, size_t> waiting_relabel_;  // node -> index in ops_
  std::unordered_set<AnalysisNode*> waiting_expand_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> coalesced_{0};
  UiHooks* others_;
};
