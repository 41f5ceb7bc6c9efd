#include "ui/user_config.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <string>

#include <wx/fileconf.h>
#include <wx/utils.h>

#include "engine/config/engine_paths.h"
#include "platform/regular_file.h"
#include "ui/command_ids.h"
#include "ui/visual_styles.h"

namespace {

// The settings folder in the shared temporary folder, when the operator has no other: used only when it is
// the operator's own private folder (made now, or made so on an earlier run). Another user could have made
// it first, or put a link or an open folder there, to read or plant the settings: empty then.
std::filesystem::path private_temp_settings_dir() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  const std::filesystem::path dir = temp / ("KESTRAVOL-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return {};
  return dir;
}

// Settings that are the defaults and are kept nowhere: nothing is read, nothing written.
std::unique_ptr<wxFileConfig> unkept_config() {
  return std::make_unique<wxFileConfig>(wxS("Quarvex"), wxS("KESTRAVOL"), wxEmptyString, wxEmptyString, 0);
}

}  // namespace

std::filesystem::path user_config_path() {
  std::filesystem::path dir = user_settings_dir_from_environment();
  if (dir.empty()) dir = private_temp_settings_dir();
  return dir.empty() ? std::filesystem::path() : dir / "Quarvex.conf";
}

std::filesystem::path single_instance_lock_folder() {
  const std::filesystem::path home = operator_home();
  return home.empty() ? private_temp_settings_dir() : home;
}

std::unique_ptr<wxFileConfig> open_user_config() {
  std::filesystem::path file = user_config_path();
  if (file.empty()) return unkept_config();
  // The operator's settings folder is theirs alone.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path().parent_path(), ec);
  ::mkdir(file.parent_path().c_str(), 0700);
  // Something there that is no readable regular file (a FIFO would block the start, a device never end) is
  // left alone: the settings are then the defaults and are not kept.
  struct stat st {};
  const bool absent = ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
  const int fd = absent ? -1 : platform::open_regular_file(file);
  if (fd >= 0) ::close(fd);
  if (!absent && fd < 0) return unkept_config();
  auto config = std::make_unique<wxFileConfig>(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8(file.c_str()),
                                               wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config->EnableAutoSave();
  return config;
}

int read_application_look(wxConfigBase* config) {
  long id = cmd::kStyleDefault;
  if (config) config->Read(wxS("/Settings/ApplicationLook"), &id, cmd::kStyleDefault);
  return find_visual_style(static_cast<int>(id)) ? static_cast<int>(id) : cmd::kStyleDefault;
}

void write_application_look(wxConfigBase* config, int style_id) {
  if (!config) return;
  config->Write(wxS("/Settings/ApplicationLook"), static_cast<long>(style_id));
  config->Flush();
}

std::string last_project_folder(wxConfigBase* config) {
  wxString folder;
  if (config && config->Read(wxS("/Settings/ProjectFolder"), &folder) && !folder.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::u8path(folder.utf8_string()), ec)) return folder.utf8_string();
  }
  return wxGetHomeDir().utf8_string();
}

void remember_project_folder(wxConfigBase* config, const std::string& project_file) {
  if (!config) return;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::u8path(project_file), ec).parent_path();
  if (ec || folder.empty()) return;
  config->Write(wxS("/Settings/ProjectFolder"), wxString::FromUTF8(folder.c_str()));
  config->Flush();
}
