// The user interface's own readers (the ribbon's button file and tooltips, the protocol filters, the
// per-user settings) open only regular files and never wait: a FIFO in place of the file is treated like
// an unreadable file, and nobody opens it.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "tests/support/fed_fifo.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/dialogs/filter_rules.h"
#include "ui/ribbon_model.h"
#include "ui/user_config.h"

namespace fs = std::filesystem;

namespace {

// XDG_CONFIG_HOME pointed at a folder of the test while it lives.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const fs::path& folder) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, had_ = true;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (had_) ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(RegularFilesUi, AFifoInPlaceOfAFileOfTheUserInterfaceIsNeverOpened) {
  // A reader that opens the FIFO a second time, after the writer has gone, would wait for ever.
  testsupport::Watchdog watchdog(std::chrono::seconds(60), "a reader waiting on a FIFO");
  testsupport::TempDir dir;
  ScopedConfigHome home(dir.path() / "config");
  fs::create_directories(user_config_path().parent_path());
  const RibbonSources sources{dir.path() / "system.cfg", dir.path() / "tooltips.cfg", dir.path() / "configbutton.cfg"};
  struct Row {
    const char* what;
    fs::path file;
    std::string fed;
    std::function<bool()> unreadable;
  } rows[] = {
      {"configbutton.cfg", sources.configbutton_cfg, "AddPanel=外来\nAddButton=3|外来|5\n",
       [&] {
         const RibbonModel model = build_ribbon_model(sources);
         return model.diagnostics.size() == 1 &&
                model.diagnostics[0].text == "读取配置文件[" + sources.configbutton_cfg.string() + "]失败";
       }},
      {"tooltips.cfg", sources.tooltips_cfg, "[17]\nBUTTONNAME=外来\n",
       [&] {
         const RibbonModel model = build_ribbon_model(sources);
         for (const RibbonCategory& category : model.categories)
           for (const RibbonPanel& panel : category.panels)
             for (const RibbonElement& element : panel.elements)
               if (element.label == "外来") return false;
         return true;
       }},
      {"protocol.cfg", dir.path() / "protocol.cfg", "addprotocol=外来|x|udp port 9\n",
       [&] {
         ProtocolTable table;
         return !load_protocol_filters(dir.path() / "protocol.cfg", &table) && table.entries.empty();
       }},
      {"per-user settings", user_config_path(), "[Settings]\nApplicationLook=32840\n",
       [] {
         std::unique_ptr<wxFileConfig> config = open_user_config();
         return read_application_look(config.get()) == cmd::kStyleDefault;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::FedFifo fifo(row.file, row.fed);
    ASSERT_TRUE(fifo.ok());
    EXPECT_TRUE(row.unreadable());
    EXPECT_FALSE(fifo.opened()) << "the reader opened the FIFO";
    fs::remove(row.file);
  }
}

// The settings are still read from, and written to, a regular file.
TEST(RegularFilesUi, PerUserSettingsInARegularFileAreReadAndKept) {
  testsupport::TempDir dir;
  ScopedConfigHome home(dir.path() / "config");
  {
    std::unique_ptr<wxFileConfig> config = open_user_config();
    write_application_look(config.get(), 32840);
  }
  std::unique_ptr<wxFileConfig> config = open_user_config();
  EXPECT_EQ(read_application_look(config.get()), 32840);
}

}  // namespace
