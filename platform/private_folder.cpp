/*
 * Opens a folder path component by component from "/" with openat, creating missing components
 * with mode 0700 and checking the owner and mode of each one before going on. open_private_folder
 * first resolves links on the way to the root and splits the path. It then hands each directory
 * descriptor to open_checked, which closes it and returns the next one, so the final descriptor
 * names exactly the folder that was checked.
 */
#include "platform/private_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/safe_write.h"

namespace platform {

namespace {

void close_quietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// The reason, told with the folder it concerns, in *why; errno set. Always -1.
int refuse(std::string* why, const std::filesystem::path& folder, const std::string& reason, int error) {
  // why may be null; the message names the folder by the path built so far.
  if (why) *why = "文件夹[" + folder.string() + "]" + reason;
  errno = error;
  return -1;
}

// kAbove applies to folders above the root, and kOwn to the root and the folders below it.
// kPrivate applies to a root whose group and other bits must all be clear.
enum class Rule { kAbove, kOwn, kPrivate };

// Opens (making it, 0700, when missing) the folder `name` in the folder `at`, and checks it by the rule.
// Closes `at`. -1 with *why and errno.
int open_checked(int at, const std::string& name, const std::filesystem::path& shown, Rule rule, std::string* why) {
  int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST means the folder appeared between the two calls; the second openat then checks
    // whatever is there.
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      close_quietly(at);
      return refuse(why, shown, std::string("不能创建: ") + std::strerror(err), err);
    }
    fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  const int open_error = errno;
  struct stat st {};
  // With O_PATH and O_NOFOLLOW a link itself may open: it is no folder either.
  const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
  if (!opened || !S_ISDIR(st.st_mode)) {
    struct stat entry {};
    // Checked without following, so a link is reported as a link rather than as an open error or
    // as not a folder.
    const bool is_link = ::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
    close_quietly(at);
    if (fd >= 0) close_quietly(fd);
    if (is_link) return refuse(why, shown, "是符号链接, 不跟随它", ELOOP);
    if (opened || open_error == ENOTDIR) return refuse(why, shown, "不是文件夹", ENOTDIR);
    return refuse(why, shown, std::string("不能打开: ") + std::strerror(open_error), open_error);
  }
  close_quietly(at);
  const uid_t me = ::geteuid();
  if (rule == Rule::kAbove) {
    // A folder above may belong to root. A group- or world-writable one passes only with the
    // sticky bit, so a root-owned 1777 folder passes but a 0777 one is refused.
    if (st.st_uid != me && st.st_uid != 0) {
      close_quietly(fd);
      return refuse(why, shown, "属于其他用户", EACCES);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      close_quietly(fd);
      return refuse(why, shown, "其他用户可以写入", EACCES);
    }
    return fd;
  }
  if (st.st_uid != me) {
    close_quietly(fd);
    return refuse(why, shown, "属于其他用户", EACCES);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close_quietly(fd);
    return refuse(why, shown, "其他用户可以写入", EACCES);
  }
  // For example, a root of mode 0750 passes kOwn but fails kPrivate; only modes with no group or
  // other bits pass kPrivate.
  if (rule == Rule::kPrivate && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close_quietly(fd);
    return refuse(why, shown, "不是私有的(0700)", EACCES);
  }
  return fd;
}

std::vector<std::string> parts_of(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string text = part.string();
    if (!text.empty() && text != ".") parts.push_back(text);
  }
  return parts;
}

}  // namespace

int open_private_folder(const std::filesystem::path& root, const std::vector<std::string>& parts,
                        bool private_root, std::string* why) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(root, ec);
  if (ec) return refuse(why, root, std::string("不能打开: ") + ec.message(), ec.value());
  // The links on the way to the root: the operator's and root's are followed, another user's not.
  std::filesystem::path resolved;
  std::string link_refused;
  if (!resolve_link_for_writing(absolute, &resolved, &link_refused)) {
    if (why) *why = link_refused;
    errno = EACCES;
    return -1;
  }
  const std::vector<std::string> above = parts_of(resolved);
  // A path that resolves to / itself has no components and is refused.
  if (above.empty()) return refuse(why, resolved, "不能用于存放文件", EINVAL);
  for (const std::string& part : parts) {
    // Names that are empty, "." or "..", or that contain a slash, would step outside the checked
    // chain, so they are refused before anything is opened.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
      return refuse(why, resolved / part, "名称不正确", EINVAL);
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse(why, "/", std::string("不能打开: ") + std::strerror(errno), errno);
  std::filesystem::path shown = "/";
  for (std::size_t i = 0; i < above.size(); ++i) {
    shown /= above[i];
    const bool is_root = i + 1 == above.size();
    // For example, with root /home/u/cap and parts {"crash"}, home and u are checked by kAbove,
    // cap by kPrivate or kOwn, and crash by kOwn.
    const Rule rule = !is_root ? Rule::kAbove : private_root ? Rule::kPrivate : Rule::kOwn;
    fd = open_checked(fd, above[i], shown, rule, why);
    if (fd < 0) return -1;
  }
  for (const std::string& part : parts) {
    shown /= part;
    fd = open_checked(fd, part, shown, Rule::kOwn, why);
    if (fd < 0) return -1;
  }
  return fd;
}

}  // namespace platform
