// The About dialog: product name (bold, also the caption), version, maker and the maker's web page.
#pragma once

#include <wx/dialog.h>

class wxStaticText;

class CAboutDlg : public wxDialog {
 public:
  // The maker's page address is a setting (system.cfg [SUPPORT] MAKERURL); without one no link shows.
  CAboutDlg(wxWindow* parent, const wxString& product_name);

  static wxString VersionText();  // "单机版本: V5.0.1 (Build 18203)"
  static wxString CompanyText();  // "恒岚科技有限公司"
  wxStaticText* product_label() const { return product_; }
  wxStaticText* version_label() const { return version_; }
  wxStaticText* company_label() const { return company_; }
  wxWindow* link() const { return link_; }

 private:
  wxStaticText* product_ = nullptr;
  wxStaticText* version_ = nullptr;
  wxStaticText* company_ = nullptr;
  wxWindow* link_ = nullptr;
};
