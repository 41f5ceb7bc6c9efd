/*
 * Installs a build's default files into a folder without overwriting files the operator has
 * changed. place_default_file reads a source file and passes it to place_made_file. That function
 * writes the file atomically when the target is absent and leaves it alone when it is already
 * identical. A differing regular file is replaced only when the ours check says its content is the
 * build's: its content stamp must equal the one recorded under its name. Stamps are 64-bit hashes
 * of file contents, kept as text in a file inside the folder. Callers load them with
 * read_default_stamps, pass the map through each place_default_file call, which updates it, and
 * then save it with write_default_stamps.
 */
#include "tools/default_files.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "platform/regular_file.h"
#include "platform/safe_write.h"

// Name of the stamps file inside the target folder; write_default_stamps always writes it there,
// and read_default_stamps reads it from there.
const char kDefaultStampsFile[] = ".defaults-stamps";

namespace {

// An empty file reads as an empty vector and true; only a failed open or a stream left bad makes
// this fail.
bool read_bytes(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

PlaceResult place_made_file(const std::vector<uint8_t>& made, const std::filesystem::path& target,
                            const std::function<bool(const std::vector<uint8_t>& old)>& ours, std::string* error) {
  struct stat st;
  // lstat does not follow symbolic links, so a link at the target is not a regular file and is
  // kept as the operator's own, even when it points at one.
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return PlaceResult::kKeptOperatorsOwn;
    std::vector<uint8_t> old;
    if (!read_bytes(target, &old)) {
      *error = "cannot read " + target.string();
      return PlaceResult::kFailed;
    }
    // Identical content returns before ours is asked, so nothing is written.
    if (old == made) return PlaceResult::kUpToDate;
    if (!ours(old)) return PlaceResult::kKeptOperatorsOwn;
  }
  std::error_code ec;
  // The error is ignored here; a folder that could not be made shows up as the write failure
  // below.
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string reason;
  if (!platform::write_file_atomically(
          target, std::string_view(reinterpret_cast<const char*>(made.data()), made.size()), &reason)) {
    *error = "cannot write " + target.string() + ": " + reason;
    return PlaceResult::kFailed;
  }
  return exists ? PlaceResult::kReplaced : PlaceResult::kWritten;
}

uint64_t content_stamp(const std::vector<uint8_t>& bytes) {
  // Each byte is XORed into the hash and the result is multiplied by the second constant; an empty
  // input returns the starting constant unchanged.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

DefaultStamps read_default_stamps(const std::filesystem::path& folder) {
  DefaultStamps stamps;
  std::string text;
  int err = 0;
  // A stamps file that is missing or not a regular file counts as empty: nothing is taken as the build's.
  if (!platform::read_regular_file(folder / kDefaultStampsFile, &text, 1 << 20, &err)) return stamps;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    // The first space must have at least one character on each side: "ff a b" stores "a b" under
    // stamp 0xff, while "ff", " ff" and "ff " are skipped.
    if (space == std::string::npos || space == 0 || space + 1 >= line.size()) continue;
    uint64_t stamp = 0;
    char end = 0;
    // The trailing %c catches anything after the hex digits: "ffz" gives 2 and is skipped, while
    // "ff" gives 1 and is kept.
    if (std::sscanf(line.substr(0, space).c_str(), "%" SCNx64 "%c", &stamp, &end) != 1) continue;
    stamps[line.substr(space + 1)] = stamp;
  }
  return stamps;
}

bool write_default_stamps(const std::filesystem::path& folder, const DefaultStamps& stamps, std::string* error) {
  std::string text;
  for (const auto& [name, stamp] : stamps) {
    char hex[17];
    // The stamp is zero-padded to 16 lowercase hex digits, and hex holds those plus the
    // terminator; stamp 255 is written as "00000000000000ff name".
    std::snprintf(hex, sizeof hex, "%016" PRIx64, stamp);
    text += std::string(hex) + " " + name + "\n";
  }
  std::string reason;
  if (!platform::write_file_atomically(folder / kDefaultStampsFile, text, &reason)) {
    *error = "cannot write " + (folder / kDefaultStampsFile).string() + ": " + reason;
    return false;
  }
  return true;
}

PlaceResult place_default_file(const std::filesystem::path& source, const std::filesystem::path& folder,
                               DefaultStamps* stamps, std::string* error) {
  std::vector<uint8_t> made;
  if (!read_bytes(source, &made)) {
    *error = "cannot read " + source.string();
    return PlaceResult::kFailed;
  }
  const std::string name = source.filename().string();
  const auto ours = [&](const std::vector<uint8_t>& old) {
    const auto it = stamps->find(name);
    return it != stamps->end() && it->second == content_stamp(old);
  };
  const PlaceResult result = place_made_file(made, folder / name, ours, error);
  // Kept and failed results leave the map's entry as it was, so a file the operator edited keeps a
  // stamp that no longer matches it and stays protected on later runs.
  if (result == PlaceResult::kWritten || result == PlaceResult::kReplaced || result == PlaceResult::kUpToDate)
    (*stamps)[name] = content_stamp(made);
  return result;
}
