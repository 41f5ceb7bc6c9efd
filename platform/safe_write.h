// Writing a whole file safely: a temporary file beside the target, every write and the close checked,
// fsync, then rename over the target. On failure the old file is left as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Returns true on success; on failure writes the system's reason (strerror text) into *error when given.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

}  // namespace platform
