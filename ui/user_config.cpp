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

std::filesystem::path user_config_path() {
  std::filesystem::path dir = user_settings_dir_from_environment();
  if (dir.empty()) dir = std::filesystem::temp_directory_path() / ("KESTRAVOL-" + std::to_string(::getuid()));
  return dir / "Quarvex.conf";
}

std::unique_ptr<wxFileConfig> open_user_config() {
  std::filesystem::path file = user_config_path();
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
  if (!absent && fd < 0) return std::make_unique<wxFileConfig>(wxS("Quarvex"), wxS("KESTRAVOL"), wxEmptyString,
                                                                wxEmptyString, 0);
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
