// Tests of the property sheet under Xvfb: a current project, an adapter table and sheet services of the
// test's own, and scripted dialogs. Each dialog that opens modally runs the next queued script inside its
// own modal loop (message boxes are answered by the harness).
#pragma once

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/capture/adapter_table.h"
#include "engine/project/project.h"
#include "tests/gui/gui_test.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/property_sheet.h"

class DialogScript : public wxModalDialogHook {
 public:
  using Action = std::function<void(wxDialog*)>;
  void Add(Action action) { actions_.push_back(std::move(action)); }
  bool empty() const { return actions_.empty(); }
  void Clear() { actions_.clear(); }
  std::vector<std::string> opened;  // captions of the dialogs that ran

 protected:
  int Enter(wxDialog* dialog) override {
    if (dynamic_cast<wxMessageDialogBase*>(dialog)) return wxID_NONE;
    opened.push_back(dialog->GetTitle().utf8_string());
    if (actions_.empty()) {
      ADD_FAILURE() << "unexpected dialog " << dialog->GetTitle().utf8_string();
      dialog->CallAfter([dialog] { dialog->EndModal(wxID_CANCEL); });
      return wxID_NONE;
    }
    Action action = std::move(actions_.front());
    actions_.pop_front();
    dialog->CallAfter([dialog, action] {
      action(dialog);
      // A script that leaves its dialog open ends it with Cancel, so that no test hangs.
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  std::deque<Action> actions_;
};

// Clicks a button (found by id below the window) as the operator would.
inline void Click(wxWindow* within, int id) {
  wxWindow* w = within->FindWindow(id);
  ASSERT_NE(w, nullptr) << id;
  auto* button = wxDynamicCast(w, wxButton);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    script_.Register();
    saved_table_ = std::make_unique<AdapterTable>(g_adapter_table);
    std::memset(g_adapter_table.records, 0, sizeof g_adapter_table.records);
    g_adapter_table.count = 0;
    AddAdapter("veth0", "Virtual veth0", "00:0C:29:00:00:10");
    AddAdapter("eth0", "Ethernet eth0", "00:0C:29:00:00:20");
    saved_project_ = g_project;
    project_ = NewProject();
    g_project = project_.get();
    services_.capture_running = [this] { return running_; };
    services_.load_blacklists = [this] { ++blacklist_loads_; };
    services_.load_alias_tables = [this] { ++alias_loads_; };
    services_.interface_addresses = [](const char* device) {
      InterfaceAddresses a;
      if (std::strcmp(device, "eth0") == 0) {
        a.found = true;
        a.addresses = {{"10.0.0.5", "255.0.0.0"}, {"192.168.7.5", "255.255.255.0"}};
        a.gateways = {"10.0.0.1"};
      }
      return a;
    };
    system_cfg_ = folders_.conf() / "system.cfg";
    std::ofstream(system_cfg_) << "[INIT]\n; defaults\nDefaultDevice=\nDefaultPromiscuous=1\n";
  }

  void TearDown() override {
    EXPECT_TRUE(script_.empty()) << "scripts left over";
    script_.Clear();
    script_.Unregister();
    g_project = saved_project_;
    g_adapter_table = *saved_table_;
    gui_test::ClearMessageBoxes();
  }

  static std::unique_ptr<ProjectInfo> NewProject() {
    auto p = std::make_unique<ProjectInfo>();
    p->filters = new PtrList;
    p->mac_groups = new PtrList;
    p->ip_groups = new PtrList;
    std::strcpy(p->name, "keep");
    std::strcpy(p->number, "0000000007");
    std::strcpy(p->device, "eth0");
    p->unconfigured = 1;
    p->ip_node_limit = 99999999;
    p->realtime_analysis = 1;
    return p;
  }

  void AddAdapter(const char* device, const char* description, const char* mac) {
    AdapterRecord& r = g_adapter_table.records[g_adapter_table.count++];
    std::strcpy(r.device_name, device);
    std::strcpy(r.description, description);
    std::strcpy(r.current_mac, mac);
    std::strcpy(r.permanent_mac, mac);
    std::strcpy(r.speed_text, "1000M/秒");
    std::strcpy(r.state_text, "已连接");
  }

  // Runs the sheet modally on a page with the script for it; returns ShowModal's answer.
  int RunSheet(int page, std::function<void(BCGControlsPropSheet*)> body) {
    script_.Add([body](wxDialog* d) {
      auto* sheet = dynamic_cast<BCGControlsPropSheet*>(d);
      ASSERT_NE(sheet, nullptr);
      body(sheet);
    });
    BCGControlsPropSheet sheet(nullptr, page, services_);
    return sheet.ShowModal();
  }

  // Messages shown so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : gui_test::MessageBoxes()) texts.push_back(box.message);
    return texts;
  }

  testsupport::TempDir dir_;
  // The install folder's conf/ (system.cfg) and the operator's own settings folder.
  testsupport::OrdinaryUserFolders folders_{dir_};
  DialogScript script_;
  SheetServices services_;
  bool running_ = false;
  int blacklist_loads_ = 0;
  int alias_loads_ = 0;
  std::filesystem::path system_cfg_;
  std::unique_ptr<ProjectInfo> project_;
  ProjectInfo* saved_project_ = nullptr;
  std::unique_ptr<AdapterTable> saved_table_;
};
