// Folders for the files that are the operator's alone (capture files, the temporary capture file, crash
// reports): made private when missing, and used only when nobody else can put something in them or move
// them away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Opens the folder <root>/<parts...> and returns a descriptor of it (O_PATH, close-on-exec: a folder for
// openat and the like), or -1 with errno and the reason for the operator in *why (when given). Missing
// folders are made with mode 0700. The path is walked part by part without following a link (a link on the
// way to the root is followed only when it belongs to this process's file-system user or to root, as a save
// follows it):
//   - the root and every folder below it must belong to this process's effective user, be no symbolic link,
//     and give no other user the right to write (no group or other write bit); with `private_root` the
//     root may give the group and the others no right at all;
//   - each folder above the root must belong to root or to that user, and be sticky where others may
//     write it (as /tmp): nobody else can then move the root away or put another folder in its place.
int open_private_folder(const std::filesystem::path& root, const std::vector<std::string>& parts,
                        bool private_root, std::string* why);

}  // namespace platform
