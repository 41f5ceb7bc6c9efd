#include "platform/safe_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for a path walk

bool is_temp_suffix(const char* suffix) {
  if (std::strlen(suffix) != 6) return false;
  for (const char* c = suffix; *c; ++c) {
    const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Closes the file descriptor without touching errno.
void close_quietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// The umask without changing it (umask(2) itself would change it for every thread for a moment).
mode_t process_umask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  char line[256];
  mode_t mask = 022;
  while (std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

uid_t filesystem_uid() {
  // setfsuid with an id it refuses changes nothing and returns the current one.
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// A link is followed for writing only when it belongs to this process's file-system user or to root,
// wherever it lies: another user's link would aim the operator's save at a file of that user's choosing
// (the kernel's own rule for shared folders does not cover a folder whose owner made the link).
bool may_follow_link(const struct stat& link_stat) {
  return link_stat.st_uid == filesystem_uid() || link_stat.st_uid == 0;
}

std::filesystem::path resolve_write_target(const std::filesystem::path& target, std::string* refused) {
  std::filesystem::path path = target;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!may_follow_link(st)) {
      if (refused) *refused = path.string();
      return {};
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return path;
    link.resize(static_cast<size_t>(n));
    std::filesystem::path next(link);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;  // a loop: the rename then fails with the system's reason
}

// Writes the bytes over an existing regular file, in place: for a file this process may write in a folder
// where it may not replace it. Opened without O_CREAT, so the kernel's rules for files in shared folders
// (fs.protected_regular) apply as to any other writer, and without following a link (the path is already
// the end of the chain, as far as links may be followed). Every write is checked, the file is cut to the
// new length and synced. Returns 0, or the error number.
int write_regular_file_in_place(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  auto fail = [fd](int err) {
    ::close(fd);
    return err;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (::fcntl(fd, F_SETFL, 0) != 0) return fail(errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return errno;
  return 0;
}

// Why a file in this folder cannot be replaced: the folder is sticky (as /tmp, or a team's shared folder)
// and neither the file nor the folder belongs to this process's file-system user.
bool sticky_folder_keeps(const std::filesystem::path& dir, const struct stat& file) {
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  const uid_t me = filesystem_uid();
  return file.st_uid != me && folder.st_uid != me;
}

}  // namespace

std::filesystem::path resolve_write_target(const std::filesystem::path& target) {
  return resolve_write_target(target, nullptr);
}

bool resolve_link_for_writing(const std::filesystem::path& requested, std::filesystem::path* target,
                              std::string* error) {
  std::string refused_link;
  *target = resolve_write_target(requested, &refused_link);
  if (!target->empty()) return true;
  if (error) *error = "符号链接[" + refused_link + "]属于其他用户，不跟随它写入";
  errno = EACCES;
  return false;
}

int remove_stale_temporaries(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = "." + target.filename().string() + ".";
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    if (!is_temp_suffix(entry->d_name + prefix.size())) continue;
    const int fd = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A save that is still running holds the lock on its temporary file; one that was killed does not.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) ++removed;
    }
    ::close(fd);
  }
  ::closedir(folder);
  return removed;
}

bool write_file_atomically(const std::filesystem::path& requested, std::string_view bytes, std::string* error) {
  // A link is written through: its target is replaced, the link stays. Another user's link is not
  // followed: nothing is written.
  std::filesystem::path target;
  if (!resolve_link_for_writing(requested, &target, error)) return false;
  // Only a regular file is replaced: renaming over a device, a FIFO or a folder would put the file in its
  // place (or fail after the data was written beside it).
  if (struct stat existing {}; ::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (error) *error = "[" + target.string() + "]不是普通文件，不能写入";
    errno = EINVAL;
    return false;
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  auto fail = [&](int err, int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    if (error) *error = std::strerror(err);
    errno = err;
    return false;
  };

  remove_stale_temporaries(target);

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Where the folder refuses the replace (a folder the operator may not write, or a sticky folder and a
  // file of another user) but the file itself may be written, the file is written in place: the save is
  // then not atomic, but it is checked and synced.
  auto write_in_place_instead = [&](int refused) {
    const int err = write_regular_file_in_place(target, bytes);
    if (err == 0) return true;
    std::string why = std::strerror(err);
    if (refused == EPERM && sticky_folder_keeps(dir, old))
      why = "文件夹[" + dir.string() + "]是设置了粘滞位的共享文件夹，文件属于其他用户，不能替换，也不能直接写入(" +
            why + ")";
    if (error) *error = why;
    errno = err;
    return false;
  };

  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (replacing && err == EACCES) return write_in_place_instead(err);
    if (error) *error = std::strerror(err);
    errno = err;
    return false;
  }
  // Held until the rename: tells a later save that this temporary file is not stale.
  ::flock(fd, LOCK_EX | LOCK_NB);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, fd);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (replacing) {
    // The new file takes the old one's mode, group and owner as far as this process may give them: a file
    // the operator may write but does not own (a group's project) becomes the operator's, with its group
    // when the operator belongs to it. Set-id bits go where the owner or the group could not be kept.
    mode_t mode = old.st_mode & 07777;
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM) return fail(errno, fd);
      if (old.st_uid != ::geteuid()) mode &= ~static_cast<mode_t>(S_ISUID);
      if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        if (errno != EPERM) return fail(errno, fd);
        mode &= ~static_cast<mode_t>(S_ISGID);
      }
    }
    if (::fchmod(fd, mode) != 0) return fail(errno, fd);
  } else {
    // A new file gets what creating it directly would give: 0666 less the process's umask.
    const mode_t mask = process_umask();
    if (::fchmod(fd, 0666 & ~mask) != 0) return fail(errno, fd);
  }
  if (::fsync(fd) != 0) return fail(errno, fd);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (replacing && (err == EPERM || err == EACCES)) {
      ::close(fd);
      ::unlink(tmpl.c_str());
      return write_in_place_instead(err);
    }
    return fail(err, fd);
  }
  if (::close(fd) != 0) {
    // The data was synced before the rename; a close error here reports nothing new.
  }
  // The rename itself survives a crash only once the folder is synced.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const bool synced = ::fsync(dir_fd) == 0;
    const int err = errno;
    close_quietly(dir_fd);
    if (!synced && err != EINVAL) {
      if (error) *error = std::strerror(err);
      errno = err;
      return false;
    }
  }
  return true;
}

}  // namespace platform
