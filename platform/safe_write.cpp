#include "platform/safe_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>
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

// The parts of a path, in order ("" and "." left out: they name the folder they stand in).
void push_parts_front(std::deque<std::string>& parts, const std::string& path) {
  std::vector<std::string> found;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin && path.compare(begin, end - begin, ".") != 0) found.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

// The path a write to `target` reaches, walked part by part as the kernel walks it: every symbolic link on
// the way (a folder's as well as the file's) is replaced by what it points to, and ".." goes to the parent
// of the folder reached so far (after a link: of the link's target). Another user's link is not followed,
// wherever it stands: empty, and *refused names the link as the path reached it. A path that stops at a
// part that does not exist keeps its remaining parts as they are (the write then fails or makes the file);
// more than kMaxLinkHops links (a loop) leave the path as given, for the write to fail with the system's
// reason. A relative path stays relative to the working folder.
std::filesystem::path resolve_write_target(const std::filesystem::path& target, std::string* refused) {
  const std::string text = target.string();
  std::deque<std::string> parts;
  push_parts_front(parts, text);
  const bool absolute = !text.empty() && text[0] == '/';
  // The folder reached so far: its parts below the start ("/" or the working folder), and how many ".."
  // lead out of a relative start first.
  std::vector<std::string> reached;
  int ups = 0;
  bool from_root = absolute;
  auto joined = [&](const std::string* last) {
    std::string out = from_root ? "/" : "";
    for (int i = 0; i < ups; ++i) out += "../";
    for (const std::string& part : reached) out += part + "/";
    if (last) out += *last;
    if (out.empty()) out = ".";
    else if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  };
  int hops = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == "..") {
      if (!reached.empty()) reached.pop_back();
      else if (!from_root) ++ups;
      continue;
    }
    const std::string path = joined(&part);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Nothing further to follow: the rest stands as written.
      std::filesystem::path rest = path;
      for (const std::string& left : parts) rest /= left;
      return rest;
    }
    if (!S_ISLNK(st.st_mode)) {
      reached.push_back(std::move(part));
      continue;
    }
    if (!may_follow_link(st)) {
      if (refused) *refused = path;
      return {};
    }
    if (++hops > kMaxLinkHops) return target;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return target;
    link.resize(static_cast<size_t>(n));
    if (link[0] == '/') {
      reached.clear();
      ups = 0;
      from_root = true;
    }
    push_parts_front(parts, link);
  }
  return joined(nullptr);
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

// A folder opened by walking its path part by part without following any symbolic link (O_PATH: only
// searching it is needed). `path` reaches the folder held, not its name: /proc/self/fd/<fd>, or the
// folder's path where /proc is not there.
struct HeldFolder {
  int fd = -1;
  std::filesystem::path path;

  explicit HeldFolder(const std::filesystem::path& dir) {
    const std::string text = dir.string();
    int at = ::open(!text.empty() && text[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t begin = 0;
    while (at >= 0 && begin < text.size()) {
      std::size_t end = text.find('/', begin);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(begin, end - begin);
      begin = end + 1;
      if (part.empty() || part == ".") continue;
      const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      // With O_PATH a link itself may open: it is no folder.
      const bool folder = next >= 0 && ::fstat(next, &st) == 0 && S_ISDIR(st.st_mode);
      const int err = next < 0 ? errno : ELOOP;
      close_quietly(at);
      at = -1;
      if (!folder) {
        if (next >= 0) ::close(next);
        errno = err;
        return;
      }
      at = next;
    }
    if (at < 0) return;
    fd = at;
    path = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) path = dir;
  }
  ~HeldFolder() {
    if (fd >= 0) close_quietly(fd);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
};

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
  // The folder is held from here on, reached again without following any link: a link put in place of one
  // of its folders after the walk above fails this open, and every later step goes through the folder
  // held, never through its path.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const HeldFolder held(dir);
  if (held.fd < 0) {
    const int err = errno;
    if (error) *error = std::strerror(err);
    errno = err;
    return false;
  }
  const std::filesystem::path file = held.path / target.filename();
  // Only a regular file is replaced: renaming over a device, a FIFO or a folder would put the file in its
  // place (or fail after the data was written beside it).
  if (struct stat existing {}; ::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (error) *error = "[" + target.string() + "]不是普通文件，不能写入";
    errno = EINVAL;
    return false;
  }
  std::string tmpl = (held.path / ("." + target.filename().string() + ".XXXXXX")).string();
  auto fail = [&](int err, int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    if (error) *error = std::strerror(err);
    errno = err;
    return false;
  };

  remove_stale_temporaries(file);

  struct stat old {};
  const bool replacing = ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Where the folder refuses the replace (a folder the operator may not write, or a sticky folder and a
  // file of another user) but the file itself may be written, the file is written in place: the save is
  // then not atomic, but it is checked and synced.
  auto write_in_place_instead = [&](int refused) {
    const int err = write_regular_file_in_place(file, bytes);
    if (err == 0) return true;
    std::string why = std::strerror(err);
    if (refused == EPERM && sticky_folder_keeps(held.path, old))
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
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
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
  const int dir_fd = ::open(held.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
