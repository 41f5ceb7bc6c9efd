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

// The report's name: "crash-<time>-<pid>" and, when that name is taken (by an earlier report, or by anything
// planted there), "-1" to "-9" before ".txt". Made in a buffer prepared at installation.
int open_report_file(int folder) {
  char* end = g_report_path + std::strlen(g_report_path);  // after ".txt"
  char* dot = end - 4;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) {
      // "<stem>.txt" becomes "<stem>-<n>.txt" (room was kept at installation).
      if (attempt == 1) {
        std::memmove(dot + 2, dot, 5);
        dot[0] = '-';
      }
      dot[1] = static_cast<char>('0' + attempt);
    }
    const char* name = std::strrchr(g_report_path, '/') + 1;
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The crash folder (made again, 0700, when it went), used only when it is still the operator's own, no
// link, and nobody else may write it.
int open_report_folder() {
  ::mkdir(g_report_dir, 0700);
  const int folder = ::open(g_report_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat st {};
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(folder);
    return -1;
  }
  return folder;
}

void on_fatal_signal(int sig) {
  int fd = -1;
  if (g_report_dir[0] != '\0') {
    const int folder = open_report_folder();
    if (folder >= 0) {
      fd = open_report_file(folder);
      ::close(folder);
    }
  }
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
    write_text(2, "Quarvex crashed; report written to ");
    write_text(2, g_report_path);
    write_text(2, "\n");
  } else {
    write_text(2, "Quarvex crashed; no report written: no folder of the operator's own for it\n");
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::filesystem::path install_crash_handler(const std::string& application_name) {
  if (g_installed) return g_report_path;
  if (g_install_dir == "." || g_install_dir.empty()) init_install_dir_from_executable();
  // The report goes into <data root>/crash when every folder of it is the operator's alone, else into the
  // private fallback's; the folder is checked again when a report is written.
  const PrivateDataFolder folder = open_private_data_folder({"crash"});
  const std::filesystem::path dir = folder.fd >= 0 ? folder.path : std::filesystem::path();
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string file =
      dir.empty() ? std::string()
                  : (dir / ("crash-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".txt")).string();
  // Room for the "-<n>" of a name that is taken.
  if (file.size() + 3 < sizeof g_report_path) {
    std::snprintf(g_report_dir, sizeof g_report_dir, "%s", dir.c_str());
    std::snprintf(g_report_path, sizeof g_report_path, "%s", file.c_str());
  } else {
    g_report_dir[0] = '\0';
    g_report_path[0] = '\0';
  }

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
