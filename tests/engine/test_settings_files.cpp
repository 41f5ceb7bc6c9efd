// Settings the operator changes: the shipped files in conf/ are defaults, the operator's own copies in the
// per-user settings folder override them, and a change goes where this operator may write it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/config/engine_paths.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AsOrdinaryUser;
using testsupport::OrdinaryUserFolders;

// Read in binary so CRLF line ends are compared byte for byte.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The shipped system.cfg: CRLF line ends, two sections and a comment line, so a test can see
// whether a write rewrote or copied it.
const char kShippedSystemCfg[] =
    "[SYSTEM]\r\nMAXFRAMECOUNT=20000\r\n\r\n[INIT]\r\n; shipped defaults\r\nDefaultName=出厂工程\r\n"
    "DefaultDevice=eth0\r\nDefaultPromiscuous=1\r\n";

class SettingsFiles : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Built from dir_, so it is declared after it.
  OrdinaryUserFolders folders_{dir_};
};

TEST_F(SettingsFiles, TheOperatorsKeysOverrideTheShippedOnesOneByOne) {
  struct Case {
    const char* user;  // nullptr: no file of the operator's
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "INIT", "DefaultDevice", "eth0"},
      {"[INIT]\nDefaultDevice=veth3\n", "INIT", "DefaultDevice", "veth3"},
      {"[INIT]\nDefaultDevice=veth3\n", "INIT", "DefaultName", "出厂工程"},  // not in the operator's file
      {"[INIT]\nDefaultDevice=\n", "init", "defaultdevice", ""},             // an empty value is a value
      {"[INIT]\nDefaultDevice=veth3\n", "SYSTEM", "MAXFRAMECOUNT", "20000"},
      {"[SYSTEM]\nMAXFRAMECOUNT=5000\n", "INIT", "DefaultDevice", "eth0"},
      {nullptr, "INIT", "DefaultProjectID", "fallback"},                    // in neither file
  };
  write_file(folders_.conf() / "system.cfg", kShippedSystemCfg);
  for (const Case& c : cases) {
    // Removed before each case so one case's operator file never leaks into the next.
    fs::remove(folders_.settings() / "system.cfg");
    if (c.user) write_file(folders_.settings() / "system.cfg", c.user);
    // The lookup is per key: "init"/"defaultdevice" still finds [INIT] DefaultDevice, and its
    // empty value wins over the shipped eth0, while a key missing from the operator's file falls
    // back to the shipped file, then to "fallback".
    EXPECT_EQ(settings_read_string("system.cfg", c.section, c.key, "fallback", 256), c.expected)
        << (c.user ? c.user : "(none)") << " " << c.key;
  }
  // Without a settings folder only the shipped file counts.
  write_file(folders_.settings() / "system.cfg", "[INIT]\nDefaultDevice=veth3\n");
  // With the settings folder cleared the operator's veth3 is not consulted, so the shipped eth0 is
  // read.
  g_user_settings_dir.clear();
  EXPECT_EQ(settings_read_string("system.cfg", "INIT", "DefaultDevice", "", 256), "eth0");
}

TEST_F(SettingsFiles, AnOrdinaryUsersChangeGoesToTheirOwnFileAndIsReadBack) {
  write_file(folders_.conf() / "system.cfg", kShippedSystemCfg);
  folders_.ProtectConf();
  {
    AsOrdinaryUser user;
    fs::path written;
    // written reports where the change went; here the operator's settings folder, not conf/.
    EXPECT_TRUE(settings_write_string("system.cfg", "INIT", "DefaultDevice", "veth9", &written));
    EXPECT_EQ(written, folders_.settings() / "system.cfg");
    EXPECT_TRUE(settings_write_string("system.cfg", "INIT", "DefaultPromiscuous", "0", &written));
    // create_project picks up the operator's two keys and, for the name, the shipped default.
    std::unique_ptr<ProjectInfo> project(create_project());
    EXPECT_STREQ(project->device, "veth9");
    EXPECT_EQ(project->promiscuous, 0);
    EXPECT_STREQ(project->name, "出厂工程");  // still the shipped default
  }
  EXPECT_EQ(read_file(folders_.conf() / "system.cfg"), kShippedSystemCfg);
  // The operator's file holds only the keys written, in CRLF lines, not a copy of the shipped
  // file.
  EXPECT_EQ(read_file(folders_.settings() / "system.cfg"), "[INIT]\r\nDefaultDevice=veth9\r\nDefaultPromiscuous=0\r\n");
  struct stat st;
  ASSERT_EQ(::stat(folders_.settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the operator's settings are their own
}

TEST_F(SettingsFiles, AnOperatorWhoMayWriteTheShippedFileChangesIt) {
  write_file(folders_.conf() / "system.cfg", kShippedSystemCfg);
  fs::path written;
  // Run without AsOrdinaryUser, so conf/ is writable and the change goes into the shipped file
  // without creating an operator copy.
  EXPECT_TRUE(settings_write_string("system.cfg", "INIT", "DefaultDevice", "veth9", &written));
  EXPECT_EQ(written, folders_.conf() / "system.cfg");
  EXPECT_NE(read_file(written).find("DefaultDevice=veth9"), std::string::npos);
  EXPECT_FALSE(fs::exists(folders_.settings() / "system.cfg"));

  // Once the operator's own file holds the key, it is the one read: a change goes there too.
  write_file(folders_.settings() / "system.cfg", "[INIT]\nDefaultDevice=own0\n");
  // Now the operator's file holds the key, so the write goes there and the read returns it, while
  // the shipped file keeps veth9.
  EXPECT_TRUE(settings_write_string("system.cfg", "INIT", "DefaultDevice", "veth5", &written));
  EXPECT_EQ(written, folders_.settings() / "system.cfg");
  EXPECT_EQ(settings_read_string("system.cfg", "INIT", "DefaultDevice", "", 256), "veth5");
  EXPECT_NE(read_file(folders_.conf() / "system.cfg").find("DefaultDevice=veth9"), std::string::npos);
}

TEST_F(SettingsFiles, WholeFilesAreReadFromTheOperatorsCopyOnceThereIsOne) {
  write_file(folders_.conf() / "ipname.cfg", "10.0.0.1^出厂网关\r\n");
  folders_.ProtectConf();
  // With no operator copy yet, whole files are read from conf/.
  EXPECT_EQ(settings_read_path("ipname.cfg"), folders_.conf() / "ipname.cfg");
  {
    AsOrdinaryUser user;
    const fs::path target = settings_write_path("ipname.cfg");
    EXPECT_EQ(target, folders_.settings() / "ipname.cfg");
    write_file(target, "10.0.0.1^我的网关\r\n");
    EXPECT_EQ(settings_read_path("ipname.cfg"), target);
    // Reloaded after the write, so the alias must come from the operator's copy, not the shipped
    // gateway name.
    load_alias_tables();
    const char* alias = find_alias(g_ip_alias_map, "10.0.0.1");
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias, "我的网关");
  }
  // The operator who may write the shipped folder still writes their own copy once they have one.
  EXPECT_EQ(settings_write_path("ipname.cfg"), folders_.settings() / "ipname.cfg");
  // Cleanup: the shipped alias file was never touched, and the global alias map is emptied for
  // later tests.
  fs::remove(folders_.settings() / "ipname.cfg");
  EXPECT_EQ(read_file(folders_.conf() / "ipname.cfg"), "10.0.0.1^出厂网关\r\n");
  g_ip_alias_map.clear();
}

TEST(UserSettingsDir, ComesFromTheEnvironment) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  const testsupport::TempDir home_dir;  // HOME counts only when it names a folder
  const std::string h = home_dir.path().string();
  struct Case {
    const char* xdg;
    std::string expected;
  };
  // An absolute XDG_CONFIG_HOME is used with the KESTRAVOL folder below it; a relative or unset
  // one falls back to HOME/.config.
  const Case cases[] = {
      {"/x/config", "/x/config/KESTRAVOL"},
      {"relative", h + "/.config/KESTRAVOL"},  // not absolute: ignored
      {nullptr, h + "/.config/KESTRAVOL"},
  };
  for (const Case& c : cases) {
    if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1); else unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", h.c_str(), 1);
    EXPECT_EQ(user_settings_dir_from_environment(), fs::path(c.expected));
  }
  setenv("XDG_CONFIG_HOME", "/y", 1);
  const fs::path saved = g_user_settings_dir;
  // The init call stores the same result in g_user_settings_dir, which is restored afterwards
  // along with both variables.
  init_user_settings_dir_from_environment();
  EXPECT_EQ(g_user_settings_dir, fs::path("/y/KESTRAVOL"));
  g_user_settings_dir = saved;
  if (saved_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
