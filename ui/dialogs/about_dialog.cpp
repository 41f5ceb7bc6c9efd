#include "ui/dialogs/about_dialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "engine/config/engine_paths.h"
#include "ui/art/art.h"
#include "ui/external.h"
#include "ui/ribbon_view.h"
#include "ui/support_settings.h"

wxString CAboutDlg::VersionText() { return wxString::FromUTF8("单机版本: V5.0.1 (Build 18203)"); }
wxString CAboutDlg::CompanyText() { return wxString::FromUTF8("恒岚科技有限公司"); }

CAboutDlg::CAboutDlg(wxWindow* parent, const wxString& product_name)
    : wxDialog(parent, wxID_ANY, product_name, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticBitmap(this, wxID_ANY, logo_image(48)), 0, wxALL | wxALIGN_LEFT, 6);

  product_ = new wxStaticText(this, wxID_ANY, product_name, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  wxFont bold = product_->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  product_->SetFont(bold);
  top->Add(product_, 0, wxLEFT | wxRIGHT | wxEXPAND, 12);
  version_ = new wxStaticText(this, wxID_ANY, VersionText(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  top->Add(version_, 0, wxALL | wxEXPAND, 12);

  auto* maker = new wxBoxSizer(wxHORIZONTAL);
  maker->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("版权所有:")), 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
  company_ = new wxStaticText(this, wxID_ANY, CompanyText());
  maker->Add(company_, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 12);
  // The setting is read each time the dialog is built; an address that is_web_url rejects leaves
  // the row without a link and without the link pointer.
  std::string url = read_support_settings(conf_path("system.cfg")).maker_url;
  if (is_web_url(url)) {
    wxString address = wxString::FromUTF8(url.c_str());
    auto* link = new wxHyperlinkCtrl(this, wxID_ANY, address, address);
    link_ = link;
    // Opened by us, so that only web addresses reach the browser.
    link->Bind(wxEVT_HYPERLINK, [url](wxHyperlinkEvent&) { open_url_safely(url); });
    maker->Add(link, 0, wxALIGN_CENTER_VERTICAL);
  }
  top->Add(maker, 0, wxLEFT | wxRIGHT, 12);
  top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 8);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"));
  ok->SetDefault();
  top->Add(ok, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(top);
  // Room for the whole caption beside the window manager's buttons.
  wxFont caption_font = GetFont();
  caption_font.SetWeight(wxFONTWEIGHT_BOLD);
  // The caption is measured in a bold font 1.25 times the dialog font, and 160 pixels are added
  // for the title-bar buttons; a 200-pixel caption, for example, makes the dialog at least 360
  // pixels wide.
  caption_font.SetFractionalPointSize(caption_font.GetFractionalPointSize() * 1.25);
  int caption_width = 0;
  GetTextExtent(product_name, &caption_width, nullptr, nullptr, nullptr, &caption_font);
  if (GetSize().x < caption_width + 160) {
    // Both the minimum and the current size are set, so the user cannot shrink the dialog below
    // the caption afterwards.
    SetMinSize(wxSize(caption_width + 160, GetSize().y));
    SetSize(wxSize(caption_width + 160, GetSize().y));
  }
  CentreOnParent();
}
