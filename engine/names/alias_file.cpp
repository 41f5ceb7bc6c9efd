/*
 * Reads and writes alias files: reading cuts and trims each line, splits it at its first caret and
 * feeds key and alias to a callback or collects them as rows. Writing formats rows as CR LF lines
 * and hands the text to an atomic file write.
 */
#include "engine/names/alias_file.h"

#include <cstdio>
#include <cstring>

#include "engine/config/text_helpers.h"
#include "engine/base/text_codec.h"
#include "platform/regular_file.h"
#include "platform/safe_write.h"

namespace {

constexpr std::size_t kAliasReadMax = 1023;

}  // namespace

bool read_alias_file(const std::filesystem::path& file,
                     const std::function<void(const char* key, const char* alias)>& add) {
  std::FILE* in = platform::fopen_regular_file(file);
  if (!in) return false;
  char line[kAliasReadMax + 1];
  while (std::fgets(line, sizeof line, in)) {
    std::size_t n = std::strlen(line);
    // A line with no line feed that did not end the file was longer than the buffer; its remainder
    // is drained so the next fgets starts on the following line.
    if (n > 0 && line[n - 1] != '\n' && !std::feof(in)) {
      // Over-long line: the rest up to its end is not read as a line of its own.
      int c;
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
    }
    line[gbk_length_cut(std::string_view(line, n), kAliasLineMax).size()] = '\0';
    trim_text(line);
    char* caret = std::strchr(line, '^');
    if (!caret) continue;
    *caret = '\0';
    add(line, caret + 1);
  }
  std::fclose(in);
  return true;
}

bool read_alias_file(const std::filesystem::path& file, std::vector<AliasLine>* lines) {
  lines->clear();
  return read_alias_file(file, [lines](const char* key, const char* alias) { lines->push_back({key, alias}); });
}

std::string format_alias_file(const std::vector<AliasLine>& lines) {
  std::string text;
  for (const AliasLine& l : lines) {
    text += l.key;
    text += '^';
    text += l.alias;
    // The CR LF is removed again by trim_text when the file is read back.
    text += "\r\n";
  }
  return text;
}

bool write_alias_file(const std::filesystem::path& file, const std::vector<AliasLine>& lines, std::string* error) {
  return platform::write_file_atomically(file, format_alias_file(lines), error);
}

bool alias_line_fits(std::string_view key, std::string_view alias) {
  // The 1 counts the caret that joins key and alias.
  return gbk_length(key) + 1 + gbk_length(alias) <= kAliasLineMax;
}
