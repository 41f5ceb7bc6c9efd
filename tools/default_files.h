// Putting the files the build makes (the default configuration, the IP-location database) into a conf/
// folder without ever replacing one the program or the operator changed: a file is added when it is
// missing, and replaced only when it is still the one the build put there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

enum class PlaceResult { kWritten, kReplaced, kUpToDate, kKeptOperatorsOwn, kFailed };

// Puts the made bytes at the target path, atomically. A missing target is written; a target with the same
// bytes is left alone; any other regular file is replaced only when `ours` says the build made it and
// nobody changed it since; a symbolic link or anything that is not a regular file is the operator's own.
PlaceResult place_made_file(const std::vector<uint8_t>& made, const std::filesystem::path& target,
                            const std::function<bool(const std::vector<uint8_t>& old)>& ours, std::string* error);

// The stamps of a folder's default files: for each file the build placed there, the stamp of the bytes it
// placed (a file whose bytes still have that stamp was not changed since). Kept in the folder's
// kDefaultStampsFile, one line "<stamp in hex> <name>" each.
extern const char kDefaultStampsFile[];
using DefaultStamps = std::map<std::string, uint64_t>;
uint64_t content_stamp(const std::vector<uint8_t>& bytes);  // FNV-1a, 64 bits
DefaultStamps read_default_stamps(const std::filesystem::path& folder);
bool write_default_stamps(const std::filesystem::path& folder, const DefaultStamps& stamps, std::string* error);

// Puts the default file `source` into `folder` under its own name (place_made_file, with the folder's
// stamps telling a file the build placed and nobody changed) and records the stamp of what is placed.
PlaceResult place_default_file(const std::filesystem::path& source, const std::filesystem::path& folder,
                               DefaultStamps* stamps, std::string* error);
