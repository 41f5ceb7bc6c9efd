// libFuzzer target: the IP-location database reader. The first byte chooses the input's form:
//   even: the rest is a database file as it stands;
//   odd:  the rest is generator source text ("start|end|country area" lines), built into a database
//         whose every entry must then be found again.
// The database is written once per input into a memory file and opened through its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/names/ip_location.h"

namespace {

int memory_file() {
  static const int fd = [] {
    int f = memfd_create("quarvex-fuzz-iptable", MFD_CLOEXEC);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

bool open_bytes(const uint8_t* data, size_t size) {
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open_ip_database(path) == 0;
}

void check_text(const char* text, size_t size) {
  if (!std::memchr(text, '\0', size)) std::abort();
}

void look_up(uint32_t ip) {
  char out[512];
  std::memset(out, 'X', sizeof out);
  uint32_t start = 0, end = 0;
  if (lookup_ip_database(ip, out, sizeof out, &start, &end) != 0) std::abort();
  check_text(out, sizeof out);
  // A buffer too small for the text gets an empty one, never a cut one without its end.
  char small[4];
  std::memset(small, 'X', sizeof small);
  lookup_ip_database(ip, small, sizeof small, nullptr, nullptr);
  check_text(small, sizeof small);
}

void check_raw(const uint8_t* data, size_t size) {
  if (!open_bytes(data, size)) return;
  const uint32_t count = ip_database_entry_count();
  if (count == 0) std::abort();
  for (uint32_t ip : {0u, 1u, 0x7F000001u, 0x80000000u, 0xC0A80101u, 0xFFFFFFFEu, 0xFFFFFFFFu}) look_up(ip);
  // Addresses taken from the file itself hit the index entries' starts.
  for (size_t i = 8; i + 4 <= size && i < 8 + 4 * 16; i += 4) {
    uint32_t ip;
    std::memcpy(&ip, data + i, 4);
    look_up(ip);
  }
  lookup_ip_location("1.2.3.4");
}

void check_source(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<IpLocationEntry> entries;
  std::string error;
  if (!parse_ip_table_source(text, &entries, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  if (entries.empty() || entries.size() > 4096) return;
  std::vector<uint8_t> bytes;
  if (!build_ip_database(entries, &bytes)) return;  // a text that GBK cannot hold
  if (!open_bytes(bytes.data(), bytes.size())) std::abort();
  if (ip_database_entry_count() != entries.size()) std::abort();
  for (const IpLocationEntry& e : entries) {
    for (uint32_t ip : {e.start, e.end, e.start + (e.end - e.start) / 2}) {
      char out[1024];
      uint32_t start = 0, end = 0;
      if (lookup_ip_database(ip, out, sizeof out, &start, &end) != 0) std::abort();
      if (start != e.start || end != e.end) std::abort();
      // Texts without a NUL come back as they went in.
      const std::string expected = e.country + " " + e.area;
      if (expected.find('\0') == std::string::npos && expected != out) std::abort();
    }
  }
}

}  // namespace

// The reader reports every read past the file's end on stderr: for a fuzzed file that is most look-ups.
// Close the target's stderr (libFuzzer keeps its own and the sanitizers' output) unless the run says
// otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return 0;
  static std::vector<char*> args;
  static char flag[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  if (data[0] % 2 == 0)
    check_raw(data + 1, size - 1);
  else
    check_source(data + 1, size - 1);
  close_ip_database();
  return 0;
}
