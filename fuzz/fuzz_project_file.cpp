// libFuzzer target: the project-file decoder. Decoding must never read outside the bytes; a file that
// decodes must encode and decode again to the same bytes.
//
// The first byte chooses the input's form:
//   even: the rest is a project file as it stands;
//   odd:  the next two bytes are an offset into a valid file (a default project with a filter and a small
//         group tree in each tree) and the rest overwrites the file from there, extending it where it runs
//         past the end. This reaches the filter and group records without a corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project/project.h"
#include "engine/project/project_file.h"

namespace {

std::string valid_file() {
  ProjectInfo* project = create_project();
  auto* filter = new FilterRecord;
  std::memset(filter, 0, sizeof *filter);
  std::strcpy(filter->label, "网页");
  std::strcpy(filter->expression, "tcp port 80");
  filter->kind = kFilterPort;
  project->filters->AddTail(filter);
  for (PtrList* roots : {project->mac_groups, project->ip_groups}) {
    auto* group = new GroupNode("分组", kGroupKindGroup);
    auto* address = new GroupNode("10.0.0.0", kGroupKindAddress);
    address->prefix_index = 7;
    group->children.AddTail(address);
    auto* inner = new GroupNode("子组", kGroupKindGroup);
    inner->children.AddTail(new GroupNode("1.2.3.4", kGroupKindAddress));
    group->children.AddTail(inner);
    roots->AddTail(group);
  }
  std::string bytes, failure;
  if (!encode_project_file(*project, &bytes, &failure)) std::abort();
  delete project;
  return bytes;
}

void check(std::string_view bytes) {
  ProjectInfo fresh;
  std::string failure;
  if (!decode_project_file(bytes, &fresh, &failure)) {
    if (failure.empty()) std::abort();
    return;
  }
  if (!fresh.filters || !fresh.mac_groups || !fresh.ip_groups || fresh.start_time != 0) std::abort();
  // What was read is written again (texts read as GBK go back as GBK) and read again.
  std::string again;
  if (!encode_project_file(fresh, &again, &failure)) return;
  ProjectInfo second;
  if (!decode_project_file(again, &second, &failure)) std::abort();
  std::string third;
  if (!encode_project_file(second, &third, &failure) || third != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string baseline = valid_file();
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    // An exact-size copy: a read past the end is caught by ASan.
    std::vector<char> bytes(data + 1, data + size);
    check(std::string_view(bytes.data(), bytes.size()));
    return 0;
  }
  if (size < 3) return 0;
  const size_t offset = (size_t(data[1]) << 8 | data[2]) % (baseline.size() + 1);
  const size_t patch = size - 3;
  std::vector<char> bytes(baseline.begin(), baseline.end());
  if (offset + patch > bytes.size()) bytes.resize(offset + patch);
  std::memcpy(bytes.data() + offset, data + 3, patch);
  bytes.shrink_to_fit();
  check(std::string_view(bytes.data(), bytes.size()));
  return 0;
}
