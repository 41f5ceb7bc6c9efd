#include "ui/user_config.h"

#include <cstdlib>

#include <wx/fileconf.h>

#include "ui/command_ids.h"
#include "ui/visual_styles.h"

std::filesystem::path user_config_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
  }
  return base / "KESTRAVOL" / "Quarvex.conf";
}

std::unique_ptr<wxFileConfig> open_user_config() {
  std::filesystem::path file = user_config_path();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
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
