// The dissection library's personal plug-in folder (~/.local/lib/wireshark/plugins, from which it runs Lua
// scripts even when it loads no binary plug-ins) is the operator's own. While the process holds
// capabilities the library is shown a folder that does not exist instead.
#pragma once

// From now on the library's personal plug-in folders are a folder no one can create.
void block_personal_plugins();
bool personal_plugins_blocked();
// The place the library is pointed at instead of the operator's configuration and plug-in folders: below
// /proc/self, where no file can be made.
constexpr const char* kNoPersonalFolder = "/proc/self/quarvex-none";
