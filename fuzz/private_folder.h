// A folder of the fuzz target's own, in memory where possible (the readers open and write files for every
// input), removed when the target exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::filesystem::path make_private_folder(const char* name) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string folder = (base / (std::string(name) + "-XXXXXX")).string();
  if (!mkdtemp(folder.data())) std::abort();
  static std::filesystem::path made;
  made = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return made;
}
