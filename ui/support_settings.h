// Settings of the crash reporter and the About dialog: system.cfg [SUPPORT], every key empty by default.
//   SUPPORTHOST, SUPPORTEMAIL, SUPPORTPAGE (crash reporter), MAKERURL (the About dialog's link).
#pragma once

#include <filesystem>
#include <string>

struct SupportSettings {
  std::string host;
  std::string email;
  std::string page;
  std::string maker_url;
  int port = 9999;
};

SupportSettings read_support_settings(const std::filesystem::path& system_cfg);
