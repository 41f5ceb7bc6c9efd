/*
 * Makes the test folders. TempDir creates a unique folder under the system temp directory and
 * removes it with its contents when destroyed. wireshark_config_root keeps one such folder for the
 * whole process. ScopedInstallDir points the global g_install_dir at a test folder for its
 * lifetime.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/config/engine_paths.h"

namespace testsupport {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator yields entries in no set order, so the names are sorted to compare stably.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarvex-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the buffer with the name it chose, so the path is taken
  // from tmpl afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& wireshark_config_root() {
  static const TempDir dir;
  static const bool made = [] {
    std::filesystem::create_directories(dir.path() / "wireshark");
    setenv("WIRESHARK_CONFIG_DIR", (dir.path() / "wireshark").c_str(), 1);
    return true;
  }();
  (void)made;
  return dir.path();
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << contents;
  return p;
}

ScopedInstallDir::ScopedInstallDir(const TempDir& dir) : saved_(g_install_dir) {
  g_install_dir = dir.path() / "bin";
  std::filesystem::create_directories(g_install_dir / "conf");
}

ScopedInstallDir::~ScopedInstallDir() { g_install_dir = saved_; }

std::filesystem::path ScopedInstallDir::conf() const { return g_install_dir / "conf"; }

}  // namespace testsupport
