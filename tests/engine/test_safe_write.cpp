// Whole-file saves: the target's mode and owner are kept, links are written through, temporary files
// never stay behind, and the writers built on it (alias files, INI files) inherit that.
#include "platform/safe_write.h"

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/names/alias_file.h"
#include "platform/ini_file.h"
#include "tests/support/as_user.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using testsupport::names_in;

class SafeWriteTest : public ::testing::Test {
 protected:
  fs::path file(const char* name) const { return dir_.path() / name; }
  testsupport::TempDir dir_;
};

// Every writer keeps a private file private.
TEST_F(SafeWriteTest, TheModeOfTheOldFileIsKept) {
  struct Row {
    const char* what;
    mode_t mode;
    std::function<bool(const fs::path&)> save;
  };
  const std::vector<Row> rows = {
      {"whole file 0600", 0600, [](const fs::path& p) { return platform::write_file_atomically(p, "new", nullptr); }},
      {"whole file 0640", 0640, [](const fs::path& p) { return platform::write_file_atomically(p, "new", nullptr); }},
      {"INI key in system.cfg", 0600,
       [](const fs::path& p) { return platform::ini_write_string(p, "INIT", "PROJECTNAME", "x"); }},
      {"alias file", 0600,
       [](const fs::path& p) { return write_alias_file(p, {{"10.0.0.1", "网关"}}, nullptr); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path path = dir_.path() / ("f" + std::to_string(n++) + ".cfg");
    std::ofstream(path) << "[INIT]\r\nPROJECTNAME=old\r\n";
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    ASSERT_TRUE(row.save(path));
    EXPECT_EQ(mode_of(path), row.mode);
    EXPECT_NE(read_file(path), "[INIT]\r\nPROJECTNAME=old\r\n");
  }
}

TEST_F(SafeWriteTest, ANewFileGetsTheUmasksMode) {
  const mode_t old = ::umask(027);
  const bool ok = platform::write_file_atomically(file("new.cfg"), "x", nullptr);
  ::umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(mode_of(file("new.cfg")), 0640u);
}

TEST_F(SafeWriteTest, TheOwnerOfTheOldFileIsKept) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "giving a file away needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const fs::path path = file("owned.cfg");
  std::ofstream(path) << "old";
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_TRUE(platform::write_file_atomically(path, "new", nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(SafeWriteTest, ALinkIsWrittenThroughToItsTarget) {
  fs::create_directory(file("real"));
  const fs::path target = file("real") / "system.cfg";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // A chain: relative link to an absolute link to the file.
  fs::create_symlink(target, file("absolute.cfg"));
  fs::create_symlink("absolute.cfg", file("relative.cfg"));
  ASSERT_TRUE(platform::write_file_atomically(file("relative.cfg"), "new", nullptr));
  EXPECT_TRUE(fs::is_symlink(file("relative.cfg")));
  EXPECT_TRUE(fs::is_symlink(file("absolute.cfg")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  // A link whose target does not exist yet: the target is created.
  fs::create_symlink("real/later.cfg", file("dangling.cfg"));
  ASSERT_TRUE(platform::write_file_atomically(file("dangling.cfg"), "made", nullptr));
  EXPECT_TRUE(fs::is_symlink(file("dangling.cfg")));
  EXPECT_EQ(read_file(file("real") / "later.cfg"), "made");
}

// Only a regular file is replaced: renaming over a FIFO or a folder would put the file in its place.
TEST_F(SafeWriteTest, ATargetThatIsNoRegularFileIsNotWritten) {
  ASSERT_EQ(::mkfifo(file("pipe.cfg").c_str(), 0600), 0);
  fs::create_directory(file("folder.cfg"));
  fs::create_symlink("pipe.cfg", file("to-pipe.cfg"));
  for (const char* name : {"pipe.cfg", "folder.cfg", "to-pipe.cfg"}) {
    SCOPED_TRACE(name);
    std::string error;
    errno = 0;
    EXPECT_FALSE(platform::write_file_atomically(file(name), "new", &error));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(error.find("不是普通文件"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_fifo(file("pipe.cfg")));
  EXPECT_TRUE(fs::is_empty(file("folder.cfg")));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"folder.cfg", "pipe.cfg", "to-pipe.cfg"}));
}

TEST_F(SafeWriteTest, TemporaryFilesOfAKilledSaveAreRemovedByTheNextSave) {
  const fs::path path = file("ipname.cfg");
  std::ofstream(path) << "old";
  // What killed saves leave behind, and files that only look alike.
  for (const char* name : {".ipname.cfg.a1B2c3", ".ipname.cfg.ZZZZZZ"}) std::ofstream(file(name)) << "partial";
  for (const char* name : {".ipname.cfg.toolong1", ".other.cfg.a1B2c3", "ipname.cfg.a1B2c3"})
    std::ofstream(file(name)) << "keep";
  // A save that is still running holds the lock on its temporary file.
  const fs::path running = file(".ipname.cfg.Run123");
  std::ofstream(running) << "running";
  int fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // flock locks belong to the open file: the check opens the file anew, so it sees this lock.

  ASSERT_TRUE(platform::write_file_atomically(path, "new", nullptr));
  ::close(fd);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".ipname.cfg.Run123", ".ipname.cfg.toolong1",
                                                             ".other.cfg.a1B2c3", "ipname.cfg",
                                                             "ipname.cfg.a1B2c3"}));
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(SafeWriteTest, AFailedSaveLeavesNoTemporaryFileAndReportsTheError) {
  const fs::path path = file("big.cfg");
  std::ofstream(path) << "old";
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  errno = 0;
  const bool ok = platform::write_file_atomically(path, std::string(5000, 'x'), &error);
  const int err = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(error, std::strerror(EFBIG));
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"big.cfg"});
}

// ---------------------------------------------------------------------------------------------------------
// Saves by one user among others: the test (as root) makes the folders, files and links of each user and
// runs the save in a child process that has taken the saving user's ids.

constexpr uid_t kOperator = 64101;  // the one who saves
constexpr uid_t kOther = 64102;     // another user of the machine
constexpr gid_t kTeam = 64110;      // a group both belong to

// write_file_atomically(path, bytes) as the user (uid 0: as root), in a child process.
testsupport::StepResult save_as(uid_t uid, const fs::path& path, const std::string& bytes) {
  return testsupport::run_as_user(uid, kTeam, [&](std::string* error) {
    return platform::write_file_atomically(path, bytes, error);
  });
}

void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

class SharedFolderTest : public SafeWriteTest {
 protected:
  void SetUp() override {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "acting as two users needs root";
    // Every user may reach the folders below the test's own.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }
};

// A link is followed for writing only when it belongs to the one who saves or to root, wherever it lies:
// another user's link would aim the save at a file of that user's choosing.
TEST_F(SharedFolderTest, OnlyALinkOfTheSaverOrOfRootIsFollowed) {
  struct Row {
    const char* what;
    uid_t saver;
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
  } rows[] = {
      {"another user's link in a shared folder", kOperator, 0, 01777, kOther, false},
      {"another user's link, saved by root", 0, 0, 01777, kOther, false},
      {"the operator's own link", kOperator, 0, 01777, kOperator, true},
      {"root's link in a shared folder", kOperator, 0, 01777, 0, true},
      {"a link of the shared folder's owner", kOperator, kOther, 01777, kOther, false},
      {"another user's link in a folder that is not sticky", kOperator, 0, 0777, kOther, false},
      {"another user's link in his own folder", kOperator, kOther, 0755, kOther, false},
      {"the operator's link in another user's folder", kOperator, kOther, 0755, kOperator, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The saver's own file in a folder of its own, and the shared folder with the link to it.
    const fs::path home = file(("home" + std::to_string(n)).c_str());
    const fs::path shared = file(("shared" + std::to_string(n++)).c_str());
    fs::create_directory(home);
    fs::create_directory(shared);
    const fs::path target = home / "notes.txt";
    std::ofstream(target) << "mine";
    own(home, row.saver, row.saver, 0700);
    own(target, row.saver, row.saver, 0600);
    own(shared, row.folder_owner, row.folder_owner, row.folder_mode);
    const fs::path link = shared / "report.kvx";
    fs::create_symlink(target, link);
    own(link, row.link_owner, row.link_owner, 0);

    const testsupport::StepResult result = save_as(row.saver, link, "project data");
    EXPECT_EQ(result.ok, row.followed) << result.text;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(home), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"report.kvx"});
    if (row.followed) {
      EXPECT_EQ(read_file(target), "project data");
    } else {
      EXPECT_EQ(read_file(target), "mine");
      EXPECT_EQ(result.error_number, EACCES);
      EXPECT_NE(result.text.find("符号链接[" + link.string() + "]属于其他用户"), std::string::npos) << result.text;
    }
  }
}

// A folder's link is followed as the file's is: only when it is the saver's or root's, wherever in the path
// it stands. The path is walked as the kernel walks it: a relative path starts at the working folder, and
// ".." after a link goes to the parent of the link's target. A refused save writes nothing anywhere.
TEST_F(SharedFolderTest, AFolderLinkOfAnotherUserIsNotFollowedWhereverItStands) {
  enum Writer { kWholeFile, kIniSetting };
  struct Row {
    const char* what;
    uid_t folder_owner;  // the folder that holds the link "to-work"
    mode_t folder_mode;
    uid_t link_owner;
    const char* link_to;   // below the operator's home
    const char* saved;     // the path saved, below the folder that holds the link
    bool relative;         // saved by a path relative to that folder
    Writer writer;
    bool followed;
  } rows[] = {
      {"another user's link in his own folder", kOther, 0755, kOther, "work", "to-work/net.kvx", false, kWholeFile,
       false},
      {"another user's link in a sticky folder", 0, 01777, kOther, "work", "to-work/net.kvx", false, kWholeFile, false},
      {"another user's link, a relative path", kOther, 0755, kOther, "work", "to-work/net.kvx", true, kWholeFile,
       false},
      {"another user's link, then ..", kOther, 0755, kOther, "work/inner", "to-work/../net.kvx", false, kWholeFile,
       false},
      {"another user's link, a setting", kOther, 0755, kOther, "work", "to-work/net.kvx", false, kIniSetting, false},
      {"the operator's own link in a sticky folder", 0, 01777, kOperator, "work", "to-work/net.kvx", false,
       kWholeFile, true},
      {"root's link in a sticky folder", 0, 01777, 0, "work", "to-work/net.kvx", false, kWholeFile, true},
      {"the operator's own link, a relative path", kOperator, 0700, kOperator, "work", "to-work/net.kvx", true,
       kWholeFile, true},
      {"the operator's own link, then ..", kOperator, 0700, kOperator, "work/inner", "to-work/../net.kvx", false,
       kWholeFile, true},
      {"root's link, a setting", 0, 01777, 0, "work", "to-work/net.kvx", false, kIniSetting, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string number = std::to_string(n++);
    // The operator's own project work/net.kvx, and the folder with the link to the operator's folder.
    const fs::path home = file(("home" + number).c_str());
    const fs::path work = home / "work";
    const fs::path holder = file(("holder" + number).c_str());
    fs::create_directories(work / "inner");
    fs::create_directory(holder);
    const fs::path project = work / "net.kvx";
    const std::string old_bytes = "[INIT]\nkept=1\n";
    std::ofstream(project) << old_bytes;
    for (const fs::path& path : {home, work, work / "inner"}) own(path, kOperator, kOperator, 0700);
    own(project, kOperator, kOperator, 0600);
    own(holder, row.folder_owner, row.folder_owner, row.folder_mode);
    const fs::path link = holder / "to-work";
    fs::create_symlink(home / row.link_to, link);
    own(link, row.link_owner, row.link_owner, 0);

    const fs::path saved = row.relative ? fs::path(row.saved) : holder / row.saved;
    const testsupport::StepResult result = testsupport::run_as_user(kOperator, kTeam, [&](std::string* error) {
      if (row.relative && ::chdir(holder.c_str()) != 0) return false;
      if (row.writer == kIniSetting) {
        errno = 0;
        const bool ok = platform::ini_write_string(saved, "INIT", "added", "2");
        *error = std::strerror(errno);
        return ok;
      }
      return platform::write_file_atomically(saved, "project data", error);
    });
    EXPECT_EQ(result.ok, row.followed) << result.text;
    EXPECT_EQ(names_in(holder), std::vector<std::string>{"to-work"});
    EXPECT_EQ(names_in(home), std::vector<std::string>{"work"});
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"inner", "net.kvx"}));
    if (!row.followed) {
      EXPECT_EQ(read_file(project), old_bytes);
      EXPECT_EQ(result.error_number, EACCES);
      if (row.writer == kWholeFile) {
        const std::string shown = row.relative ? "to-work" : link.string();
        EXPECT_EQ(result.text, "符号链接[" + shown + "]属于其他用户，不跟随它写入");
      }
    } else if (row.writer == kWholeFile) {
      EXPECT_EQ(read_file(project), "project data");
    } else {
      EXPECT_NE(read_file(project).find("added=2"), std::string::npos) << read_file(project);
    }
  }
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A project of the team that the operator may write (group write) but does not own saves wherever it lies.
// In a folder the operator may write it is replaced atomically: it keeps its mode and group and becomes the
// operator's, as the owner cannot be kept. Where the folder refuses the replace (a sticky folder, a folder
// the operator may not write) the file itself is written in place: same file, owner, group and mode. Where
// the file may not be written either, nothing changes and the reason is told.
TEST_F(SharedFolderTest, AFileOfAnotherUserSavesAtomicallyOrInPlace) {
  enum Way { kReplaced, kInPlace, kRefused };
  struct Row {
    const char* what;
    uid_t folder_owner;
    mode_t folder_mode;
    mode_t file_mode;
    Way way;
    const char* reason;  // a part of the refusal's text
  } rows[] = {
      {"team folder the operator may write", kOther, 02775, 0664, kReplaced, ""},
      {"shared sticky folder", 0, 01777, 0664, kInPlace, ""},
      {"team folder, sticky", kOther, 03775, 0664, kInPlace, ""},
      {"folder the operator may not write", kOther, 0755, 0664, kInPlace, ""},
      {"shared sticky folder, file the operator may not write", 0, 01777, 0644, kRefused, "粘滞位"},
      {"folder and file the operator may not write", kOther, 0755, 0644, kRefused, std::strerror(EACCES)},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path team = file(("team" + std::to_string(n++)).c_str());
    fs::create_directory(team);
    const fs::path project = team / "project.kvx";
    const std::string old_bytes = "an older and longer project";
    std::ofstream(project) << old_bytes;
    own(project, kOther, kTeam, row.file_mode);
    own(team, row.folder_owner, kTeam, row.folder_mode);
    const ino_t old_inode = inode_of(project);

    const testsupport::StepResult result = save_as(kOperator, project, "new");
    struct stat st {};
    ASSERT_EQ(::stat(project.c_str(), &st), 0);
    EXPECT_EQ(names_in(team), std::vector<std::string>{"project.kvx"});
    EXPECT_EQ(st.st_mode & 07777, row.file_mode);
    EXPECT_EQ(st.st_gid, kTeam);
    if (row.way == kRefused) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error_number, EACCES);
      EXPECT_NE(result.text.find(row.reason), std::string::npos) << result.text;
      EXPECT_EQ(read_file(project), old_bytes);
      continue;
    }
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(read_file(project), "new");
    if (row.way == kReplaced) {
      EXPECT_NE(st.st_ino, old_inode);
      EXPECT_EQ(st.st_uid, kOperator);
    } else {
      EXPECT_EQ(st.st_ino, old_inode);
      EXPECT_EQ(st.st_uid, kOther);
    }
  }
}

}  // namespace
