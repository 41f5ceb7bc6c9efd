#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int refusal_of(mode_t mode) { return S_ISDIR(mode) ? EISDIR : kNotRegularFile; }

void close_quietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path) {
  // Something that is plainly no regular file is not opened at all (opening a device may act on it).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = refusal_of(st.st_mode);
    return -1;
  }
  // It may have been replaced since: O_NONBLOCK keeps the open of a FIFO from waiting, and the descriptor
  // itself is checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    close_quietly(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = refusal_of(st.st_mode);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_quietly(fd);
    return -1;
  }
  return fd;
}

std::FILE* fopen_regular_file(const std::filesystem::path& path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) close_quietly(fd);
  return file;
}

bool read_regular_file(const std::filesystem::path& path, std::string* bytes, std::size_t max_bytes, int* error) {
  bytes->clear();
  const int fd = open_regular_file(path);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && bytes->size() + static_cast<std::size_t>(n) > max_bytes)) {
      if (error) *error = n < 0 ? errno : EFBIG;
      ::close(fd);
      bytes->clear();
      return false;
    }
    if (n == 0) break;
    bytes->append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace platform
