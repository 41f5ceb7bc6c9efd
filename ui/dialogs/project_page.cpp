/*
 * Builds the project-information page of the settings sheet. An upper box holds the name, the
 * masked project number and the analysis method. A lower box holds the IP-count limit, the capture
 * plan and three switches. FillPage loads the controls from the current project through
 * project_page_values. ApplyPage gathers them back into a ProjectPageValues for
 * apply_project_page, so each choice's selection index must line up with its table's order. Both
 * return at once when there is no current project.
 */
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/dialogs/property_sheet.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/widgets/masked_edit.h"

namespace {

// Converts UTF-8 literals, as the Chinese labels here are, to wxString.
wxString U(const char* text) { return wxString::FromUTF8(text); }

// One row: label on the left, control, hint on the right.
void add_row(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxWindow* control, const char* hint) {
  // Fills exactly the three columns of one grid row, so each call starts a new row.
  grid->Add(new wxStaticText(parent, wxID_ANY, U(label)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(control, 1, wxEXPAND);
  grid->Add(new wxStaticText(parent, wxID_ANY, U(hint)), 0, wxALIGN_CENTER_VERTICAL);
}

}  // namespace

CProjectPage::CProjectPage(wxWindow* parent, const SheetServices& services)
    : SheetPage(parent, "配置工程的基本信息"), services_(services) {
  auto* upper = new wxStaticBoxSizer(wxVERTICAL, this);
  // The controls of a wxStaticBoxSizer are created as children of its box.
  wxWindow* ub = upper->GetStaticBox();
  name_ = new wxTextCtrl(ub, 1049, wxEmptyString, wxDefaultPosition, wxSize(240, -1));
  name_->SetMaxLength(255);
  number_ = new MaskedEdit(ub, 1050, ProjectNumberTemplate(), ProjectNumberChars());
  wxArrayString methods;
  // The choice lists kAnalysisMethods in table order, so a selection index is an index into that
  // table.
  for (const AnalysisMethodInfo& m : kAnalysisMethods) methods.Add(U(m.label));
  method_ = new wxChoice(ub, 1054, wxDefaultPosition, wxDefaultSize, methods);
  // Three columns with 6 pixels between rows and 8 between columns; column 1, which holds the
  // controls, takes the spare width.
  auto* ug = new wxFlexGridSizer(3, 6, 8);
  ug->AddGrowableCol(1);
  add_row(ub, ug, "工程名称:", name_, "(任意输入,便于记忆)");
  add_row(ub, ug, "工程编号:", number_, "(唯一的工程标识)");
  add_row(ub, ug, "分析方法:", method_, "(工程处理网络包的方法)");
  upper->Add(ug, 0, wxEXPAND | wxALL, 6);

  auto* lower = new wxStaticBoxSizer(wxVERTICAL, this);
  wxWindow* lb = lower->GetStaticBox();
  wxArrayString limits, plans;
  // The same rule as for the method choice: selection indexes follow the order of kIpLimits and
  // kCapturePlans.
  for (const IpLimitChoice& l : kIpLimits) limits.Add(U(l.label));
  for (const CapturePlan& p : kCapturePlans) plans.Add(U(p.label));
  limit_ = new wxChoice(lb, 1053, wxDefaultPosition, wxDefaultSize, limits);
  plan_ = new wxChoice(lb, 1052, wxDefaultPosition, wxDefaultSize, plans);
  auto* lg = new wxFlexGridSizer(3, 6, 8);
  lg->AddGrowableCol(1);
  add_row(lb, lg, "IP统计限制:", limit_, "(设置统计IP的最大数量)");
  add_row(lb, lg, "抓包计划:", plan_, "(网络抓包程序运行计划)");
  lower->Add(lg, 0, wxEXPAND | wxALL, 6);
  realtime_ = new wxCheckBox(lb, 1073, U("开启实时流量统计"));
  blacklist_ = new wxCheckBox(lb, 1074, U("开启实时域名/IP过滤"));
  alias_ = new wxCheckBox(lb, 1072, U("使用别名替换已知IP、端口"));
  auto* checks = new wxBoxSizer(wxHORIZONTAL);
  checks->Add(realtime_, 0, wxRIGHT, 12);
  checks->Add(blacklist_, 0, wxRIGHT, 12);
  checks->Add(alias_, 0);
  lower->Add(checks, 0, wxALL, 6);

  body()->Add(upper, 0, wxEXPAND | wxBOTTOM, 6);
  body()->Add(lower, 0, wxEXPAND);
}

void CProjectPage::FillPage() {
  if (!g_project) return;
  const ProjectPageValues v = project_page_values(*g_project);
  // ChangeValue sets the text without sending a text-changed event.
  name_->ChangeValue(wxString::FromUTF8(v.name.c_str()));
  // The stored number is shown after an "SN: " prefix.
  number_->SetMaskedText(wxS("SN: ") + wxString::FromUTF8(v.number.c_str()));
  // The stored indexes are used directly as the selections.
  limit_->SetSelection(v.ip_limit_choice);
  plan_->SetSelection(v.duration_choice);
  method_->SetSelection(v.analysis_method);
  realtime_->SetValue(v.realtime_analysis);
  alias_->SetValue(v.use_aliases);
  blacklist_->SetValue(v.check_blacklists);
}

bool CProjectPage::ApplyPage() {
  // Returns false without storing anything when there is no project.
  if (!g_project) return false;
  ProjectPageValues v;
  v.name = name_->GetValue().utf8_string();
  v.number = number_->GetInputText('0').utf8_string();
  v.realtime_analysis = realtime_->GetValue();
  v.use_aliases = alias_->GetValue();
  v.check_blacklists = blacklist_->GetValue();
  v.ip_limit_choice = limit_->GetSelection();
  v.duration_choice = plan_->GetSelection();
  v.analysis_method = method_->GetSelection();
  // The services' reload functions are handed over so that apply_project_page can reread the
  // blacklists and alias tables.
  apply_project_page(v, g_project, {services_.load_blacklists, services_.load_alias_tables});
  // Always true once a project exists; no control is validated here.
  return true;
}
