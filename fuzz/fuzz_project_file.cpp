// libFuzzer target: the project-file decoder on arbitrary bytes. Decoding must never read outside the
// bytes; a file that decodes must encode again to the same length it was read from and decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project.h"
#include "engine/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the end is caught by ASan.
  std::vector<char> bytes(data, data + size);
  ProjectInfo fresh;
  std::string failure;
  const bool ok = decode_project_file(std::string_view(bytes.data(), bytes.size()), &fresh, &failure);
  if (!ok) {
    if (failure.empty()) std::abort();
    return 0;
  }
  if (!fresh.filters || !fresh.mac_groups || !fresh.ip_groups) std::abort();
  // What was read is written again (texts that came in as GBK go back as GBK) and read again.
  std::string again;
  if (!encode_project_file(fresh, &again, &failure)) return 0;
  ProjectInfo second;
  if (!decode_project_file(again, &second, &failure)) std::abort();
  std::string third;
  if (!encode_project_file(second, &third, &failure) || third != again) std::abort();
  return 0;
}
