// Worker-thread base class and the mutex wrapper of the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CWorkThread {
 public:
  CWorkThread() = default;
  // Waits for the thread to end (a thread object is always joined before it is destroyed), unless the
  // thread itself is deleting the object (auto delete).
  virtual ~CWorkThread();
  CWorkThread(const CWorkThread&) = delete;
  CWorkThread& operator=(const CWorkThread&) = delete;

  // Starts the thread (start_now false: it waits until Resume). With auto_delete the thread deletes the
  // object after Run returned. False when already running ("Thread is running ,can not be created again").
  bool Create(bool start_now, bool auto_delete);
  // Lets a thread created with start_now false begin.
  void Resume();
  // Soft: clears the run flag so Run ends at its next test. Forced termination is not supported on this
  // platform: it fails with an error text. False without a thread ("Thread not create, or ended").
  bool Terminate(uint32_t exit_code, bool force);
  // Waits until Run has returned (not for auto-delete threads).
  void Join();

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  bool ShouldRun() const { return run_flag_.load(std::memory_order_acquire); }
  const char* LastError() const { return error_; }
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int exit_code() const { return exit_code_; }

 protected:
  virtual int Run() = 0;

 private:
  static void ThreadProc(CWorkThread* self);

  std::atomic<bool> run_flag_{true};
  std::atomic<bool> running_{false};
  bool auto_delete_ = false;
  bool started_ = false;
  int exit_code_ = 0;
  char error_[8192] = {};
  std::thread thread_;
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
};

// Unnamed mutex with Lock (no time limit) and Unlock.
class MutexLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};
