// Where the program finds its configuration and writes its data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The folder of the program file (set at start-up; tests point it at a temporary folder).
extern std::filesystem::path g_install_dir;

// Sets g_install_dir to the folder of /proc/self/exe.
void init_install_dir_from_executable();

// install/conf/<name>
std::filesystem::path conf_path(const char* name);
// install/../conf/<name> (netdatafilter.cfg)
std::filesystem::path parent_conf_path(const char* name);
// The operator's home folder: HOME when it is an absolute path to a folder, else the user database's entry
// of this process's effective user when that is a folder; empty when neither gives one (a service account's
// home such as /nonexistent counts as none).
std::filesystem::path operator_home();

// Where data/, tmp/ and crash/ usually go: the install folder when this process may write it, else
// $XDG_DATA_HOME/quarvex, else <home>/.local/share/quarvex; empty without a home folder.
std::filesystem::path data_root();

// The folder the private fallback folder goes in: empty = $TMPDIR when it is an absolute path, else /tmp
// (tests point it at a temporary folder).
extern std::filesystem::path g_private_tmp_dir;
// The private fallback for data/, tmp/ and crash/: <tmp>/quarvex-<effective user id>.
std::filesystem::path private_fallback_root();

// A folder for files that are the operator's alone, held open.
struct PrivateDataFolder {
  int fd = -1;                  // the folder (O_PATH, for openat and the like); -1: none
  std::filesystem::path path;   // its path (empty: none)
  std::filesystem::path usual;  // the folder under data_root() (empty without a home folder)
  std::string usual_refused;    // why the usual folder was not used (empty when it was)
  std::string refused;          // fd < 0: why the private fallback could not be used either

  PrivateDataFolder() = default;
  ~PrivateDataFolder();
  PrivateDataFolder(PrivateDataFolder&& other) noexcept;
  PrivateDataFolder(const PrivateDataFolder&) = delete;
  PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;
  PrivateDataFolder& operator=(PrivateDataFolder&&) = delete;
};
// <data root>/<parts...> when every folder of it is the operator's own, no link, and no other user may
// write it (platform::open_private_folder; missing folders are made 0700); else the same under the
// private fallback, whose root must be 0700; else none. Tells nobody: the caller says what it chose.
PrivateDataFolder open_private_data_folder(const std::vector<std::string>& parts);

// ---- Settings the operator changes ----
//
// The files in install/conf are the shipped defaults; they are read, and never need to be writable. A
// setting the operator changes (system.cfg [INIT] from the adapter page, the three alias files) is
// written into the shipped file only when this process may write it (the operator installed the
// program, or runs it from the build tree); otherwise into a file of the same name in the operator's own
// settings folder. Reading takes the operator's file first:
//   - an INI file (system.cfg) key by key: a key the operator's copy holds overrides the shipped one,
//     every other key comes from the shipped file;
//   - a whole file (an alias file): the operator's copy when it exists, else the shipped file.
// Once the operator's copy holds a setting, later changes of it go there too (it is the one read), so a
// change never lands in a file that the reader then ignores.

// The operator's settings folder; empty = none (only the shipped files count). Start-up sets it from the
// environment; tests point it at a temporary folder.
extern std::filesystem::path g_user_settings_dir;
// $XDG_CONFIG_HOME/KESTRAVOL when XDG_CONFIG_HOME is an absolute path, else ~/.config/KESTRAVOL (the home
// folder of operator_home()). Also holds the per-user Quarvex.conf.
std::filesystem::path user_settings_dir_from_environment();
// Sets g_user_settings_dir from the environment.
void init_user_settings_dir_from_environment();

// The operator's copy of a settings file (empty without a settings folder).
std::filesystem::path user_settings_path(const char* name);
// Where a whole settings file is read from: the operator's copy when it exists, else install/conf/<name>.
std::filesystem::path settings_read_path(const char* name);
// Where a whole settings file is written: the operator's copy when it exists; else the shipped file when
// this process may replace it (its folder writable, the file writable or absent); else the operator's
// copy, its folder made (0700) when missing.
std::filesystem::path settings_write_path(const char* name);

// [section] key of a settings INI file: the operator's value, else the shipped one, else the default;
// cut as platform::ini_read_string cuts.
std::string settings_read_string(const char* name, const char* section, const char* key, const char* default_value,
                                 std::size_t size);
// Sets [section] key in the file the rule above names (the operator's copy when it holds the key already;
// else the shipped file when writable, falling back to the operator's copy when that write fails). The
// rest of the file stays as it was. *written is the file written (or tried last). False when no file
// could be written.
bool settings_write_string(const char* name, const char* section, const char* key, const char* value,
                           std::filesystem::path* written = nullptr);
