// Reading and writing INI files key by key, as the configuration files (system.cfg, tooltips.cfg,
// menu.cfg) expect: sections and keys compared without regard to ASCII case, a default per key,
// values cut to the caller's buffer size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Returns the value of [section] key in the file, trimmed of blanks and tabs at both ends and cut to
// size - 1 bytes (on a UTF-8 character boundary); the default (cut likewise) when the file, the section
// or the key is missing. A size of 0 gives an empty text. A file that cannot be read, or is no regular
// file (a FIFO, a device, a folder: never opened), counts as missing.
std::string ini_read_string(const std::filesystem::path& file, const char* section, const char* key,
                            const char* default_value, std::size_t size);

// The value of [section] key as ini_read_string gives it, or nothing when the file, the section or the
// key is missing (a key present with an empty value gives an empty text).
std::optional<std::string> ini_lookup_string(const std::filesystem::path& file, const char* section, const char* key,
                                             std::size_t size);

// The value read as a decimal integer (leading blanks and a sign allowed, the digits up to the first
// other character; no digits gives 0); the default when the key is missing.
int ini_read_int(const std::filesystem::path& file, const char* section, const char* key, int default_value);

// Sets [section] key = value, keeping every other line of the file as it was (comments included).
// Adds the section and/or key when missing; creates the file when absent. The file is replaced through
// a temporary file beside it. Returns false (and leaves the old file intact) when any write fails, or when
// something is there that cannot be read as a regular file.
bool ini_write_string(const std::filesystem::path& file, const char* section, const char* key, const char* value);

}  // namespace platform
