// Reading conf/menu.cfg and the texts built from its entries (no windows here: the fuzz target reads the
// file through the same code).
#include "ui/tool_menu.h"

#include <system_error>

#include "engine/config/text_helpers.h"
#include "platform/ini_file.h"

std::vector<ToolMenuEntry> read_tool_menu(const std::filesystem::path& file) {
  std::vector<ToolMenuEntry> entries;
  std::error_code ec;
  // A missing path, or a folder, gives no entries; passing ec keeps is_regular_file from throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return entries;
  for (int i = 0; i < kToolMenuMaxEntries; ++i) {
    std::string section = std::to_string(i);
    std::string text = platform::ini_read_string(file, section.c_str(), "MenuText", "", 128);
    // An empty MenuText ends the list, so with sections "0" and "2" but no "1", only section "0"
    // is read.
    if (text.empty()) break;
    entries.push_back({text, platform::ini_read_int(file, section.c_str(), "Item", 0)});
  }
  return entries;
}

std::string tool_menu_address(const std::string& label) {
  std::string first = label.substr(0, label.find(' '));
  return !first.empty() && is_ipv4_text(first.c_str()) ? first : std::string();
}

std::string tool_menu_label(const ToolMenuEntry& entry, const std::string& address) {
  return entry.text + " [" + address + "]";
}

std::vector<std::string> tool_arguments(const std::filesystem::path& program, int item,
                                        const std::string& project_number, const std::string& address) {
  // The item travels as decimal text, e.g. 7 becomes "7".
  return {program.string(), std::to_string(item), project_number, address};
}

