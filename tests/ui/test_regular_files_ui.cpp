// The user interface's own readers (the ribbon's button file and tooltips, the protocol filters, the
// per-user settings) open only regular files and never wait: a FIFO in place of the file is treated like
// an unreadable file, and nobody opens it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "tests/support/fed_fifo.h"
#include "tests/support/netns.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/dialogs/filter_rules.h"
#include "ui/ribbon_model.h"
#include "ui/user_config.h"

namespace fs = std::filesystem;

namespace {

// An environment variable set to a value (null: unset) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, saved_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

// XDG_CONFIG_HOME pointed at a folder of the test while it lives.
class ScopedConfigHome : public ScopedEnv {
 public:
  explicit ScopedConfigHome(const fs::path& folder) : ScopedEnv("XDG_CONFIG_HOME", folder.c_str()) {}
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

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// With no XDG_CONFIG_HOME, no home folder (HOME names none, and the user database has none) the settings,
// and the lock of the one-instance test, live in <tmp>/KESTRAVOL-<uid> only while that folder is the
// operator's own and private. A folder another user made first, a link, or an open folder of the operator's:
// no settings are read or written for the run, and no lock is made.
TEST(RegularFilesUi, SettingsInTheSharedTemporaryFolderOnlyInAPrivateFolderOfTheOperatorsOwn) {
  using testsupport::kUnlistedGid;
  using testsupport::kUnlistedUid;
  if (::geteuid() != 0) GTEST_SKIP() << "takes the ids of a user without an account: run as root";
  if (::getpwuid(kUnlistedUid)) GTEST_SKIP() << "user id " << kUnlistedUid << " has an account here";
  testsupport::TempDir dir;
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);  // shared, as /tmp is
  const fs::path no_home = dir.path() / "missing-home";
  ScopedEnv tmpdir("TMPDIR", temp.c_str()), xdg("XDG_CONFIG_HOME", nullptr), home("HOME", no_home.c_str());
  const fs::path folder = temp / ("KESTRAVOL-" + std::to_string(kUnlistedUid));
  const fs::path own = dir.path() / "own";  // a private folder of the operator's elsewhere
  // A folder with the mode and owner given, holding planted settings.
  auto planted_folder = [](const fs::path& at, mode_t mode, uid_t owner) {
    fs::create_directory(at);
    std::ofstream(at / "Quarvex.conf") << "[Settings]\nApplicationLook=32840\n";
    return ::chmod(at.c_str(), mode) == 0 && ::chown(at.c_str(), owner, owner) == 0 &&
           ::chown((at / "Quarvex.conf").c_str(), owner, owner) == 0;
  };
  struct Row {
    const char* what;
    std::function<bool()> make;  // what is at the folder's name before the start
    bool kept;
  } rows[] = {
      {"made first by another user", [&] { return planted_folder(folder, 0777, testsupport::kOrdinaryUid); }, false},
      {"a link to a private folder of the operator's",
       [&] { return planted_folder(own, 0700, kUnlistedUid) && ::symlink(own.c_str(), folder.c_str()) == 0; }, false},
      {"an open folder of the operator's", [&] { return planted_folder(folder, 0755, kUnlistedUid); }, false},
      {"none yet", [] { return true; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.make());
    const fs::path planted = (fs::is_symlink(folder) ? own : folder) / "Quarvex.conf";
    const std::string before = file_text(planted);
    fs::path path, lock;
    int look = 0;
    {
      testsupport::AsOrdinaryUser user(kUnlistedUid, kUnlistedGid);
      path = user_config_path();
      lock = single_instance_lock_folder();
      std::unique_ptr<wxFileConfig> config = open_user_config();
      look = read_application_look(config.get());
      write_application_look(config.get(), 32841);
    }
    EXPECT_EQ(look, cmd::kStyleDefault);  // nothing planted is read
    if (row.kept) {
      EXPECT_EQ(path, folder / "Quarvex.conf");
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, kUnlistedUid);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_NE(file_text(path).find("ApplicationLook=32841"), std::string::npos);
      EXPECT_EQ(lock, folder);
    } else {
      EXPECT_TRUE(path.empty()) << path;
      EXPECT_TRUE(lock.empty()) << lock;
      EXPECT_EQ(file_text(planted), before);  // nothing written
    }
    fs::remove_all(folder);
    fs::remove_all(own);
  }
}

}  // namespace
