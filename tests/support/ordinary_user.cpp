#include "tests/support/ordinary_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "engine/config/engine_paths.h"

namespace testsupport {

namespace {

void set_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + path.string());
}

}  // namespace

OrdinaryUserFolders::OrdinaryUserFolders(const TempDir& dir)
    : install_(dir), home_(dir.path() / "home"), saved_settings_(g_user_settings_dir) {
  // The ordinary user may walk into the test's folder, read the install folder, and owns the home folder.
  set_mode(dir.path(), 0755);
  set_mode(dir.path() / "bin", 0755);
  set_mode(install_.conf(), 0755);
  std::filesystem::create_directories(home_);
  if (::geteuid() == 0 && ::chown(home_.c_str(), kOrdinaryUid, kOrdinaryGid) != 0)
    throw std::runtime_error("chown failed: " + home_.string());
  g_user_settings_dir = settings();
}

void OrdinaryUserFolders::ProtectConf() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(install_.conf(), ec)) set_mode(entry.path(), 0644);
  set_mode(install_.conf(), ::geteuid() == 0 ? 0755 : 0555);
  if (::geteuid() != 0)
    for (const auto& entry : std::filesystem::directory_iterator(install_.conf(), ec)) set_mode(entry.path(), 0444);
}

OrdinaryUserFolders::~OrdinaryUserFolders() {
  // Writable again, so that the temporary folder can be removed.
  ::chmod(install_.conf().c_str(), 0755);
  g_user_settings_dir = saved_settings_;
}

AsOrdinaryUser::AsOrdinaryUser(uid_t uid, gid_t gid) {
  if (::geteuid() != 0) return;
  saved_groups_.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(saved_groups_.size()), saved_groups_.data());
  saved_groups_.resize(static_cast<size_t>(std::max(count, 0)));
  const gid_t groups[] = {gid};
  if (::setgroups(1, groups) != 0 || ::setresgid(gid, gid, 0) != 0 || ::setresuid(uid, uid, 0) != 0)
    throw std::runtime_error("cannot take the ordinary user's ids");
  active_ = true;
}

AsOrdinaryUser::~AsOrdinaryUser() {
  if (!active_) return;
  // Root's ids first: they bring back the right to set the groups.
  if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::abort();
  ::setgroups(saved_groups_.size(), saved_groups_.data());
}

}  // namespace testsupport
