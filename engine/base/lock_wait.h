// Locks that the packet road takes for every packet while a reader on another thread holds them in
// slices (the packet list's copy of the ring). The road takes them through lock_counting_wait, which
// counts a thread that finds the lock held until it has it; between two slices the reader lets every
// counted thread in first (a mutex let go and taken again at once would keep it waiting).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// A counted thread first keeps trying for up to kSpinTime, giving the processor away between tries, and
// only then sleeps: a sleeping thread can take milliseconds to be woken once the lock is free.
inline std::unique_lock<std::mutex> lock_counting_wait(std::mutex& mutex, std::atomic<int>& waiting) {
  constexpr std::chrono::microseconds kSpinTime{3000};
  std::unique_lock<std::mutex> guard(mutex, std::try_to_lock);
  if (!guard.owns_lock()) {
    waiting.fetch_add(1, std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    while (!guard.try_lock()) {
      if (std::chrono::steady_clock::now() > until) {
        guard.lock();
        break;
      }
      std::this_thread::yield();
    }
    waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  return guard;
}
