/*
 * Holds the tool-menu table, read once per process, and starts a chosen tool without waiting
 * through wxExecute's argument-array form.
 */
#include "ui/tool_menu.h"

#include <unistd.h>

#include <optional>

#include <wx/log.h>
#include <wx/utils.h>

#include "engine/config/engine_paths.h"

namespace {
std::optional<std::vector<ToolMenuEntry>> g_tool_menu;
}

const std::vector<ToolMenuEntry>& tool_menu() {
  // An empty table from a missing file still counts as read, so the file is not read again until
  // reset.
  if (!g_tool_menu) g_tool_menu = read_tool_menu(conf_path("menu.cfg"));
  return *g_tool_menu;
}

void reset_tool_menu_for_tests() { g_tool_menu.reset(); }

bool start_program(const std::vector<std::string>& argv) {
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) return false;
  std::vector<wxString> wide;
  for (const std::string& a : argv) wide.push_back(wxString::FromUTF8(a.c_str()));
  // The wide strings and their buffers must live until wxExecute returns, because args only points
  // into them.
  std::vector<wxWCharBuffer> buffers;
  for (const wxString& w : wide) buffers.push_back(w.wc_str());
  std::vector<const wchar_t*> args;
  for (const wxWCharBuffer& b : buffers) args.push_back(b.data());
  args.push_back(nullptr);
  wxLogNull quiet;
  return wxExecute(args.data(), wxEXEC_ASYNC) > 0;
}
