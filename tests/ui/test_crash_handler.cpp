// The crash reporter writes its report locally and the process still ends by its signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/config/engine_paths.h"
#include "tests/support/temp_dir.h"
#include "ui/crash_handler.h"

namespace {

TEST(CrashHandler, ReportIsWrittenLocallyAndTheSignalStillEndsTheProcess) {
  testsupport::TempDir dir;
  // ScopedInstallDir points the install directory at the temporary folder. Its conf folder gets
  // the system.cfg from which the report takes the support e-mail.
  testsupport::ScopedInstallDir install(dir);
  std::ofstream(install.conf() / "system.cfg") << "[SUPPORT]\nSUPPORTEMAIL=support@example.com\n";
  for (int sig : {SIGSEGV, SIGABRT}) {
    // Each signal is raised in a forked child, because the signal is expected to end the process
    // that raises it.
    pid_t child = ::fork();
    if (child == 0) {
      // The handler is installed in the child only. The report path it returns is written to a
      // file, since the parent cannot read the child's memory.
      std::filesystem::path report = install_crash_handler("测试程序");
      std::ofstream(dir.path() / "report-path.txt") << report.string();
      ::raise(sig);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must end by the very signal it raised. A normal exit after the raise would fail
    // here.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);

    std::ifstream path_file(dir.path() / "report-path.txt");
    std::string report_path;
    std::getline(path_file, report_path);
    // The report must land in the crash folder of the install directory.
    EXPECT_EQ(std::filesystem::path(report_path).parent_path(), g_install_dir / "crash");
    std::ifstream report(report_path);
    ASSERT_TRUE(report.good()) << report_path;
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("application: 测试程序"), std::string::npos);
    EXPECT_NE(text.str().find("support e-mail: support@example.com"), std::string::npos);
    // sigabbrev_np gives the name without the SIG prefix, so SIGSEGV must appear as "signal:
    // SEGV".
    EXPECT_NE(text.str().find(std::string("signal: ") + sigabbrev_np(sig)), std::string::npos);
    EXPECT_NE(text.str().find("back trace:"), std::string::npos);
    // The first report is removed before the next signal's round.
    std::filesystem::remove(report_path);
  }
}

// A report never goes through a name planted in the crash folder (a link to another file of the operator's):
// the link and its target stay as they were and the report takes the next free name.
TEST(CrashHandler, AReportNeverFollowsALinkPlantedAtItsName) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  // The link target holds known content with owner-only permissions, so any change to it is
  // visible afterwards.
  const std::filesystem::path victim = dir.path() / "private.txt";
  std::ofstream(victim) << "private";
  ::chmod(victim.c_str(), 0600);
  pid_t child = ::fork();
  if (child == 0) {
    const std::filesystem::path report = install_crash_handler("测试程序");
    std::ofstream(dir.path() / "report-path.txt") << report.string();
    std::error_code ec;
    // A link to the victim is planted at the exact name the handler returned, before the crash. If
    // the link cannot be made, the child exits with 3, and the parent's ASSERT prints that status.
    std::filesystem::create_symlink(victim, report, ec);
    if (ec) ::_exit(3);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  std::ifstream path_file(dir.path() / "report-path.txt");
  std::string report_path;
  std::getline(path_file, report_path);
  const std::filesystem::path planted = report_path;
  // The planted link must still be a link, and its target must keep its content.
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  std::ifstream victim_in(victim);
  std::stringstream victim_text;
  victim_text << victim_in.rdbuf();
  EXPECT_EQ(victim_text.str(), "private");
  std::filesystem::path written = planted;
  // The report takes the next name: the planted stem plus "-1.txt", so a report.txt becomes
  // report-1.txt.
  written.replace_filename(planted.stem().string() + "-1.txt");
  std::ifstream report(written);
  ASSERT_TRUE(report.good()) << written;
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_NE(text.str().find("signal: SEGV"), std::string::npos) << text.str();
  struct stat st {};
  // lstat, not stat, so a link at the written name would be seen as a link rather than as its
  // target.
  ASSERT_EQ(::lstat(written.c_str(), &st), 0);
  // The report must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A crash folder another user made first, or a link in its place, is not used: the report goes into the
// private fallback's crash folder.
TEST(CrashHandler, ACrashFolderThatIsNotTheOperatorsOwnIsNotUsed) {
  // Handing a folder to another user with chown needs root; without root the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  struct Row {
    const char* what;
    bool link;
  } rows[] = {{"another user's 0777 folder", false}, {"a link to another folder", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    testsupport::ScopedInstallDir install(dir);
    const std::filesystem::path crash = g_install_dir / "crash";
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    if (row.link) {
      std::filesystem::create_symlink(elsewhere, crash);
    } else {
      std::filesystem::create_directory(crash);
      // The folder is given to uid and gid 64102 instead of the running user, and then opened to
      // everyone.
      ASSERT_EQ(::chown(crash.c_str(), 64102, 64102), 0);
      ASSERT_EQ(::chmod(crash.c_str(), 0777), 0);
    }
    const std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::create_directory(tmp);
    ::chmod(tmp.c_str(), 01777);
    pid_t child = ::fork();
    if (child == 0) {
      // The fallback is set in the child only, so the parent's global stays as it was.
      g_private_tmp_dir = tmp;
      std::ofstream(dir.path() / "report-path.txt") << install_crash_handler("测试程序").string();
      ::raise(SIGABRT);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::ifstream path_file(dir.path() / "report-path.txt");
    std::string report_path;
    std::getline(path_file, report_path);
    // Under root, the report must go to quarvex-0/crash inside the fallback folder.
    EXPECT_EQ(std::filesystem::path(report_path).parent_path(), tmp / "quarvex-0" / "crash");
    EXPECT_TRUE(std::filesystem::exists(report_path)) << report_path;
    // Nothing may have been written through the link or into the other user's folder.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    if (!row.link) {
      EXPECT_TRUE(std::filesystem::is_empty(crash));
    }
  }
}

}  // namespace
