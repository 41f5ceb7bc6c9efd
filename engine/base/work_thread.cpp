#include "engine/base/work_thread.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>

CWorkThread::~CWorkThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      Resume();
      thread_.join();
    }
  }
}

bool CWorkThread::Create(bool start_now, bool auto_delete) {
  if (running_.load()) {
    SetError("Thread is running ,can not be created again");
    return false;
  }
  if (thread_.joinable()) thread_.join();  // an earlier run of this object has ended
  // The new thread waits for start_mutex_ before it touches the object, and a self-deleting thread may
  // delete it as soon as Run returns: everything Create does to the object happens under that lock.
  std::unique_lock<std::mutex> lock(start_mutex_);
  auto_delete_ = auto_delete;
  running_.store(true, std::memory_order_release);
  started_ = start_now;
  std::thread thread;
  try {
    thread = std::thread(&CWorkThread::ThreadProc, this);
  } catch (const std::system_error& e) {
    SetError("CreateThread(): Create thread failed, {%d}", e.code().value());
    running_.store(false);
    run_flag_.store(false);
    return false;
  }
  if (auto_delete) {
    thread.detach();
  } else {
    thread_ = std::move(thread);
  }
  return true;  // the lock is released last; after that the object may be gone (auto delete)
}

void CWorkThread::Resume() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  started_ = true;
  start_cv_.notify_all();
}

void CWorkThread::ThreadProc(CWorkThread* self) {
  {
    std::unique_lock<std::mutex> lock(self->start_mutex_);
    self->start_cv_.wait(lock, [self] { return self->started_; });
  }
  self->running_.store(true, std::memory_order_release);
  int code = self->Run();
  self->exit_code_ = code;
  if (self->auto_delete_) {
    self->running_.store(false, std::memory_order_release);
    delete self;
    return;
  }
  self->running_.store(false, std::memory_order_release);
}

bool CWorkThread::Terminate(uint32_t, bool force) {
  if (!thread_.joinable() && !running_.load()) {
    SetError("Thread not create, or ended");
    return false;
  }
  if (force) {
    SetError("Terminate thread failed {%d}", 95 /* EOPNOTSUPP */);
    return false;
  }
  run_flag_.store(false, std::memory_order_release);
  return true;
}

void CWorkThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    Resume();
    thread_.join();
  }
}

void CWorkThread::SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
}
