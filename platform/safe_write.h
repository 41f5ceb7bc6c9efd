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
// written through (its final target is replaced, the link stays), but only a link that belongs to this
// process's file-system user or to root, wherever it lies: another user's link is not followed and nothing
// is written (EACCES). A target that exists and is no regular file (a device, a FIFO, a folder) is not
// written (EINVAL). An existing file keeps its mode and, as far as this process may give them, its group and owner
// (a file the operator may write but does not own becomes the operator's); a new file gets 0666 less the
// umask. Temporary files ".NAME.XXXXXX" that a killed save left beside the target are removed first.
// Where the folder refuses the replace but the existing regular file may be written (a folder the process
// may not write, or a sticky folder and a file of another user), the file is written in place instead:
// every write checked, cut to the new length, synced; it keeps its inode, mode and owner.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

// The file a write to this path replaces: the path walked part by part as the kernel walks it, every
// symbolic link on the way (a folder's or the file's) replaced by what it points to, ".." taken after the
// link; empty when a link on the way may not be followed (another user's). A relative path stays relative.
std::filesystem::path resolve_write_target(const std::filesystem::path& target);
// The same for a writer: false, with why in *error (when given) and errno EACCES, when a link on the way
// belongs to another user than this process's file-system user and root.
bool resolve_link_for_writing(const std::filesystem::path& requested, std::filesystem::path* target,
                              std::string* error);
// Removes the temporary files of earlier saves of this target whose writer is gone (a running save holds
// a lock on its own). Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace platform
