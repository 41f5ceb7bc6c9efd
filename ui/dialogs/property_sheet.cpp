/*
 * Builds and runs the project settings sheet, a listbook of four pages whose settings are kept in
 * the current project. Each sheet copies a SheetServices set and fills its empty entries from the
 * shared defaults. It decides once, at construction, whether a running capture makes it read-only.
 * Pages are filled when first shown, and OK stores only the pages that were filled, in page order.
 * The free functions send every opening through the replaceable project_sheet_runner, add the
 * first-time configuration rule for unconfigured projects and bind the four settings commands.
 */
#include "ui/dialogs/property_sheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/imaglist.h>
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "engine/alerts/blacklist.h"
#include "engine/names/name_map.h"
#include "engine/capture/service_thread.h"
#include "ui/art/art.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/command_ids.h"
#include "ui/command_table.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"

namespace {

wxString U(const char* text) { return wxString::FromUTF8(text); }

// Captions in SheetPageIndex order.
const char* const kPageCaptions[4] = {"工程信息", "网卡配置", "过滤配置", "网络配置"};

// Each default calls the engine when it is invoked, not when it is built.
SheetServices default_services() {
  SheetServices s;
  // False when no service thread exists.
  s.capture_running = [] { return g_service_thread && g_service_thread->HasCaptureThread(); };
  s.load_blacklists = [] { load_blacklists(); };
  s.load_alias_tables = [] { load_alias_tables(); };
  s.interface_addresses = [](const char* device) { return query_interface_addresses(device); };
  return s;
}

}  // namespace

SheetServices& sheet_services() {
  // Built on the first call; callers get a reference, so an entry replaced here is seen by every
  // sheet made afterwards with the default services.
  static SheetServices services = default_services();
  return services;
}

wxBitmap sheet_page_icon(int i) {
  // The pictures of the ribbon buttons that open the pages: 工程设置, 网卡配置, 过滤配置, 网络配置.
  static const int kOperateImages[] = {4, 5, 12, 6};
  if (i >= 0 && i < 4) return strip_image(ImageStrip::kOperate, kOperateImages[i], 32);
  // Any other index falls to strip index -1; this includes 4, which the constructor also asks for.
  return strip_image(ImageStrip::kOperate, -1, 32);
}

BCGControlsPropSheet::BCGControlsPropSheet(wxWindow* parent, int start_page, const SheetServices& services)
    : services_(services) {
  // An entry the caller left empty is taken from the shared set, so a test may replace only some
  // of them.
  const SheetServices& defaults = sheet_services();
  if (!services_.capture_running) services_.capture_running = defaults.capture_running;
  if (!services_.interface_addresses) services_.interface_addresses = defaults.interface_addresses;
  if (!services_.load_blacklists) services_.load_blacklists = defaults.load_blacklists;
  if (!services_.load_alias_tables) services_.load_alias_tables = defaults.load_alias_tables;
  // Checked once here; PressOk checks again when OK is pressed.
  read_only_ = services_.capture_running && services_.capture_running();

  // The style and borders are set before Create, as wxPropertySheetDialog requires.
  SetSheetStyle(wxPROPSHEET_LISTBOOK);
  SetSheetInnerBorder(0);
  SetSheetOuterBorder(6);
  // A fixed size, laid out for the largest page. Not resizable: a window manager draws a resizable
  // window's handle (a bar with grip marks) along its bottom edge, under the buttons.
  Create(parent, wxID_ANY, U("工程设置"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
  CreateButtons(wxOK | wxCANCEL);
  // The stock buttons are relabelled after CreateButtons has made them.
  if (auto* ok = wxDynamicCast(FindWindow(wxID_OK), wxButton)) ok->SetLabel(U("确定"));
  if (auto* cancel = wxDynamicCast(FindWindow(wxID_CANCEL), wxButton)) cancel->SetLabel(U("取消"));

  wxBookCtrlBase* book = GetBookCtrl();
  // The book owns the list after AssignImageList; it holds five icons, though only four pages use
  // one.
  auto* images = new wxImageList(32, 32, true, 5);
  for (int i = 0; i < 5; ++i) images->Add(sheet_page_icon(i));
  book->AssignImageList(images);

  project_ = new CProjectPage(book, services_);
  adapter_ = new CNetCardPage(book, services_);
  filter_ = new CFilterPage(book);
  network_ = new CNetPage(book, read_only_);
  SheetPage* pages[4] = {project_, adapter_, filter_, network_};
  // Page i uses image i, and no page is selected as it is added.
  for (int i = 0; i < 4; ++i) book->AddPage(pages[i], U(kPageCaptions[i]), false, i);
  if (auto* listbook = wxDynamicCast(book, wxListbook)) listbook->GetListView()->SetMinSize(wxSize(100, -1));

  // Pages are filled the first time they are shown.
  book->Bind(wxEVT_LISTBOOK_PAGE_CHANGED, &BCGControlsPropSheet::OnPageChanged, this);
  Bind(wxEVT_BUTTON, &BCGControlsPropSheet::OnOk, this, wxID_OK);

  // An out-of-range start page, for example 7 or -1, opens page 0.
  if (start_page < 0 || start_page > 3) start_page = 0;
  // ChangeSelection sends no page-changed event, so the start page is filled by hand.
  book->ChangeSelection(start_page);
  pages[start_page]->EnsureFilled();

  // During a capture the settings can be looked at, not changed.
  if (read_only_) {
    // Only OK is hidden; Cancel stays to close the sheet.
    if (wxWindow* ok = FindWindow(wxID_OK)) ok->Hide();
  }
  if (g_main_frame) SetIcons(g_main_frame->GetIcons());
  LayoutDialog();
  // The laid-out size becomes the minimum size.
  SetMinSize(GetSize());
}

// Returns nullptr for any index outside 0 to 3.
SheetPage* BCGControlsPropSheet::page(int i) const {
  switch (i) {
    case 0: return project_;
    case 1: return adapter_;
    case 2: return filter_;
    case 3: return network_;
    default: return nullptr;
  }
}

void BCGControlsPropSheet::SelectPage(int i) {
  if (!page(i)) return;
  GetBookCtrl()->ChangeSelection(i);
  page(i)->EnsureFilled();
}

void BCGControlsPropSheet::OnPageChanged(wxBookCtrlEvent& event) {
  if (SheetPage* p = page(event.GetSelection())) p->EnsureFilled();
  event.Skip();
}

bool BCGControlsPropSheet::PressOk() {
  // A capture that started after the sheet opened also blocks storing; the sheet then stays open
  // and false is returned.
  if (read_only_ || (services_.capture_running && services_.capture_running())) return false;
  for (int i = 0; i < 4; ++i) {
    SheetPage* p = page(i);
    // Pages never shown were never filled and are skipped, so their stored settings stay as they
    // were; ApplyPage's result is not checked.
    if (p->filled()) p->ApplyPage();
  }
  // Outside a modal loop the sheet only sets the return code and hides.
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    SetReturnCode(wxID_OK);
    Hide();
  }
  return true;
}

void BCGControlsPropSheet::OnOk(wxCommandEvent&) { PressOk(); }

ProjectSheetRunner& project_sheet_runner() {
  // The default runner makes a sheet with the shared services and shows it modally; the sheet is
  // destroyed on return.
  static ProjectSheetRunner runner = [](wxWindow* parent, int first_page) {
    BCGControlsPropSheet sheet(parent, first_page);
    return sheet.ShowModal() == wxID_OK;
  };
  return runner;
}

bool ShowProjectSheet(wxWindow* parent, int first_page) {
  if (!g_project) return false;
  const ProjectSheetRunner& run = project_sheet_runner();
  // An empty runner counts as not accepted.
  return run && run(parent, first_page);
}

bool ConfigureProjectIfNeeded(wxWindow* parent, bool* accepted) {
  if (accepted) *accepted = false;
  if (!g_project) return false;
  // An already configured project needs no sheet, and *accepted stays false.
  if (!g_project->unconfigured) return true;
  if (!ShowProjectSheet(parent, kPageProject)) return false;
  // Only this sheet, the one the capture start or the replay opens, makes the project configured.
  if (g_project) g_project->unconfigured = 0;
  if (accepted) *accepted = true;
  return true;
}

bool RunSettingsCommand(wxWindow* parent, int page) {
  const SheetServices& services = sheet_services();
  // The sheet still opens after the notice, in read-only form.
  if (services.capture_running && services.capture_running()) {
    message_box(U("抓包服务或后台分析服务正在运行中,只能查看当前设置!"), MessageCaption::kHintInfo,
                wxOK | wxICON_INFORMATION, parent);
  }
  return ShowProjectSheet(parent, page);
}

void BindSettingsCommands(CommandTable& commands, wxWindow* parent, std::function<void()> on_accepted) {
  const std::pair<int, int> pages[] = {{cmd::kProjectSettings, kPageProject},
                                       {cmd::kNetCardSettings, kPageAdapter},
                                       {cmd::kFilterSettings, kPageFilter},
                                       {cmd::kNetworkSettings, kPageNetwork}};
  for (const auto& [id, page] : pages) {
    // A plain copy of the page for the lambda's capture list.
    const int p = page;
    commands.Bind(id, [parent, p, on_accepted](int) {
      // on_accepted runs only when the sheet ended with OK.
      if (RunSettingsCommand(parent, p) && on_accepted) on_accepted();
    });
  }
}
