// The alias files conf/ipname.cfg, macname.cfg and portname.cfg: one "key^alias" line per alias, UTF-8,
// lines ended by CR LF. The engine's alias maps and the alias dialogs read them with the same rules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct AliasLine {
  std::string key;
  std::string alias;
  bool operator==(const AliasLine&) const = default;
};

// What a line keeps when it is read, counted in GBK bytes (gbk_length: a Chinese character counts 2); a
// saved line must fit into it.
constexpr std::size_t kAliasLineMax = 255;

// Reads the file line by line: a line is cut on a character to what counts at most 255 GBK bytes (the
// rest of an over-long line is not read as a line of its own), trimmed of blanks, tabs, CR and LF,
// and split at its first '^' into key and alias (further carets stay in the alias; neither part is
// trimmed again). Lines without '^' are skipped. False when the file cannot be opened.
bool read_alias_file(const std::filesystem::path& file, const std::function<void(const char* key, const char* alias)>& add);
bool read_alias_file(const std::filesystem::path& file, std::vector<AliasLine>* lines);

// The file's text: "key^alias\r\n" per row, in order.
std::string format_alias_file(const std::vector<AliasLine>& lines);
// Writes the rows through a temporary file beside the target; false (with the system's reason) when the
// file could not be written; the old file is then left as it was.
bool write_alias_file(const std::filesystem::path& file, const std::vector<AliasLine>& lines, std::string* error);

// Whether the row's line "key^alias" fits into what is read back (255 GBK bytes).
bool alias_line_fits(std::string_view key, std::string_view alias);
