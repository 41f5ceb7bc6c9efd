/*
 * Reads and writes a GBK IP-location file: an 8-byte header holds the offsets of the first and
 * last 7-byte index entries, each a 4-byte start address and a 3-byte record offset, and each
 * record holds a 4-byte end address followed by country and area texts, inline or reached through
 * redirect bytes 1 and 2. Look-ups binary-search the index with pread under a shared lock, while
 * open and close take it exclusively, so the descriptor is never replaced during a search.
 * build_ip_database writes the same layout, and parse_ip_table_source turns a text table into its
 * entries.
 */
#include "engine/names/ip_location.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>

#include "platform/regular_file.h"

namespace {

constexpr int kTextBlock = 256;  // texts are at most 255 bytes, read as a block of 256
constexpr uint32_t kIndexEntrySize = 7;

struct IpDatabase {
  std::shared_mutex mutex;  // shared by look-ups, exclusive while opening or closing
  int fd = -1;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t count = 0;
};
IpDatabase g_db;

// Converts between GBK and UTF-8. Invalid input bytes become '.' (lenient, for texts read from a file);
// with strict set, an invalid byte fails the conversion.
bool convert(const char* to, const char* from, const std::string& in, std::string* out, bool strict) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buffer[1024];
  bool ok = true;
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out->append(buffer, dst - buffer);
    if (r == static_cast<size_t>(-1)) {
      // The full buffer was already appended, so converting resumes with an empty one.
      if (errno == E2BIG) continue;
      if (strict) {
        ok = false;
        break;
      }
      out->push_back('.');  // EILSEQ or a truncated sequence at the end
      ++src;
      --src_left;
      // Resets the conversion state after skipping the bad byte so the next bytes start cleanly.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return ok;
}

// The bytes at an offset; zero-filled where nothing could be read.
void read_from_file(int fd, uint32_t offset, void* buffer, size_t size) {
  // Zero-filling first means a short read or a read past the end of the file yields zeros rather
  // than stale bytes.
  memset(buffer, 0, size);
  ssize_t n;
  do {
    n = pread(fd, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EINVAL) {
    fputs("fseek() error in read_from_file()...\n", stderr);
  } else if (n <= 0) {
    fprintf(stderr, "Fail read %d bytes in read_from_file()...", static_cast<int>(size));  // no line end
  }
}

uint32_t le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

uint8_t read_byte(int fd, uint32_t offset) {
  uint8_t b;
  read_from_file(fd, offset, &b, 1);
  return b;
}

uint32_t read_offset24(int fd, uint32_t offset) {
  uint8_t b[3];
  read_from_file(fd, offset, b, 3);
  return le24(b);
}

// A NUL-terminated GBK text of at most 255 bytes (a longer one is cut at 255).
std::string read_text(int fd, uint32_t offset) {
  char block[kTextBlock];
  read_from_file(fd, offset, block, kTextBlock);
  // Forcing the last byte to NUL caps the text at 255 bytes even when no terminator lies in the
  // block.
  block[kTextBlock - 1] = '\0';
  return std::string(block);
}

// The area text at an offset, following a redirect byte 1 or 2 (offset 0: empty).
std::string read_location_string(int fd, uint32_t offset) {
  uint8_t mark = read_byte(fd, offset);
  if (mark == 1 || mark == 2) {
    uint32_t target = read_offset24(fd, offset + 1);
    return target == 0 ? std::string() : read_text(fd, target);
  }
  return read_text(fd, offset);
}

// Country and area of a record, in GBK.
void read_location_record(int fd, uint32_t record, std::string* country, std::string* area) {
  // Byte 4, after the end address, decides where the country lies: 1 points to a block, 2 points
  // straight to the country text, anything else starts the text inline.
  uint8_t mark = read_byte(fd, record + 4);
  uint32_t area_offset;
  if (mark == 1) {
    uint32_t block = read_offset24(fd, record + 5);
    // A block starting with 2 redirects to the country text, and the area follows the four bytes
    // of that redirect.
    if (read_byte(fd, block) == 2) {
      *country = read_text(fd, read_offset24(fd, block + 1));
      area_offset = block + 4;
    } else {
      *country = read_text(fd, block);
      // The area starts right after the country's NUL: a 6-byte country at block 100 puts the area
      // at 107.
      area_offset = block + static_cast<uint32_t>(country->size()) + 1;
    }
  } else if (mark == 2) {
    *country = read_text(fd, read_offset24(fd, record + 5));
    // The redirect fills bytes 4 to 7, so the area begins at byte 8.
    area_offset = record + 8;
  } else {
    *country = read_text(fd, record + 4);
    area_offset = record + 4 + static_cast<uint32_t>(country->size()) + 1;
  }
  *area = read_location_string(fd, area_offset);
}

struct IndexEntry {
  uint32_t start;
  uint32_t record;
};

IndexEntry read_index_entry(int fd, uint32_t first, uint32_t index) {
  uint8_t b[kIndexEntrySize];
  // Entry i lies at first + 7 * i; entry 3 of an index at 1000 is at 1021.
  read_from_file(fd, first + index * kIndexEntrySize, b, sizeof(b));
  return {le32(b), le24(b + 4)};
}

uint32_t read_end_address(int fd, uint32_t record) {
  uint8_t b[4];
  read_from_file(fd, record, b, 4);
  return le32(b);
}


}  // namespace

int open_ip_database(const char* path) {
  std::unique_lock<std::shared_mutex> lock(g_db.mutex);
  // The old database is closed before the new file is checked, so a failed open leaves none open.
  if (g_db.fd >= 0) close(g_db.fd);
  g_db.fd = -1;
  g_db.count = 0;
  int fd = platform::open_regular_file(path);
  if (fd < 0) return -1;
  struct stat st;
  uint8_t header[8];
  if (fstat(fd, &st) != 0 || pread(fd, header, 8, 0) != 8) {
    close(fd);
    return -1;
  }
  uint32_t first = le32(header);
  uint32_t last = le32(header + 4);
  // An index that does not lie inside the file would make every look-up read zeros.
  if (first < 8 || last < first || static_cast<uint64_t>(last) + kIndexEntrySize > static_cast<uint64_t>(st.st_size)) {
    close(fd);
    return -1;
  }
  g_db.fd = fd;
  g_db.first = first;
  g_db.last = last;
  // Example: first 100 and last 114 give (114 - 100) / 7 + 1 = 3 entries.
  g_db.count = (last - first) / kIndexEntrySize + 1;
  return 0;
}

void close_ip_database() {
  std::unique_lock<std::shared_mutex> lock(g_db.mutex);
  if (g_db.fd >= 0) close(g_db.fd);
  g_db.fd = -1;
  g_db.count = 0;
}

bool ip_database_open() {
  std::shared_lock<std::shared_mutex> lock(g_db.mutex);
  return g_db.fd >= 0;
}

uint32_t ip_database_entry_count() {
  std::shared_lock<std::shared_mutex> lock(g_db.mutex);
  return g_db.count;
}

int lookup_ip_database(uint32_t ip, char* out, size_t size, uint32_t* start_out, uint32_t* end_out) {
  std::shared_lock<std::shared_mutex> lock(g_db.mutex);
  if (g_db.fd < 0) return -1;
  const int fd = g_db.fd;
  uint32_t lo = 0;
  uint32_t hi = g_db.count - 1;
  bool exact = false;
  // Narrows lo and hi until they are adjacent or equal; an address below every start leaves lo at
  // 0, and the range check below then rejects it.
  while (lo + 1 < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t start = read_index_entry(fd, g_db.first, mid).start;
    if (ip == start) {
      lo = mid;
      exact = true;
      break;
    }
    if (ip > start)
      lo = mid;
    else
      hi = mid;
  }
  IndexEntry entry = read_index_entry(fd, g_db.first, lo);
  if (!exact && hi != lo) {
    // The search never reads the last candidate: an address at or above its start belongs to it.
    IndexEntry upper = read_index_entry(fd, g_db.first, hi);
    if (ip >= upper.start) entry = upper;
  }
  // The record's first four bytes are the range's end; an address past it lies in a gap between
  // ranges and gets an empty text.
  uint32_t end = read_end_address(fd, entry.record);
  // Cleared first so a miss, or a text too long for the output, leaves an empty string.
  if (size > 0) out[0] = '\0';
  if (entry.start <= ip && ip <= end) {
    std::string country, area;
    read_location_record(fd, entry.record, &country, &area);
    std::string text;
    // Lenient conversion: bad GBK bytes become '.' instead of failing the look-up.
    convert("UTF-8", "GBK", country + " " + area, &text, false);
    if (text.size() < size) memcpy(out, text.c_str(), text.size() + 1);
  }
  if (start_out) *start_out = entry.start;
  if (end_out) *end_out = end;
  return 0;
}

std::string lookup_ip_location(const char* text) {
  static const char kUnknown[] = "未知";
  if (text == nullptr || text[0] == '\0') return kUnknown;
  char buffer[1024];
  if (lookup_ip_database(ip_text_to_number(text), buffer, sizeof(buffer), nullptr, nullptr) != 0) return kUnknown;
  std::string location(buffer);
  // An empty area leaves a trailing blank after the country, removed here; if both texts are empty
  // the result trims to nothing and the unknown text is returned.
  trim_blanks(&location);
  return location.empty() ? kUnknown : location;
}

uint32_t ip_text_to_number(const char* text) {
  uint32_t result = 0;
  uint32_t part = 0;
  for (const char* p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      part = part * 10 + static_cast<uint32_t>(*p - '0');
    } else if (*p == '.' || *p == '\0') {
      result = (result << 8) | (part & 0xFF);
      part = 0;
      if (*p == '\0') break;
    }
  }
  return result;
}

// ---- Writing ----

namespace {

// Appends little-endian values and NUL-terminated texts; size() is the offset of the next write,
// which is how records and pooled texts learn their offsets.
class Writer {
 public:
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u24(uint32_t v) {
    for (int i = 0; i < 3; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& gbk) {
    bytes_.insert(bytes_.end(), gbk.begin(), gbk.end());
    bytes_.push_back(0);
  }
  void patch32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

bool build_ip_database(const std::vector<IpLocationEntry>& entries, std::vector<uint8_t>* out) {
  if (entries.empty()) return false;
  struct Gbk {
    std::string country, area;
  };
  std::vector<Gbk> gbk(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // A UTF-8 text with no GBK form fails the whole build, as does a text longer than the 255
    // bytes a reader takes.
    if (!convert("GBK", "UTF-8", entries[i].country, &gbk[i].country, true) ||
        !convert("GBK", "UTF-8", entries[i].area, &gbk[i].area, true) || gbk[i].country.size() > 255 ||
        gbk[i].area.size() > 255)
      return false;
    // Starts must strictly ascend for the reader's binary search.
    if (i > 0 && entries[i].start <= entries[i - 1].start) return false;
  }
  Writer w;
  w.u32(0);
  w.u32(0);
  // Shared texts first: countries reached by byte-2 redirects, areas reached by area redirects.
  std::map<std::string, uint32_t> pool;
  auto pooled = [&](const std::string& text) {
    auto it = pool.find(text);
    if (it != pool.end()) return it->second;
    uint32_t at = w.size();
    w.text(text);
    pool.emplace(text, at);
    return at;
  };
  // Every shared text is pooled before any record is written, so each distinct country or area
  // gets one fixed offset and is written once.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].country_mode == 2 || entries[i].country_mode == 3) pooled(gbk[i].country);
    if (entries[i].area_mode == 1 || entries[i].area_mode == 2) pooled(gbk[i].area);
  }
  auto area_part = [&](size_t i) {
    switch (entries[i].area_mode) {
      case 1:
      case 2:
        w.u8(entries[i].area_mode);
        w.u24(pool[gbk[i].area]);
        break;
      // Offset 0 is read back as an empty area.
      case 3:
        w.u8(2);
        w.u24(0);
        break;
      default:
        w.text(gbk[i].area);
    }
  };
  std::vector<uint32_t> records(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    records[i] = w.size();
    w.u32(entries[i].end);
    switch (entries[i].country_mode) {
      case 1:  // byte 1 to a block holding the country text and the area
        w.u8(1);
        // The block starts just past these three bytes: for a record at 40 the mark sits at 44,
        // the offset at 45..47 and the block at 48.
        w.u24(w.size() + 3);
        w.text(gbk[i].country);
        area_part(i);
        break;
      case 2:
        w.u8(2);
        w.u24(pool[gbk[i].country]);
        area_part(i);
        break;
      case 3:  // byte 1 to a block that redirects with byte 2 to the country text
        w.u8(1);
        w.u24(w.size() + 3);
        w.u8(2);
        w.u24(pool[gbk[i].country]);
        area_part(i);
        break;
      default:
        w.text(gbk[i].country);
        area_part(i);
    }
  }
  uint32_t first = w.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    w.u32(entries[i].start);
    w.u24(records[i]);
  }
  // Offset of the last entry: two entries with first = 200 end at 214, so last is 207.
  uint32_t last = w.size() - kIndexEntrySize;
  // Every offset must fit a 3-byte field, so a file of 16 MiB or more is refused.
  if (w.size() >= (1u << 24)) return false;
  w.patch32(0, first);
  w.patch32(4, last);
  *out = std::move(w.bytes());
  return true;
}

void trim_blanks(std::string* s) {
  const char* blanks = " \t\r\n";
  size_t end = s->find_last_not_of(blanks);
  if (end == std::string::npos) {
    s->clear();
    return;
  }
  s->erase(end + 1);
  s->erase(0, s->find_first_not_of(blanks));
}

bool for_each_table_line(const std::string& text, const std::function<bool(const std::string& line, int number)>& take) {
  size_t pos = 0;
  int line_number = 0;
  while (pos < text.size()) {
    // A last line without a line feed is still read; a CR before the feed goes with the trim.
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // Skipped lines still count, so numbers match the source's lines.
    ++line_number;
    trim_blanks(&line);
    if (line.empty() || line[0] == '#') continue;
    if (!take(line, line_number)) return false;
  }
  return true;
}

bool parse_ip_table_source(const std::string& text, std::vector<IpLocationEntry>* entries, std::string* error) {
  entries->clear();
  const bool read = for_each_table_line(text, [&](const std::string& line, int line_number) {
    size_t bar1 = line.find('|');
    size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    if (bar2 == std::string::npos) {
      *error = "line " + std::to_string(line_number) + ": expected start|end|location";
      return false;
    }
    IpLocationEntry e;
    e.start = ip_text_to_number(line.substr(0, bar1).c_str());
    e.end = ip_text_to_number(line.substr(bar1 + 1, bar2 - bar1 - 1).c_str());
    std::string location = line.substr(bar2 + 1);
    size_t blank = location.find(' ');
    e.country = location.substr(0, blank);
    e.area = blank == std::string::npos ? std::string() : location.substr(blank + 1);
    // Every country is pooled and reached by a byte-2 redirect; an area is pooled too, or uses the
    // empty-area redirect when absent.
    e.country_mode = 2;
    e.area_mode = e.area.empty() ? 3 : 1;
    if (e.end < e.start || (!entries->empty() && e.start <= entries->back().end)) {
      *error = "line " + std::to_string(line_number) + ": ranges must ascend and not overlap";
      return false;
    }
    entries->push_back(std::move(e));
    return true;
  });
  if (!read) return false;
  if (entries->empty()) {
    *error = "no entries";
    return false;
  }
  return true;
}
