// place_defaults: puts the default configuration files into a conf/ folder, as the build and the install
// do.
//
//   place_defaults FOLDER FILE...
//       each FILE goes into FOLDER under its own name when it is missing there, or when the file there is
//       still the one an earlier run put there; a file the program or the operator changed is kept.
#include <cstdio>
#include <string>

#include "tools/default_files.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: place_defaults FOLDER FILE...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  DefaultStamps stamps = read_default_stamps(folder);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    const std::filesystem::path target = folder / std::filesystem::path(argv[i]).filename();
    switch (place_default_file(argv[i], folder, &stamps, &error)) {
      case PlaceResult::kWritten: std::printf("place_defaults: wrote %s\n", target.c_str()); break;
      case PlaceResult::kReplaced: std::printf("place_defaults: updated %s\n", target.c_str()); break;
      case PlaceResult::kUpToDate: break;
      case PlaceResult::kKeptOperatorsOwn:
        std::printf("place_defaults: kept %s (changed since it was placed)\n", target.c_str());
        break;
      case PlaceResult::kFailed:
        std::fprintf(stderr, "place_defaults: %s\n", error.c_str());
        status = 1;
        break;
    }
  }
  std::string error;
  if (!write_default_stamps(folder, stamps, &error)) {
    std::fprintf(stderr, "place_defaults: %s\n", error.c_str());
    status = 1;
  }
  return status;
}
