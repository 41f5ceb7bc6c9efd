// Running part of a test as an operator who may not write the program's folder.
//
// Root passes every permission check, so as root the test's own process takes the ids of `nobody` for a
// while (real and effective user and group, supplementary groups; the saved user id stays 0, so the
// process can take root's ids back). As any other user the shipped conf/ folder is made read-only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

// An install folder (<dir>/bin with bin/conf, as ScopedInstallDir) that the ordinary user may read but not
// write, and a home folder of the ordinary user's own (<dir>/home) whose settings folder
// (<dir>/home/.config/KESTRAVOL) becomes g_user_settings_dir. Restores both when it goes.
class OrdinaryUserFolders {
 public:
  explicit OrdinaryUserFolders(const TempDir& dir);
  ~OrdinaryUserFolders();
  OrdinaryUserFolders(const OrdinaryUserFolders&) = delete;
  OrdinaryUserFolders& operator=(const OrdinaryUserFolders&) = delete;

  std::filesystem::path conf() const { return install_.conf(); }
  std::filesystem::path home() const { return home_; }
  std::filesystem::path settings() const { return home_ / ".config" / "KESTRAVOL"; }
  // Makes the shipped conf/ folder and its files writable by nobody but root (as the tests are run by
  // other users: read-only). Call after writing the shipped files.
  void ProtectConf();

 private:
  ScopedInstallDir install_;
  std::filesystem::path home_;
  std::filesystem::path saved_settings_;
};

// The ids of the ordinary user the tests run as when started by root.
constexpr uid_t kOrdinaryUid = 65534;
constexpr gid_t kOrdinaryGid = 65534;
// A user id that has no entry in the user database (no home folder there), and its group.
constexpr uid_t kUnlistedUid = 64917;
constexpr gid_t kUnlistedGid = 64917;

// While it lives the process runs with the ordinary user's ids (as root: nobody's, or the ids given;
// otherwise nothing changes). active() tells whether ids were changed.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(uid_t uid = kOrdinaryUid, gid_t gid = kOrdinaryGid);
  ~AsOrdinaryUser();
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::vector<gid_t> saved_groups_;
};

}  // namespace testsupport
