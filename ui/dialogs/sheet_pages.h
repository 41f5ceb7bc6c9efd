// The four pages of the project property sheet. A page fills its controls from the current project when it
// is first shown and stores them when the sheet is accepted (only pages shown in that opening store);
// the network page changes the project's group trees at once.
#pragma once

#include <wx/panel.h>

#include <memory>
#include <vector>

#include "engine/project/project.h"

class wxCheckBox;
class wxChoice;
class wxListBox;
class wxListCtrl;
class wxTextCtrl;
class wxTreeCtrl;
class wxTreeItemId;
class wxButton;
class MaskedEdit;
class LongChoice;
struct SheetServices;

class SheetPage : public wxPanel {
 public:
  SheetPage(wxWindow* parent, const char* header_text);
  // Fills the controls from the project, the first time only.
  void EnsureFilled();
  bool filled() const { return filled_; }
  // Stores the page into the project; false when something could not be stored (reported already).
  virtual bool ApplyPage() { return true; }

 protected:
  virtual void FillPage() = 0;
  // The area below the header band where the page puts its controls.
  wxSizer* body() const { return body_; }

 private:
  bool filled_ = false;
  wxSizer* body_ = nullptr;
};

class CProjectPage : public SheetPage {
 public:
  CProjectPage(wxWindow* parent, const SheetServices& services);
  bool ApplyPage() override;

  wxTextCtrl* name_box() const { return name_; }
  MaskedEdit* number_box() const { return number_; }
  wxChoice* method_list() const { return method_; }
  wxChoice* limit_list() const { return limit_; }
  wxChoice* plan_list() const { return plan_; }
  wxCheckBox* realtime_box() const { return realtime_; }
  wxCheckBox* blacklist_box() const { return blacklist_; }
  wxCheckBox* alias_box() const { return alias_; }

 protected:
  void FillPage() override;

 private:
  const SheetServices& services_;
  wxTextCtrl* name_ = nullptr;
  MaskedEdit* number_ = nullptr;
  wxChoice* method_ = nullptr;
  wxChoice* limit_ = nullptr;
  wxChoice* plan_ = nullptr;
  wxCheckBox* realtime_ = nullptr;
  wxCheckBox* blacklist_ = nullptr;
  wxCheckBox* alias_ = nullptr;
};

class CNetCardPage : public SheetPage {
 public:
  CNetCardPage(wxWindow* parent, const SheetServices& services);
  bool ApplyPage() override;

  wxChoice* adapter_list() const { return adapters_; }
  wxCheckBox* promiscuous_box() const { return promiscuous_; }
  wxCheckBox* default_box() const { return save_default_; }
  wxListCtrl* grid() const { return grid_; }
  // Refills the grid from the selected adapter (what a selection change does).
  void FillGrid();

 protected:
  void FillPage() override;

 private:
  const SheetServices& services_;
  wxChoice* adapters_ = nullptr;
  wxCheckBox* promiscuous_ = nullptr;
  wxCheckBox* save_default_ = nullptr;
  wxListCtrl* grid_ = nullptr;
};

class CFilterPage : public SheetPage {
 public:
  explicit CFilterPage(wxWindow* parent);
  bool ApplyPage() override;

  wxListBox* list() const { return list_; }
  const std::vector<std::unique_ptr<FilterRecord>>& rows() const { return rows_; }
  // The five buttons' actions.
  void OnAddAddress();
  void OnAddPort();
  void OnAddProtocol();
  void OnAddSize();
  void OnDelete();

 protected:
  void FillPage() override;

 private:
  void AddRow(const FilterRecord& record);

  wxListBox* list_ = nullptr;
  std::vector<std::unique_ptr<FilterRecord>> rows_;
};

class CNetPage : public SheetPage {
 public:
  CNetPage(wxWindow* parent, bool read_only);

  // One half of the page: the MAC (0) or IP (1) tree with its list and buttons.
  struct Half {
    wxTreeCtrl* tree = nullptr;
    wxListBox* list = nullptr;
    wxButton* buttons[4] = {};  // add group, delete group, add address, delete address
    std::unique_ptr<GroupNode> root;  // the page's own node of the root item
  };
  Half& half(int i) { return halves_[i]; }
  void AddGroup(int i);
  void DeleteGroup(int i);
  void AddAddress(int i);
  void DeleteAddress(int i);
  void RefillList(int i);

 protected:
  void FillPage() override;

 private:
  PtrList* roots(int i) const;
  void AddTreeItems(int i, const wxTreeItemId& parent, const PtrList* list);
  GroupNode* NodeOf(int i, const wxTreeItemId& item) const;
  // The selected node of half i when it is a node below the root; otherwise says why (nothing selected,
  // node gone, the root itself) and gives null.
  GroupNode* SelectedBelowRoot(int i, const char* none_selected, const wxString& on_root, wxTreeItemId* item);

  bool read_only_;
  Half halves_[2];
};
