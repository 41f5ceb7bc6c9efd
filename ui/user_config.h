// The per-user configuration that stands in for the registry key KESTRAVOL: a wxFileConfig at
// $XDG_CONFIG_HOME/KESTRAVOL/Quarvex.conf (~/.config when unset). The workspace section "Settings"
// holds ApplicationLook; "Recent File List" holds the four recent projects. With no XDG_CONFIG_HOME, no
// HOME and no home folder in the user database, the folder is <tmp>/KESTRAVOL-<uid>, used only while it
// is the operator's own private folder (mode 0700, not a link); otherwise no settings are kept for the run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class wxFileConfig;
class wxConfigBase;

// The settings file; empty when the operator has no settings folder to keep them in.
std::filesystem::path user_config_path();
// Where the lock of the one-instance-per-operator test lives: the operator's home folder, else the private
// <tmp>/KESTRAVOL-<uid>; empty when there is neither (the test is then not made).
std::filesystem::path single_instance_lock_folder();
// The settings, read from and written to user_config_path(); when that is empty, or something there is not
// a readable regular file, the defaults, kept nowhere.
std::unique_ptr<wxFileConfig> open_user_config();

// The stored visual style; 32839 when missing or not one of the ten ids.
int read_application_look(wxConfigBase* config);
// Writes the style and flushes the file at once.
void write_application_look(wxConfigBase* config, int style_id);

constexpr const char* kRecentFilesGroup = "/Recent File List";

// The folder the project file dialogs start in: the folder of the project last saved or opened when it
// is still there, else the operator's home folder.
std::string last_project_folder(wxConfigBase* config);
// Remembers the folder of a project file just saved or opened ("/Settings/ProjectFolder").
void remember_project_folder(wxConfigBase* config, const std::string& project_file);
