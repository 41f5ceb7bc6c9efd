#include "platform/ini_file.h"

#include "platform/regular_file.h"
#include "platform/safe_write.h"

#include <cerrno>
#include <string_view>
#include <vector>

namespace platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string cut_utf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

constexpr std::size_t kMaxIniFileSize = 16 << 20;

struct FileLines {
  std::vector<std::string> lines;
  bool exists = false;     // the file was read
  bool read_error = false; // the file is there but could not be read whole
  bool crlf = true;        // line ends of the file (CR LF for a new file)
};

FileLines read_lines(const std::filesystem::path& file) {
  FileLines result;
  std::string bytes;
  int error = 0;
  if (!read_regular_file(file, &bytes, kMaxIniFileSize, &error)) {
    // Missing, unreadable, or no regular file (a FIFO, a device, a folder): no lines. Anything but a
    // missing file is never replaced by a write either.
    result.read_error = error != ENOENT;
    return result;
  }
  result.exists = true;
  bool first = true;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    const bool has_end = end != std::string::npos;
    if (!has_end) end = bytes.size();
    std::string line = bytes.substr(begin, end - begin);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    if (first && has_end) result.crlf = cr;  // judged by the first line that has a line end
    first = false;
    result.lines.push_back(std::move(line));
    begin = end + 1;
  }
  return result;
}

// Section name of a "[name]" line, or nullopt-like empty with *is_section false.
bool section_of(std::string_view line, std::string_view* name) {
  std::string_view t = trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  std::size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  *name = trim(t.substr(1, close - 1));
  return true;
}

bool key_of(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(t.substr(0, eq));
  *value = trim(t.substr(eq + 1));
  return true;
}

}  // namespace

std::optional<std::string> ini_lookup_string(const std::filesystem::path& file, const char* section, const char* key,
                                             std::size_t size) {
  const FileLines file_lines = read_lines(file);
  bool in_section = false;
  for (const std::string& line : file_lines.lines) {
    std::string_view name;
    if (section_of(line, &name)) {
      in_section = iequals(name, section);
      continue;
    }
    if (!in_section) continue;
    std::string_view k, v;
    if (key_of(line, &k, &v) && iequals(k, key)) return size == 0 ? std::string() : cut_utf8(v, size - 1);
  }
  return std::nullopt;
}

std::string ini_read_string(const std::filesystem::path& file, const char* section, const char* key,
                            const char* default_value, std::size_t size) {
  if (size == 0) return {};
  if (std::optional<std::string> value = ini_lookup_string(file, section, key, size)) return *value;
  return cut_utf8(default_value ? default_value : "", size - 1);
}

int ini_read_int(const std::filesystem::path& file, const char* section, const char* key, int default_value) {
  const std::string marker = "\x01";
  std::string v = ini_read_string(file, section, key, marker.c_str(), 256);
  if (v == marker) return default_value;
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    if (n > 2147483648LL) n = 2147483648LL;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) n = 2147483647LL;
  return static_cast<int>(n);
}

bool ini_write_string(const std::filesystem::path& file, const char* section, const char* key, const char* value) {
  // A text with a line break, a key with '=' or a section name with ']' would change other entries.
  const auto breaks = [](const char* t, const char* forbidden) {
    return !t || std::string_view(t).find_first_of(forbidden) != std::string_view::npos;
  };
  if (breaks(section, "\r\n]") || breaks(key, "\r\n=") || breaks(value, "\r\n")) return false;
  if (trim(key).empty()) return false;

  FileLines file_lines = read_lines(file);
  std::error_code ec;
  // A file that is there but cannot be read whole is never replaced by what little was read.
  if (file_lines.read_error || (!file_lines.exists && std::filesystem::exists(file, ec)) || ec) return false;
  std::vector<std::string>& lines = file_lines.lines;
  const std::string entry = std::string(key) + "=" + value;

  bool in_section = false, done = false;
  std::ptrdiff_t section_end = -1;  // index after the last line of the wanted section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view name;
    if (section_of(lines[i], &name)) {
      if (in_section) break;
      in_section = iequals(name, section);
      if (in_section) section_end = static_cast<std::ptrdiff_t>(i) + 1;
      continue;
    }
    if (!in_section) continue;
    std::string_view k, v;
    if (key_of(lines[i], &k, &v) && iequals(k, key)) {
      lines[i] = entry;
      done = true;
    } else if (!trim(lines[i]).empty()) {
      section_end = static_cast<std::ptrdiff_t>(i) + 1;
    }
  }
  if (!done) {
    if (section_end >= 0) {
      lines.insert(lines.begin() + section_end, entry);
    } else {
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back(std::string("[") + section + "]");
      lines.push_back(entry);
    }
  }
  const char* line_end = file_lines.crlf ? "\r\n" : "\n";
  std::string text;
  for (const std::string& l : lines) text += l + line_end;
  return write_file_atomically(file, text, nullptr);
}

}  // namespace platform
