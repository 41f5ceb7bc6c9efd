#include "ui/tool_menu.h"

#include <unistd.h>

#include <optional>

#include <wx/log.h>
#include <wx/utils.h>

#include "engine/config/text_helpers.h"
#include "engine/engine_paths.h"
#include "platform/ini_file.h"

std::vector<ToolMenuEntry> read_tool_menu(const std::filesystem::path& file) {
  std::vector<ToolMenuEntry> entries;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return entries;
  for (int i = 0; i < kToolMenuMaxEntries; ++i) {
    std::string section = std::to_string(i);
    std::string text = platform::ini_read_string(file, section.c_str(), "MenuText", "", 128);
    if (text.empty()) break;
    entries.push_back({text, platform::ini_read_int(file, section.c_str(), "Item", 0)});
  }
  return entries;
}

namespace {
std::optional<std::vector<ToolMenuEntry>> g_tool_menu;
}

const std::vector<ToolMenuEntry>& tool_menu() {
  if (!g_tool_menu) g_tool_menu = read_tool_menu(conf_path("menu.cfg"));
  return *g_tool_menu;
}

void reset_tool_menu_for_tests() { g_tool_menu.reset(); }

std::string tool_menu_address(const std::string& label) {
  std::string first = label.substr(0, label.find(' '));
  return !first.empty() && is_ipv4_text(first.c_str()) ? first : std::string();
}

std::string tool_menu_label(const ToolMenuEntry& entry, const std::string& address) {
  return entry.text + " [" + address + "]";
}

std::vector<std::string> tool_arguments(const std::filesystem::path& program, int item,
                                        const std::string& project_number, const std::string& address) {
  return {program.string(), std::to_string(item), project_number, address};
}

bool start_program(const std::vector<std::string>& argv) {
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) return false;
  std::vector<wxString> wide;
  for (const std::string& a : argv) wide.push_back(wxString::FromUTF8(a.c_str()));
  std::vector<wxWCharBuffer> buffers;
  for (const wxString& w : wide) buffers.push_back(w.wc_str());
  std::vector<const wchar_t*> args;
  for (const wxWCharBuffer& b : buffers) args.push_back(b.data());
  args.push_back(nullptr);
  wxLogNull quiet;
  return wxExecute(args.data(), wxEXEC_ASYNC) > 0;
}
