/*
 * Creates a FIFO at the path, watches it with inotify, and starts a thread that blocks opening it
 * for writing until some reader appears, then writes the bytes. opened() drains the watch's
 * events, and then Release() opens a reader of its own so that the writer can finish and be
 * joined.
 */
#include "tests/support/fed_fifo.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

FedFifo::FedFifo(std::filesystem::path path, std::string bytes) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0666) != 0) return;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0 || ::inotify_add_watch(inotify_, path_.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0) return;
  ok_ = true;
  writer_ = std::thread([path = path_, bytes = std::move(bytes)] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (fd < 0) return;
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
}

FedFifo::~FedFifo() {
  Release();
  if (inotify_ >= 0) ::close(inotify_);
}

bool FedFifo::opened() {
  if (inotify_ >= 0) {
    alignas(inotify_event) char events[4096];
    while (::read(inotify_, events, sizeof events) > 0) opened_ = true;
  }
  // Events are drained before this, so the helper's own open, and the writer's open that it
  // unblocks, are never counted.
  Release();
  return opened_;
}

void FedFifo::Release() {
  if (!writer_.joinable()) return;
  // A reader of our own lets a writer that nobody met finish.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer_.join();
  if (fd >= 0) ::close(fd);
}

}  // namespace testsupport
