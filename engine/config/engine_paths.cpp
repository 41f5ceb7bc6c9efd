/*
 * Works out where the program reads configuration and keeps data: the install folder from
 * /proc/self/exe, the operator's home from HOME or the user database, and a data root with a
 * per-user temporary fallback. Settings reads prefer the operator's copy in g_user_settings_dir
 * over install/conf, and writes go to the shipped file only while this process may replace it.
 * Lookups made before the two init calls see "." and no settings folder.
 */
#include "engine/config/engine_paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini_file.h"
#include "platform/private_folder.h"

std::filesystem::path g_install_dir = ".";
std::filesystem::path g_user_settings_dir;

void init_install_dir_from_executable() {
  std::error_code ec;
  // On failure g_install_dir keeps its initial ".", so conf_path then resolves against the current
  // folder.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) g_install_dir = exe.parent_path();
}

std::filesystem::path conf_path(const char* name) { return g_install_dir / "conf" / name; }

std::filesystem::path parent_conf_path(const char* name) {
  return g_install_dir.parent_path() / "conf" / name;
}

std::filesystem::path g_private_tmp_dir;

std::filesystem::path operator_home() {
  auto is_folder = [](const char* path) {
    struct stat st {};
    // Only an absolute path naming an existing folder counts; a relative HOME or one naming a file
    // falls through to the user database.
    return path && *path == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  };
  const char* env_home = std::getenv("HOME");
  if (is_folder(env_home)) return env_home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles (16384, 32768, ...); once it reaches 1
  // MiB the loop stops with found still null, giving an empty home.
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found && is_folder(found->pw_dir)) return found->pw_dir;
  return {};
}

std::filesystem::path data_root() {
  if (::access(g_install_dir.c_str(), W_OK) == 0) return g_install_dir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "quarvex";
  const std::filesystem::path home = operator_home();
  if (home.empty()) return {};
  return home / ".local" / "share" / "quarvex";
}

std::filesystem::path private_fallback_root() {
  std::filesystem::path tmp = g_private_tmp_dir;
  if (tmp.empty()) {
    const char* env_tmp = std::getenv("TMPDIR");
    tmp = env_tmp && *env_tmp == '/' ? env_tmp : "/tmp";
  }
  // E.g. effective uid 1000 with no TMPDIR and an empty g_private_tmp_dir gives /tmp/quarvex-1000.
  return tmp / ("quarvex-" + std::to_string(::geteuid()));
}

PrivateDataFolder::~PrivateDataFolder() {
  if (fd >= 0) ::close(fd);
}

PrivateDataFolder::PrivateDataFolder(PrivateDataFolder&& other) noexcept
    : fd(other.fd), path(std::move(other.path)), usual(std::move(other.usual)),
      usual_refused(std::move(other.usual_refused)), refused(std::move(other.refused)) {
  // Leaving the source at -1 means only the new object's destructor closes the descriptor.
  other.fd = -1;
}

PrivateDataFolder open_private_data_folder(const std::vector<std::string>& parts) {
  PrivateDataFolder folder;
  const std::filesystem::path root = data_root();
  if (!root.empty()) {
    folder.usual = root;
    for (const std::string& part : parts) folder.usual /= part;
    folder.fd = platform::open_private_folder(root, parts, false, &folder.usual_refused);
    if (folder.fd >= 0) {
      folder.path = folder.usual;
      // Any reason written during the attempt is cleared, so usual_refused is empty when the usual
      // folder is used.
      folder.usual_refused.clear();
      return folder;
    }
  } else {
    folder.usual_refused = "没有用户的主文件夹";
  }
  const std::filesystem::path fallback = private_fallback_root();
  folder.fd = platform::open_private_folder(fallback, parts, true, &folder.refused);
  if (folder.fd >= 0) {
    folder.path = fallback;
    // path is set only on success, so when both attempts fail fd stays -1 and path stays empty.
    for (const std::string& part : parts) folder.path /= part;
  }
  return folder;
}

// ---- settings ----

namespace {

// May this process (its effective ids) do `mode` on the path?
bool may(const std::filesystem::path& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// A file can be replaced through a temporary file beside it: its folder takes new entries, and the file
// itself (when there) may be written.
bool may_replace(const std::filesystem::path& file) {
  if (!may(file.parent_path(), W_OK | X_OK)) return false;
  struct stat st;
  // lstat looks at the entry itself, not at a link's target; a missing entry is replaceable, and
  // any other lstat error refuses.
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT;
  return may(file, W_OK);
}

bool file_exists(const std::filesystem::path& file) {
  struct stat st;
  return !file.empty() && ::stat(file.c_str(), &st) == 0;
}

// The operator's settings folder, made private to the operator when it is new.
bool make_user_settings_dir() {
  if (g_user_settings_dir.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(g_user_settings_dir, ec)) return true;
  // Parents get default permissions and only the last folder is made 0700; EEXIST accepts one made
  // after the check.
  std::filesystem::create_directories(g_user_settings_dir.parent_path(), ec);
  return ::mkdir(g_user_settings_dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::filesystem::path user_settings_dir_from_environment() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "KESTRAVOL";
  const std::filesystem::path home = operator_home();
  if (home.empty()) return {};  // nowhere of the operator's own: only the shipped files
  return home / ".config" / "KESTRAVOL";
}

void init_user_settings_dir_from_environment() { g_user_settings_dir = user_settings_dir_from_environment(); }

std::filesystem::path user_settings_path(const char* name) {
  return g_user_settings_dir.empty() ? std::filesystem::path() : g_user_settings_dir / name;
}

std::filesystem::path settings_read_path(const char* name) {
  const std::filesystem::path own = user_settings_path(name);
  // stat follows links, so a dangling link in the operator's folder counts as absent and the
  // shipped file is read.
  return file_exists(own) ? own : conf_path(name);
}

std::filesystem::path settings_write_path(const char* name) {
  const std::filesystem::path own = user_settings_path(name);
  if (file_exists(own)) return own;
  const std::filesystem::path shipped = conf_path(name);
  // With no settings folder the shipped file is returned even when it cannot be written.
  if (own.empty() || may_replace(shipped)) return shipped;
  make_user_settings_dir();
  return own;
}

std::string settings_read_string(const char* name, const char* section, const char* key, const char* default_value,
                                 std::size_t size) {
  const std::filesystem::path own = user_settings_path(name);
  if (!own.empty()) {
    // An optional separates a missing key from an empty one, so an operator's empty value still
    // overrides the shipped value.
    if (std::optional<std::string> value = platform::ini_lookup_string(own, section, key, size)) return *value;
  }
  return platform::ini_read_string(conf_path(name), section, key, default_value, size);
}

bool settings_write_string(const char* name, const char* section, const char* key, const char* value,
                           std::filesystem::path* written) {
  const std::filesystem::path own = user_settings_path(name);
  const std::filesystem::path shipped = conf_path(name);
  // Size 1 is enough: only whether the key exists matters.
  const bool own_holds_key = !own.empty() && platform::ini_lookup_string(own, section, key, 1).has_value();
  // E.g. a new key with a replaceable shipped file is written there; if that write fails, the
  // operator's copy is tried below, unless there is none.
  if (!own_holds_key && (own.empty() || may_replace(shipped))) {
    if (written) *written = shipped;
    if (platform::ini_write_string(shipped, section, key, value)) return true;
    if (own.empty()) return false;
  }
  if (written) *written = own;
  return make_user_settings_dir() && platform::ini_write_string(own, section, key, value);
}
