/*
 * Forks a child that takes the given user's ids and one supplementary group, runs the step, writes
 * "errno text" into a pipe and exits 0 or 1 by the step's result, or 2 when it cannot take the
 * ids. The parent reads the pipe to its end, waits for the child and splits the report.
 */
#include "tests/support/as_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace testsupport {

StepResult run_as_user(uid_t uid, gid_t group, const std::function<bool(std::string* text)>& step) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const gid_t groups[] = {group};
    // Groups are set before the user id, since once the process gives up root it can no longer
    // change them.
    if (uid != 0 && (::setgroups(1, groups) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
      ::_exit(2);
    std::string text;
    // Cleared so the reported errno comes from the step alone.
    errno = 0;
    const bool ok = step(&text);
    const std::string report = std::to_string(errno) + " " + text;
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  // Reads until end of file, which comes once the child exits, because the parent closed its own
  // write end first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  StepResult result;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not take the ids";
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // No space (the child failed before writing) leaves error_number 0 and text empty.
  const size_t space = report.find(' ');
  if (space != std::string::npos) {
    result.error_number = std::atoi(report.substr(0, space).c_str());
    result.text = report.substr(space + 1);
  }
  return result;
}

}  // namespace testsupport
