// A FIFO put in place of a file that the program reads, to check that readers never open one.
//
// A writer thread waits to feed the FIFO the given bytes, so that a reader that does open it is neither
// left hanging nor told anything but those bytes. Whether a reader opened it is seen through inotify (the
// kernel's own record of opens), not through time.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {

class FedFifo {
 public:
  FedFifo(std::filesystem::path path, std::string bytes);
  ~FedFifo();
  FedFifo(const FedFifo&) = delete;
  FedFifo& operator=(const FedFifo&) = delete;

  bool ok() const { return ok_; }
  // Whether anyone opened the FIFO so far; also lets the writer go. Call once the reader has returned.
  bool opened();

 private:
  void Release();

  std::filesystem::path path_;
  bool ok_ = false;
  int inotify_ = -1;
  bool opened_ = false;
  std::thread writer_;
};

}  // namespace testsupport
