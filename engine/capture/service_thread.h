// The engine's service thread (start and stop commands from the user interface) and the capture thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/base/ptr_list.h"
#include "engine/base/work_thread.h"

constexpr int32_t kCommandStopCapture = 1;
constexpr int32_t kCommandStartCapture = 2;

struct ServiceCommand {
  int32_t code = 0;
  char first[256] = {};    // start: the adapter's device name
  char second[1024] = {};  // start: "1" promiscuous, "0" not
  uint64_t ticket = 0;     // order number of the command, for CServiceThread::WaitForCommand
};

class CServiceThread;

class CCaptureThread : public CWorkThread {
 public:
  CCaptureThread();
  ~CCaptureThread() override;
  char device_name[1024];
  int32_t promiscuous = 0;
  // Told when the capture ends, whatever ended it (set by the service thread before Create).
  CServiceThread* owner = nullptr;
  uint64_t id = 0;

 protected:
  int Run() override;
};

class CServiceThread : public CWorkThread {
 public:
  CServiceThread() = default;
  // Stops a capture it still holds and waits for its own thread.
  ~CServiceThread() override;

  // Queues a command (arguments cut to 255 and 1023 bytes) and wakes the service thread. Returns the
  // command's ticket.
  uint64_t PostCommand(int32_t code, const char* first, const char* second);
  // True when the command with that ticket (and every command queued before it) has been carried out.
  bool IsCommandDone(uint64_t ticket) const;
  // Waits up to the time-out for IsCommandDone. (The GUI polls IsCommandDone between event loops instead
  // of blocking.)
  bool WaitForCommand(uint64_t ticket, std::chrono::milliseconds timeout);
  // Queues a stop and waits until it has been carried out: afterwards no capture thread exists, the live
  // handle is closed and the capture file is closed. False on time-out.
  bool StopCaptureAndWait(std::chrono::milliseconds timeout);
  // Whether a capture thread object exists (running or ended by itself).
  bool HasCaptureThread() const;
  // Ends the service loop (soft) and wakes it.
  void Shutdown();
  // The capture thread's loop ended by itself after the adapter was open (it went away); called by the
  // capture thread. The capture is taken down at once, as a stop would: afterwards no capture thread
  // exists, the live handle and the capture file are closed.
  void CaptureEnded(uint64_t id);

 protected:
  int Run() override;

 private:
  void Execute(const ServiceCommand& command);
  void StopCaptureThread();
  void TakeDownEndedCapture(uint64_t id);

  MutexLock queue_lock_;  // the queue's MutexLock (guards queue_, next_ticket_, done_ticket_, capture_)
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  PtrList queue_;  // ServiceCommand*
  uint64_t next_ticket_ = 0;
  uint64_t done_ticket_ = 0;
  bool shutdown_ = false;
  CCaptureThread* capture_ = nullptr;
  uint64_t last_capture_id_ = 0;
  uint64_t ended_capture_id_ = 0;  // the capture thread that told of its end, 0 when none
};

extern CServiceThread* g_service_thread;

// Creates and starts the service thread and the spool thread. Called once at the end of start-up.
void start_engine_threads();
