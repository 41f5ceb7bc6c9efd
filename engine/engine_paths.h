// Where the program finds its configuration and writes its data.
#pragma once

#include <filesystem>
#include <string>

// The folder of the program file (set at start-up; tests point it at a temporary folder).
extern std::filesystem::path g_install_dir;

// Sets g_install_dir to the folder of /proc/self/exe.
void init_install_dir_from_executable();

// install/conf/<name>
std::filesystem::path conf_path(const char* name);
// install/../conf/<name> (netdatafilter.cfg)
std::filesystem::path parent_conf_path(const char* name);
// Where data/ and tmp/ go: the install folder when it is writable, else $XDG_DATA_HOME/quarvex
// (~/.local/share/quarvex).
std::filesystem::path data_root();
