/*
 * Reads the four [SUPPORT] texts of system.cfg, each empty when missing; port is not read and
 * keeps its member default.
 */
#include "ui/support_settings.h"

#include "platform/ini_file.h"

SupportSettings read_support_settings(const std::filesystem::path& system_cfg) {
  SupportSettings s;
  s.host = platform::ini_read_string(system_cfg, "SUPPORT", "SUPPORTHOST", "", 256);
  s.email = platform::ini_read_string(system_cfg, "SUPPORT", "SUPPORTEMAIL", "", 256);
  s.page = platform::ini_read_string(system_cfg, "SUPPORT", "SUPPORTPAGE", "", 1024);
  s.maker_url = platform::ini_read_string(system_cfg, "SUPPORT", "MAKERURL", "", 1024);
  return s;
}
