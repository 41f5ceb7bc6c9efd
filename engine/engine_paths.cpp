/*
 * Resolves the install folder and the configuration and data paths built from it; g_install_dir
 * stays "." until init_install_dir_from_executable reads the link.
 */
#include "engine/engine_paths.h"

#include <cstdlib>
#include <unistd.h>

std::filesystem::path g_install_dir = ".";

void init_install_dir_from_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) g_install_dir = exe.parent_path();
}

std::filesystem::path conf_path(const char* name) { return g_install_dir / "conf" / name; }

std::filesystem::path parent_conf_path(const char* name) {
  return g_install_dir.parent_path() / "conf" / name;
}

std::filesystem::path data_root() {
  // XDG_DATA_HOME counts only when it is absolute; with it unusable and HOME unset, data goes
  // under /tmp.
  if (::access(g_install_dir.c_str(), W_OK) == 0) return g_install_dir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "quarvex";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / "quarvex";
}
