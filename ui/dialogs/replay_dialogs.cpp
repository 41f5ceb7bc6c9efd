/*
 * Runs the two dialogs of a replay. The wait dialog starts a worker thread from a one-shot timer
 * and polls an atomic flag every 20 ms. Once the worker has stored its survey, the dialog joins it
 * and ends with OK. The progress dialog resets the shared replayed-packet counter, starts the
 * replay thread in the file-level g_replay_thread and reads the counter every 500 ms. When the
 * total is reached or the operator stops, it polls every 10 ms until the thread has ended, then
 * finishes. Both dialogs use swallow_ending_keys to refuse Escape, Enter and closing until they
 * may end.
 */
#include "ui/dialogs/replay_dialogs.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "engine/capture/replay.h"

namespace {

wxString U(const char* s) { return wxString::FromUTF8(s); }

// The replay thread of the running replay (one at a time).
std::unique_ptr<CWorkThread> g_replay_thread;

// Keys that would end a dialog by the toolkit's default handling.
void swallow_ending_keys(wxDialog* dialog, const std::function<bool()>& may_close) {
  // Neither Esc nor Enter maps to a button id, so the toolkit cannot end the dialog with them.
  dialog->SetEscapeId(wxID_NONE);
  dialog->SetAffirmativeId(wxID_NONE);
  dialog->Bind(wxEVT_CHAR_HOOK, [may_close](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // While closing is refused, the three ending keys are dropped; all other keys, and every key
    // once may_close returns true, go on.
    if (!may_close() && (key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) return;
    event.Skip();
  });
  dialog->Bind(wxEVT_CLOSE_WINDOW, [may_close](wxCloseEvent& event) {
    // A close that cannot be vetoed goes through even while closing is refused.
    if (!may_close() && event.CanVeto()) {
      event.Veto();
      return;
    }
    event.Skip();
  });
}

}  // namespace

// ---- wait dialog ----

CWaitForDealPcapFileDlg::CWaitForDealPcapFileDlg(wxWindow* parent, std::string path, CountFunction count)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED),
      path_(std::move(path)),
      survey_function_(count ? std::function<CaptureFileSurvey(const char*)>([count](const char* file) {
                                 // A count function fills only the packet count; the other survey
                                 // fields keep their defaults.
                                 CaptureFileSurvey survey;
                                 survey.packets = count(file);
                                 return survey;
                               })
                             : std::function<CaptureFileSurvey(const char*)>(survey_capture_file)),
      count_timer_(this, replay_ids::kTimerCountFile),
      done_timer_(this, replay_ids::kTimerCountDone) {
  // 129 x 37 dialog units.
  SetClientSize(ConvertDialogToPixels(wxSize(129, 37)));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddStretchSpacer(1);
  sizer->Add(new wxStaticText(this, wxID_ANY, U("请稍候，正在读取数据文件 ...")), 0, wxALL, ConvertDialogToPixels(wxSize(5, 0)).x);
  sizer->AddStretchSpacer(1);
  SetSizer(sizer);
  Layout();
  CentreOnParent();
  // The dialog can be closed only after OnDonePoll replaces the -2 with the counted value.
  swallow_ending_keys(this, [this] { return count_ != -2; });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnCountTimer(); }, replay_ids::kTimerCountFile);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnDonePoll(); }, replay_ids::kTimerCountDone);
  // The dialog is painted before the count begins.
  count_timer_.StartOnce(100);
}

CWaitForDealPcapFileDlg::~CWaitForDealPcapFileDlg() {
  // The timers stop first so that no tick runs during destruction; the worker writes into this
  // object, so it is joined before the members go.
  count_timer_.Stop();
  done_timer_.Stop();
  if (worker_.joinable()) worker_.join();
}

void CWaitForDealPcapFileDlg::OnCountTimer() {
  count_timer_.Stop();
  // A repeated tick after the worker exists starts nothing.
  if (worker_.joinable()) return;
  worker_ = std::thread([this] {
    result_ = survey_function_(path_.c_str());
    // The release store publishes result_ to the acquire load in OnDonePoll.
    done_.store(true, std::memory_order_release);
  });
  done_timer_.Start(20);
}

void CWaitForDealPcapFileDlg::OnDonePoll() {
  if (!done_.load(std::memory_order_acquire)) return;
  done_timer_.Stop();
  // The worker sets done_ as its last step, so this join waits at most for the thread's return.
  worker_.join();
  // Copied on the UI thread after the join; survey() and packet_count() read only these copies.
  survey_ = result_;
  count_ = survey_.packets;
  // Outside a modal loop only the return code is set.
  if (IsModal()) EndModal(wxID_OK);
  else SetReturnCode(wxID_OK);
}

// ---- progress dialog ----

CShowCapFileDlg::CShowCapFileDlg(wxWindow* parent, std::string path, int total, int analysis_method,
                                 ThreadFactory factory)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED),
      path_(std::move(path)),
      total_(std::max(total, 0)),
      progress_timer_(this, replay_ids::kTimerReplayProgress),
      stop_timer_(this, replay_ids::kTimerReplayStop) {
  const int margin = ConvertDialogToPixels(wxSize(5, 0)).x;
  text_ = new wxStaticText(this, replay_ids::kText, U("请稍候，正在进行网络包回放 ..."));
  // The range is at least 1, so a total of 0 still gives the gauge a valid range.
  progress_ = new wxGauge(this, replay_ids::kProgress, std::max(total_, 1), wxDefaultPosition,
                          ConvertDialogToPixels(wxSize(120, 6)), wxGA_HORIZONTAL | wxGA_SMOOTH);
  stop_ = new wxButton(this, replay_ids::kStopButton, U("停止回放"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, margin);
  sizer->Add(progress_, 0, wxALL | wxEXPAND, margin);
  sizer->Add(stop_, 0, wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, margin);
  SetSizer(sizer);
  // At least 129 dialog units wide, and wider when the sizer needs it.
  SetClientSize(wxSize(std::max(ConvertDialogToPixels(wxSize(129, 44)).x, sizer->GetMinSize().x),
                       sizer->GetMinSize().y));
  Layout();
  CentreOnParent();
  swallow_ending_keys(this, [this] { return may_close_; });
  stop_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStopReplay(); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnProgressTick(); }, replay_ids::kTimerReplayProgress);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnStopTick(); }, replay_ids::kTimerReplayStop);

  // Zeroed before the thread starts, so the counter counts only this replay.
  g_replayed_packets.store(0);
  // A replay thread left over would be joined here; there is none, since every dialog waits for its own.
  g_replay_thread = factory ? factory(path_) : std::make_unique<CReplayThread>(path_.c_str(), analysis_method);
  // When Create fails no thread is kept and thread_alive is false, so the dialog then ends on a
  // total of 0 or on a stop press.
  if (g_replay_thread && !g_replay_thread->Create(true, false)) g_replay_thread.reset();
  progress_timer_.Start(500);
}

CShowCapFileDlg::~CShowCapFileDlg() {
  progress_timer_.Stop();
  stop_timer_.Stop();
  // Never leaves a replay running unobserved: stop it and wait (destroying the object joins it).
  if (g_replay_thread) {
    g_replay_thread->Terminate(0, false);
    g_replay_thread.reset();
  }
}

bool CShowCapFileDlg::thread_alive() const { return g_replay_thread && g_replay_thread->IsRunning(); }

void CShowCapFileDlg::OnProgressTick() {
  const int fed = g_replayed_packets.load();
  // Clamped to the gauge range; with a total of 0 the range is 1 and the text reads 0/0.
  progress_->SetValue(std::min(fed, std::max(total_, 1)));
  text_->SetLabel(wxString::Format(U("网络包回放进度:%d/%d"), fed, total_));
  // With a total of 0, the first tick, after 500 ms, already passes this test.
  if (fed >= total_) {
    // Done: wait for the thread's end as after a stop.
    progress_timer_.Stop();
    stop_timer_.Start(10);
  }
}

void CShowCapFileDlg::OnStopReplay() {
  // Asks the thread to end, then polls every 10 ms; the button is disabled so it cannot be pressed
  // again.
  if (g_replay_thread) g_replay_thread->Terminate(0, false);
  stop_timer_.Start(10);
  stop_->Disable();
}

void CShowCapFileDlg::OnStopTick() {
  // Waits for the next tick while the thread still runs.
  if (thread_alive()) return;
  // The ended thread object is released before finishing.
  g_replay_thread.reset();
  Finish();
}

void CShowCapFileDlg::Finish() {
  stop_timer_.Stop();
  progress_timer_.Stop();
  // From here on, closing and the ending keys pass.
  may_close_ = true;
  if (IsModal()) EndModal(wxID_OK);
  else SetReturnCode(wxID_OK);
}
