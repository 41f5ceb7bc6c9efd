// Writing a whole file safely: a temporary file beside the target, every write checked, fsync, rename
// over the target, fsync of the folder. On failure the old file is left as it was and no temporary file
// stays behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Returns true on success; on failure writes the reason (the system's strerror text, or why a link was not
// followed) into *error when given and leaves errno at the failure's error number. A symbolic link is
// written through (its final target is replaced, the link stays), but only as the kernel follows links in
// shared folders (fs.protected_symlinks): a link in a sticky folder that anyone may write is followed only
// when it belongs to this process's file-system user or to the folder's owner; otherwise nothing is written
// (EACCES). An existing file keeps its mode and, as far as this process may give them, its group and owner
// (a file the operator may write but does not own becomes the operator's); a new file gets 0666 less the
// umask. Temporary files ".NAME.XXXXXX" that a killed save left beside the target are removed first.
// Where the folder refuses the replace but the existing regular file may be written (a folder the process
// may not write, or a sticky folder and a file of another user), the file is written in place instead:
// every write checked, cut to the new length, synced; it keeps its inode, mode and owner.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

// The file a write to this path replaces: the path itself, or the end of its chain of symbolic links (as
// far as the links may be followed; empty when a link of the chain may not).
std::filesystem::path resolve_write_target(const std::filesystem::path& target);
// Removes the temporary files of earlier saves of this target whose writer is gone (a running save holds
// a lock on its own). Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace platform
