// Feeding a saved capture file (any format libwiretap reads) through the same analysis as live traffic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/work_thread.h"

// Packets handed on by the running replay; set to 0 by the replay dialog before it starts a replay,
// read by its timer.
extern std::atomic<int32_t> g_replayed_packets;
void count_replayed_packet();

// The number of packet records that libwiretap reads from the file, from the first to the end or to the
// first read error (records of other kinds, such as pcapng events, are not packets); -1 when the file
// cannot be opened as a capture file. Only a regular file is opened (a FIFO or a device: -1).
int count_capture_file_packets(const char* file_name);

// What a replay will meet in a file, learnt by reading it once before the replay.
struct CaptureFileSurvey {
  int packets = -1;            // as count_capture_file_packets
  int foreign_encapsulation = 0;  // WTAP_ENCAP_ value of the first packet that is no Ethernet frame; 0: none
  bool cut = false;            // the reading ended at a record it could not read (cut short or refused)
  // Every analysis reads Ethernet frames: a file of another link type is not replayed.
  bool replayable() const { return packets >= 0 && foreign_encapsulation == 0; }
};
CaptureFileSurvey survey_capture_file(const char* file_name);
// The link type's description ("Linux cooked-mode capture v1") for the operator.
std::string encapsulation_text(int encapsulation);

// Tested before each packet; the replay ends when it returns false.
using ReplayRunTest = std::function<bool()>;

// High-speed replay (methods 2-4): every packet goes to handle_captured_packet with a capture header
// built from the wiretap record (fraction = nanoseconds). Returns the number of packets handed on, -1
// when the file cannot be opened.
int64_t replay_file_light(const char* file_name, const ReplayRunTest& keep_running);
// Full replay (methods 0-1): every packet goes to build_file_record with the reader's pseudo-header and
// encapsulation. Returns as replay_file_light.
int64_t replay_file_full(const char* file_name, const ReplayRunTest& keep_running);

class CReplayThread : public CWorkThread {
 public:
  // The method is taken now, on the creating (GUI) thread, so that the replay thread reads nothing of
  // the project record.
  CReplayThread(const char* file_name, int analysis_method);
  // As above with the current project's analysis method.
  explicit CReplayThread(const char* file_name);

  const char* file_name() const { return file_name_; }
  int64_t replayed() const { return replayed_.load(); }

 protected:
  int Run() override;

 private:
  char file_name_[4096] = {};
  int analysis_method_ = 0;
  std::atomic<int64_t> replayed_{0};
};
