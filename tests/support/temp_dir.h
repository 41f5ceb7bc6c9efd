// A temporary folder removed with its contents when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a text file below the folder (creating sub-folders); returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

// A folder made once per process, removed when the process ends, whose empty "wireshark" folder is named in
// WIRESHARK_CONFIG_DIR: the dissection library reads no configuration of the user who runs the tests.
const std::filesystem::path& wireshark_config_root();

// The names of the entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Points g_install_dir at <dir>/bin with an empty bin/conf for the lifetime of the object, restoring the
// previous value afterwards.
class ScopedInstallDir {
 public:
  explicit ScopedInstallDir(const TempDir& dir);
  ~ScopedInstallDir();
  std::filesystem::path conf() const;

 private:
  std::filesystem::path saved_;
};

}  // namespace testsupport
