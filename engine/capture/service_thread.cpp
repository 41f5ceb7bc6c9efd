/*
 * Runs numbered commands from a locked queue one at a time on its own thread and records the
 * highest finished ticket, so callers can poll or wait for a command. A start command creates at
 * most one capture thread and arms the stop request first. A stop command, or a capture that ended
 * by itself, takes the capture down through StopCaptureThread, which joins the thread before it
 * withdraws the live capture and deletes the object. queue_lock_ guards the queue, the tickets,
 * capture_, the shutdown flag and the ended capture's id.
 */
#include "engine/capture/service_thread.h"

#include <cstdlib>
#include <cstring>

#include "engine/capture/dissection.h"
#include "engine/capture/capture_file.h"
#include "engine/capture/live_capture.h"
#include "engine/base/messages.h"


CServiceThread* g_service_thread = nullptr;

namespace {

// Copies at most size - 1 bytes and always ends the copy with a terminator; null reads as empty.
// For example, size 8 and "eth0-long" give "eth0-lo". size must be at least 1.
void copy_cut(char* out, size_t size, const char* text) {
  if (text == nullptr) text = "";
  size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Bounds each wait, so ShouldRun is tested at least every half second even when nothing wakes the
// loop.
constexpr auto kServiceCycle = std::chrono::milliseconds(500);

}  // namespace

CCaptureThread::CCaptureThread() { device_name[0] = '\0'; }

CCaptureThread::~CCaptureThread() { Join(); }

int CCaptureThread::Run() {
  // A capture that could not open its adapter stays until the next stop (the user interface tells that
  // case apart); one whose adapter went away is taken down at once.
  if (run_capture(device_name, promiscuous) == 0 && !capture_stop_requested() && owner) owner->CaptureEnded(id);
  return 0;
}

// Shutdown comes before Join so the loop leaves its wait. The capture is stopped only after that,
// so no Execute runs alongside it. Commands still queued are deleted unrun, and their tickets
// never count as done.
CServiceThread::~CServiceThread() {
  Shutdown();
  Join();
  StopCaptureThread();
  close_capture();
  queue_lock_.Lock();
  for (ServiceCommand* command : queue_.items<ServiceCommand>()) delete command;
  queue_.RemoveAll();
  queue_lock_.Unlock();
}

uint64_t CServiceThread::PostCommand(int32_t code, const char* first, const char* second) {
  auto* command = new ServiceCommand;
  command->code = code;
  copy_cut(command->first, sizeof command->first, first);
  copy_cut(command->second, sizeof command->second, second);
  queue_lock_.Lock();
  // Tickets are given under the lock, so they rise in queue order and done_ticket_ can stand for
  // every ticket up to it.
  command->ticket = ++next_ticket_;
  queue_.AddTail(command);
  uint64_t ticket = command->ticket;
  queue_lock_.Unlock();
  wake_.notify_all();
  return ticket;
}

bool CServiceThread::IsCommandDone(uint64_t ticket) const {
  auto* self = const_cast<CServiceThread*>(this);
  self->queue_lock_.Lock();
  bool done = done_ticket_ >= ticket;
  self->queue_lock_.Unlock();
  return done;
}

// Returns false on time-out. It relies on done_ticket_ only growing.
bool CServiceThread::WaitForCommand(uint64_t ticket, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(queue_lock_.native());
  return done_.wait_for(lock, timeout, [&] { return done_ticket_ >= ticket; });
}

bool CServiceThread::StopCaptureAndWait(std::chrono::milliseconds timeout) {
  return WaitForCommand(PostCommand(kCommandStopCapture, "", ""), timeout);
}

bool CServiceThread::HasCaptureThread() const {
  auto* self = const_cast<CServiceThread*>(this);
  self->queue_lock_.Lock();
  bool has = capture_ != nullptr;
  self->queue_lock_.Unlock();
  return has;
}

void CServiceThread::Shutdown() {
  Terminate(0, false);
  queue_lock_.Lock();
  shutdown_ = true;
  queue_lock_.Unlock();
  wake_.notify_all();
}

// Called from the capture thread. Only one id is kept, so a later end overwrites an unhandled
// earlier one.
void CServiceThread::CaptureEnded(uint64_t id) {
  queue_lock_.Lock();
  ended_capture_id_ = id;
  queue_lock_.Unlock();
  wake_.notify_all();
}

void CServiceThread::TakeDownEndedCapture(uint64_t id) {
  queue_lock_.Lock();
  const bool current = capture_ != nullptr && capture_->id == id;
  queue_lock_.Unlock();
  // A capture that a stop ended is gone already, and a newer one is not touched.
  if (!current) return;
  StopCaptureThread();
  close_capture();
  // Posted: the service thread goes on taking commands (a start, a stop) while the operator reads it.
  static PostedMessageKind ended_message;
  const std::string reason = take_capture_end_reason();
  if (!reason.empty()) post_message(ended_message, "%s", reason.c_str());
}

// The lock is dropped before Join, because the capture thread's Run may call CaptureEnded, which
// takes the same lock.
void CServiceThread::StopCaptureThread() {
  queue_lock_.Lock();
  CCaptureThread* capture = capture_;
  queue_lock_.Unlock();
  if (capture == nullptr) return;
  // Breaks the loop, or makes a capture that is still opening its adapter end before it starts.
  request_capture_stop();
  capture->Terminate(0, false);
  capture->Join();
  // Runs only after Join, as close_live_capture requires the capture thread to have ended.
  close_live_capture();
  queue_lock_.Lock();
  capture_ = nullptr;
  queue_lock_.Unlock();
  delete capture;
}

void CServiceThread::Execute(const ServiceCommand& command) {
  switch (command.code) {
    case kCommandStopCapture:
      StopCaptureThread();
      close_capture();
      break;
    case kCommandStartCapture: {
      queue_lock_.Lock();
      bool running = capture_ != nullptr;
      queue_lock_.Unlock();
      if (running) {
        show_message("抓包服务正在运行中!");
        break;
      }
      auto* capture = new CCaptureThread;
      capture->owner = this;
      capture->id = ++last_capture_id_;
      copy_cut(capture->device_name, sizeof capture->device_name, command.first);
      capture->promiscuous = static_cast<int32_t>(std::strtol(command.second, nullptr, 10));
      // Must come before Create, so that a stop queued at any later moment ends this capture.
      arm_capture();
      queue_lock_.Lock();
      capture_ = capture;
      queue_lock_.Unlock();
      if (!capture->Create(true, false)) {
        // The object stays without a thread until the next stop, as a capture that ended by itself.
      }
      break;
    }
    default:
      break;
  }
}

int CServiceThread::Run() {
  while (ShouldRun()) {
    PtrList taken;
    uint64_t ended = 0;
    {
      std::unique_lock<std::mutex> lock(queue_lock_.native());
      wake_.wait_for(lock, kServiceCycle, [&] { return !queue_.empty() || shutdown_ || ended_capture_id_ != 0; });
      if (shutdown_) break;
      queue_.TakeAll(taken);
      ended = ended_capture_id_;
      ended_capture_id_ = 0;
    }
    // An ended capture is taken down before the batch runs, so a start in the same batch finds
    // capture_ cleared.
    if (ended != 0) TakeDownEndedCapture(ended);
    for (ServiceCommand* command : taken.items<ServiceCommand>()) {
      Execute(*command);
      queue_lock_.Lock();
      // The ticket is raised only, never lowered.
      if (command->ticket > done_ticket_) done_ticket_ = command->ticket;
      queue_lock_.Unlock();
      done_.notify_all();
      delete command;
    }
    taken.RemoveAll();
  }
  return 0;
}

// Creates the service thread on the first call only; start_spool_thread is called on every call.
void start_engine_threads() {
  if (g_service_thread == nullptr) {
    g_service_thread = new CServiceThread;
    g_service_thread->Create(true, false);
  }
  start_spool_thread();
}
