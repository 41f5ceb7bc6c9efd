// A main frame on the test display with recording services, a private configuration file and an install
// folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/filehistory.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/engine_paths.h"
#include "tests/gui/gui_test.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/main_frame.h"

struct FakeEngine {
  bool running = false;
  FrameServices::ProjectState project;
  int64_t now = 1700000000;
  std::vector<std::string> calls;
  int run_status_updates = 0;
  std::vector<std::pair<int, std::string>> tools;
  std::vector<std::string> opened;
  std::function<void(CMainFrame*)> make_news_window;  // off unless a test sets it

  FrameServices services() {
    FrameServices s;
    s.capture_running = [this] { return running; };
    s.start_capture = [this] {
      calls.push_back("start");
      running = true;
    };
    s.stop_capture = [this] {
      calls.push_back("stop");
      running = false;
    };
    s.project = [this] { return project; };
    s.now = [this] { return now; };
    s.update_run_status = [this] { ++run_status_updates; };
    s.refresh_view = [this] { calls.push_back("refresh"); };
    s.open_project = [this](const std::string& path) { opened.push_back(path); };
    s.shut_down = [this] {
      calls.push_back("shut_down");
      return true;
    };
    s.run_external_tool = [this](int number, const std::string& project) {
      tools.emplace_back(number, project);
      return true;
    };
    s.open_url = [this](const std::string& url) {
      calls.push_back("url " + url);
      return true;
    };
    s.make_news_window = make_news_window;
    return s;
  }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    config_file_ = dir_.path() / "Quarvex.conf";
    OpenConfig();
  }
  void TearDown() override {
    if (frame_) DestroyFrame();
    gui_test::ClearMessageBoxes();
  }

  void OpenConfig() {
    config_ = std::make_unique<wxFileConfig>(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8(config_file_.c_str()),
                                             wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  }

  // With restore, the window takes the layout kept in the settings, as at a start of the program;
  // otherwise it is placed at (0, 0) with 1200 x 800.
  CMainFrame* MakeFrame(bool restore = false) {
    frame_ = new CMainFrame(config_.get(), &history_, engine_.services(),
                            {install_.conf() / "system.cfg", install_.conf() / "tooltips.cfg",
                             install_.conf() / "configbutton.cfg"});
    frame_->CreateListWindows();
    frame_->ActivateChildWindow(0);
    if (restore) {
      frame_->RestoreWorkspace();
    } else {
      frame_->SetPosition(wxPoint(0, 0));
      frame_->SetSize(wxSize(1200, 800));
    }
    frame_->Show();
    gui_test::WaitShown(frame_);
    gui_test::Pump(100);
    return frame_;
  }

  // Destroys the frame without the exit question.
  void DestroyFrame() {
    frame_->Destroy();
    frame_ = nullptr;
    gui_test::PumpUntil([] { return g_main_frame == nullptr; });
  }

  // The state a widget of this command would take after wxEVT_UPDATE_UI.
  wxUpdateUIEvent UpdateUi(int id) {
    wxUpdateUIEvent event(id);
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
    return event;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  std::filesystem::path config_file_;
  std::unique_ptr<wxFileConfig> config_;
  wxFileHistory history_{4, cmd::kRecentFirst};
  FakeEngine engine_;
  CMainFrame* frame_ = nullptr;
};
