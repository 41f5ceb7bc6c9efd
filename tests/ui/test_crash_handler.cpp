// The crash reporter writes its report locally and the process still ends by its signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/config/engine_paths.h"
#include "tests/support/temp_dir.h"
#include "ui/crash_handler.h"

namespace {

TEST(CrashHandler, ReportIsWrittenLocallyAndTheSignalStillEndsTheProcess) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  std::ofstream(install.conf() / "system.cfg") << "[SUPPORT]\nSUPPORTEMAIL=support@example.com\n";
  for (int sig : {SIGSEGV, SIGABRT}) {
    pid_t child = ::fork();
    if (child == 0) {
      std::filesystem::path report = install_crash_handler("测试程序");
      std::ofstream(dir.path() / "report-path.txt") << report.string();
      ::raise(sig);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);

    std::ifstream path_file(dir.path() / "report-path.txt");
    std::string report_path;
    std::getline(path_file, report_path);
    EXPECT_EQ(std::filesystem::path(report_path).parent_path(), g_install_dir / "crash");
    std::ifstream report(report_path);
    ASSERT_TRUE(report.good()) << report_path;
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("application: 测试程序"), std::string::npos);
    EXPECT_NE(text.str().find("support e-mail: support@example.com"), std::string::npos);
    EXPECT_NE(text.str().find(std::string("signal: ") + sigabbrev_np(sig)), std::string::npos);
    EXPECT_NE(text.str().find("back trace:"), std::string::npos);
    std::filesystem::remove(report_path);
  }
}

}  // namespace
