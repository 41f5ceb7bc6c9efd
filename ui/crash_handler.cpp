#include "ui/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/config/engine_paths.h"
#include "ui/support_settings.h"

namespace {

// Everything the handler needs is prepared at installation: a signal handler may not allocate.
char g_report_dir[4096];
char g_report_path[4096];
char g_report_header[2048];
bool g_installed = false;
alignas(16) char g_alt_stack[64 * 1024];

void write_text(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = ::write(fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

void on_fatal_signal(int sig) {
  ::mkdir(g_report_dir, 0700);  // made only when a report is written
  int fd = ::open(g_report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    write_text(fd, g_report_header);
    write_text(fd, "signal: ");
    const char* name = sigabbrev_np(sig);
    write_text(fd, name ? name : "?");
    write_text(fd, "\nback trace:\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
  }
  write_text(2, "Quarvex crashed; report written to ");
  write_text(2, g_report_path);
  write_text(2, "\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::filesystem::path install_crash_handler(const std::string& application_name) {
  if (g_installed) return g_report_path;
  if (g_install_dir == "." || g_install_dir.empty()) init_install_dir_from_executable();
  std::filesystem::path dir = data_root() / "crash";
  std::snprintf(g_report_dir, sizeof g_report_dir, "%s", dir.c_str());
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string file = (dir / ("crash-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".txt")).string();
  std::snprintf(g_report_path, sizeof g_report_path, "%s", file.c_str());

  SupportSettings support = read_support_settings(conf_path("system.cfg"));
  std::snprintf(g_report_header, sizeof g_report_header,
                "application: %s\nflags: 3\nsupport e-mail: %s\nsupport server: %s:%d\nsupport page: %s\n",
                application_name.c_str(), support.email.c_str(), support.host.c_str(), support.port,
                support.page.c_str());

  // Make backtrace() load its library now, not inside the handler.
  void* warm[2];
  backtrace(warm, 2);

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
  g_installed = true;
  return g_report_path;
}
