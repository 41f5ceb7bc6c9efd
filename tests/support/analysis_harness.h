// A project, an analysis engine and recording hooks for the analysis tests, with records classified from
// frames built in the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/project/project.h"
#include "tests/support/recording_hooks.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class AnalysisHarness {
 public:
  // A temporary install folder (no configuration files: locations are "未知"), a project on method 1
  // with real-time analysis, blacklists on, no groups and no IP-node limit to speak of.
  AnalysisHarness();
  ~AnalysisHarness();

  ProjectInfo& project() { return project_; }
  CAnalysisEngine& engine() { return engine_; }
  RecordingHooks& hooks() { return hooks_; }
  const TempDir& dir() const { return dir_; }

  // A record classified from the frame and numbered with the next number.
  std::unique_ptr<PacketRecord> record(const std::vector<uint8_t>& frame, uint32_t wire_length = 0,
                                       uint32_t ts_sec = 1700000000);
  // record() handed to analyze_packet.
  void feed(const std::vector<uint8_t>& frame, uint32_t wire_length = 0, uint32_t ts_sec = 1700000000);
  void feed(const PacketRecord& record);

  AnalysisNode* ip_node(const char* text) const;
  AnalysisNode* mac_node(const char* text) const;
  AnalysisNode* protocol_node(const char* key, const char* name) const;

  // Group trees of the project: a group with entries; an entry "a.b.c.d/24" gets prefix index 23.
  GroupNode* add_ip_group(const char* name, const std::vector<std::string>& entries, GroupNode* parent = nullptr);
  GroupNode* add_mac_group(const char* name, const std::vector<std::string>& entries, GroupNode* parent = nullptr);

 private:
  TempDir dir_;
  ScopedInstallDir install_{dir_};
  ProjectInfo project_;
  ProjectInfo* saved_project_;
  CAnalysisEngine engine_;
  RecordingHooks hooks_;
  uint32_t next_number_ = 0;
};

}  // namespace testsupport
