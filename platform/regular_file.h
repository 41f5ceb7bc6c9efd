// Opening a file that the program reads (configuration files, per-user settings, alias files, the
// IP-location database, project files, capture files) without ever blocking, and only when it is a regular
// file: a FIFO, a device, a socket or a folder in its place is refused like an unreadable file. Opening a
// FIFO for reading would wait for a writer; reading a device may never end.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// errno of a path that names something other than a regular file (a folder gives EISDIR).
constexpr int kNotRegularFile = EINVAL;

// A read-only descriptor (close-on-exec, in blocking mode for its reads) of the regular file the path
// names, links followed. -1 with errno when it cannot be opened or is no regular file (EISDIR for a
// folder, kNotRegularFile for anything else).
int open_regular_file(const std::filesystem::path& path);

// The same as a stdio stream for binary reading; null with errno.
std::FILE* fopen_regular_file(const std::filesystem::path& path);

// Reads the whole regular file into *bytes (at most max_bytes: a longer file fails with EFBIG). False with
// *error (an errno value) when it cannot be opened, is no regular file or a read fails.
bool read_regular_file(const std::filesystem::path& path, std::string* bytes, std::size_t max_bytes, int* error);

// "/proc/self/fd/N": a name under which a library that opens files by name (libwiretap) opens exactly the
// file behind the descriptor.
std::string descriptor_path(int fd);

}  // namespace platform
