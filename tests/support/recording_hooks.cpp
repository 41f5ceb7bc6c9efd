/*
 * Records each UI hook call from the engine in one of four logs: tree operations, hits, the
 * replayed count and notices. A test can then read back what the engine reported. The constructor
 * installs the object with set_ui_hooks and the destructor calls set_ui_hooks(nullptr), so
 * recording lasts as long as the object. Every writer and reader locks the same mutex, and readers
 * return copies, so a test can inspect the logs while hook calls go on.
 */
#include "tests/support/recording_hooks.h"

namespace testsupport {

RecordingHooks::RecordingHooks() { set_ui_hooks(this); }
RecordingHooks::~RecordingHooks() { set_ui_hooks(nullptr); }

void RecordingHooks::NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                                 const char* label, int image) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Text arguments are copied into std::string, so a record does not depend on the caller's buffer
  // once the call returns.
  ops_.push_back({TreeOp::kNew, generation, tree, node, parent, label, image});
}

void RecordingHooks::ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Fields that an operation does not carry are filled with nullptr, "" and -1.
  ops_.push_back({TreeOp::kExpand, generation, tree, node, nullptr, "", -1});
}

void RecordingHooks::RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.push_back({TreeOp::kRelabel, generation, tree, node, nullptr, label, -1});
}

void RecordingHooks::AddBlackHit(uint64_t generation, const char* address, uint16_t port,
                                 const char* listed_address, const char* name, uint32_t time_sec, int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A black hit keeps the listed address in other, with no second port and no description.
  hits_.push_back({Hit::kBlack, generation, address, port, listed_address, 0, name, "", time_sec, level});
}

void RecordingHooks::AddDynHit(uint64_t generation, const char* address, uint16_t port, const char* resolved,
                               const char* name, const char* description, uint32_t time_sec) {
  std::lock_guard<std::mutex> lock(mutex_);
  hits_.push_back({Hit::kDyn, generation, address, port, resolved, 0, name, description, time_sec, 0});
}

void RecordingHooks::AddMumaHit(uint64_t generation, const char* src_addr, uint16_t src_port,
                                const char* dst_addr, uint16_t dst_port, const char* name, uint32_t time_sec) {
  std::lock_guard<std::mutex> lock(mutex_);
  hits_.push_back({Hit::kMuma, generation, src_addr, src_port, dst_addr, dst_port, name, "", time_sec, 0});
}

void RecordingHooks::ReplayedPackets(uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count is overwritten, not added, so only the last reported count is kept.
  replayed_ = count;
}

std::vector<TreeOp> RecordingHooks::tree_ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ops_;
}

std::vector<Hit> RecordingHooks::hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

std::vector<Hit> RecordingHooks::hits(Hit::List list) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Hit> out;
  for (const Hit& h : hits_)
    if (h.list == list) out.push_back(h);
  return out;
}

std::string RecordingHooks::label_of(const AnalysisNode* node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string label;
  // Scans the whole log so the last label wins. A node created as A and relabelled B gives B.
  // Expand operations carry no label and are skipped.
  for (const TreeOp& op : ops_)
    if (op.node == node && op.kind != TreeOp::kExpand) label = op.label;
  return label;
}

void RecordingHooks::AnalysisNotice(uint64_t, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(text);
}

std::vector<std::string> RecordingHooks::notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

uint64_t RecordingHooks::replayed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replayed_;
}

void RecordingHooks::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.clear();
  hits_.clear();
  replayed_ = 0;
  notices_.clear();
}

}  // namespace testsupport
