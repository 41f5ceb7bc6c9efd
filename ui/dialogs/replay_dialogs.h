// The two dialogs of a replay: the wait dialog that counts the packets of the chosen file, and the
// progress dialog that runs the replay thread and lets the operator stop it.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/capture/replay.h"

class wxGauge;
class wxButton;
class wxStaticText;
class CWorkThread;

namespace replay_ids {
constexpr int kTimerCountFile = 1228;
constexpr int kTimerReplayProgress = 1229;
constexpr int kTimerReplayStop = 1230;
constexpr int kTimerCountDone = 1231;  // polls the counting worker
constexpr int kProgress = 1067;
constexpr int kStopButton = 1053;
constexpr int kText = 1070;
}  // namespace replay_ids

// "请稍候，正在读取数据文件 ...": 100 ms after opening, counts the file's packets in a worker while the
// dialog keeps handling events; ends with OK once the count is known. It cannot be closed meanwhile.
class CWaitForDealPcapFileDlg : public wxDialog {
 public:
  using CountFunction = std::function<int(const char* path)>;
  // count: the counting function (survey_capture_file when empty; a count function gives the count alone).
  CWaitForDealPcapFileDlg(wxWindow* parent, std::string path, CountFunction count = {});
  ~CWaitForDealPcapFileDlg() override;

  // The number of packets, or -1 when the file cannot be read as a capture file; -2 until counted.
  int packet_count() const { return count_; }
  // Count, link type and cut record of the file, once counted.
  const CaptureFileSurvey& survey() const { return survey_; }
  // TIMER_COUNT_FILE: starts the count.
  void OnCountTimer();

 private:
  void OnDonePoll();

  std::string path_;
  std::function<CaptureFileSurvey(const char* path)> survey_function_;
  int count_ = -2;
  CaptureFileSurvey survey_;
  std::atomic<bool> done_{false};
  CaptureFileSurvey result_;  // written by the worker before done_
  std::thread worker_;
  wxTimer count_timer_;
  wxTimer done_timer_;
};

// "请稍候，正在进行网络包回放 ...": starts the replay thread for the file, shows "网络包回放进度:%d/%d" every
// 500 ms and ends with OK when the total was fed or the operator stopped the replay and the thread ended.
// The dialog cannot be closed (close box, Escape, Enter) while the thread runs.
class CShowCapFileDlg : public wxDialog {
 public:
  using ThreadFactory = std::function<std::unique_ptr<CWorkThread>(const std::string& path)>;
  // factory: makes the replay thread (a CReplayThread for the file with the given analysis method when
  // empty). The thread is started when the dialog is made.
  CShowCapFileDlg(wxWindow* parent, std::string path, int total, int analysis_method, ThreadFactory factory = {});
  ~CShowCapFileDlg() override;

  // TIMER_REPLAY_PROGRESS, button 1053, TIMER_REPLAY_STOP.
  void OnProgressTick();
  void OnStopReplay();
  void OnStopTick();

  bool may_close() const { return may_close_; }
  wxGauge* progress() const { return progress_; }
  wxButton* stop_button() const { return stop_; }
  wxStaticText* text() const { return text_; }
  bool thread_alive() const;

 private:
  void Finish();

  std::string path_;
  int total_;
  bool may_close_ = false;
  wxGauge* progress_ = nullptr;
  wxButton* stop_ = nullptr;
  wxStaticText* text_ = nullptr;
  wxTimer progress_timer_;
  wxTimer stop_timer_;
};
