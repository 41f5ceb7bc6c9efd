// The project property sheet "工程设置": project, adapter, filter and network pages, a navigation bar of
// large icons on the left, a header band above each page. While a capture runs the sheet has no OK and the
// network page changes nothing.
#pragma once

#include <wx/bookctrl.h>
#include <wx/propdlg.h>

#include <array>
#include <filesystem>
#include <functional>

#include "ui/dialogs/sheet_rules.h"

class SheetPage;
class CProjectPage;
class CNetCardPage;
class CFilterPage;
class CNetPage;

// What the sheet asks of the rest of the program; the frame may replace any of them (tests do).
struct SheetServices {
  // A capture thread exists (g_service_thread->HasCaptureThread()).
  std::function<bool()> capture_running;
  // Rereads the IP and domain blacklists (load_blacklists).
  std::function<void()> load_blacklists;
  // Rereads the three alias tables (load_alias_tables).
  std::function<void()> load_alias_tables;
  // The operating system's addresses of an interface (query_interface_addresses).
  std::function<InterfaceAddresses(const char* device)> interface_addresses;
};
// The services every sheet uses; defaults reach the engine.
SheetServices& sheet_services();

enum SheetPageIndex { kPageProject = 0, kPageAdapter = 1, kPageFilter = 2, kPageNetwork = 3 };

class BCGControlsPropSheet : public wxPropertySheetDialog {
 public:
  BCGControlsPropSheet(wxWindow* parent, int start_page, const SheetServices& services = sheet_services());

  CProjectPage* project_page() const { return project_; }
  CNetCardPage* adapter_page() const { return adapter_; }
  CFilterPage* filter_page() const { return filter_; }
  CNetPage* network_page() const { return network_; }
  SheetPage* page(int i) const;
  // Makes a page the shown one (as a click on its navigation entry does).
  void SelectPage(int i);
  bool read_only() const { return read_only_; }
  // What "确定" does: every page shown in this opening stores its settings, in page order; then the sheet
  // ends with OK. Nothing while a capture runs.
  bool PressOk();

 private:
  void OnPageChanged(wxBookCtrlEvent& event);
  void OnOk(wxCommandEvent& event);

  SheetServices services_;
  bool read_only_ = false;
  CProjectPage* project_ = nullptr;
  CNetCardPage* adapter_ = nullptr;
  CFilterPage* filter_ = nullptr;
  CNetPage* network_ = nullptr;
};

// How the sheet runs modally on a page for the current project; true when it ended with OK. The real
// sheet by default; tests of the commands around it put a script of their own here.
using ProjectSheetRunner = std::function<bool(wxWindow* parent, int first_page)>;
ProjectSheetRunner& project_sheet_runner();
// Every command that shows the property sheet (new, open, the four settings commands, and the capture
// start and the replay for an unconfigured project) goes through this: the sheet on a page (0 project,
// 1 adapter, 2 filters, 3 network groups); true when it ended with OK. The project's unconfigured flag
// is not touched here.
bool ShowProjectSheet(wxWindow* parent, int first_page);

// For the capture start and the replay: an unconfigured project gets the sheet on page 0, and its OK
// clears the unconfigured flag. True when the project is configured afterwards (then *accepted tells
// whether the sheet was accepted just now, which marks the project modified).
bool ConfigureProjectIfNeeded(wxWindow* parent, bool* accepted = nullptr);

// A settings command (project 40005 -> page 0, adapter 40006 -> 1, filters 40041 -> 2, network groups
// 40007 -> 3): while a capture runs the operator is told that the settings can only be looked at
// ("提示信息"), then the sheet opens on the page. True when it ended with OK (the caller marks the project
// modified).
bool RunSettingsCommand(wxWindow* parent, int page);
// Gives the four settings commands of the table their handlers; on_accepted runs after an OK.
class CommandTable;
void BindSettingsCommands(CommandTable& commands, wxWindow* parent, std::function<void()> on_accepted);

// The 32 x 32 icons of the navigation bar, in page order (the fifth is spare).
wxBitmap sheet_page_icon(int i);
