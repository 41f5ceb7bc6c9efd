// The program with the capture capabilities: which environment variables it drops, which files it would
// load as code, and, started for real as another user from a file that carries the capabilities, that
// nothing of that user's environment or folders runs inside it while the capture still works.
#include "platform/privileges.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(Privileges, EnvironmentThatWouldLoadCodeIsDropped) {
  struct Row {
    const char* entry;
    bool safe;
  };
  const Row rows[] = {
      {"GTK_MODULES=/home/u/evil.so", false},
      {"GTK3_MODULES=evil", false},
      {"GTK_PATH=/home/u/gtk", false},
      {"GTK_EXE_PREFIX=/home/u", false},
      {"GTK_IM_MODULE_FILE=/home/u/immodules.cache", false},
      {"GIO_EXTRA_MODULES=/home/u/gio", false},
      {"GDK_PIXBUF_MODULE_FILE=/home/u/loaders.cache", false},
      {"LD_PRELOAD=/home/u/evil.so", false},
      {"LD_LIBRARY_PATH=/home/u", false},
      {"WIRESHARK_PLUGIN_DIR=/home/u/plugins", false},
      {"WIRESHARK_DATA_DIR=/home/u/data", false},
      {"WIRESHARK_CONFIG_DIR=/home/u/conf", false},
      {"LUA_PATH=/home/u/?.lua", false},
      {"LUA_CPATH_5_2=/home/u/?.so", false},
      {"LIBGL_DRIVERS_PATH=/home/u/dri", false},
      {"__EGL_VENDOR_LIBRARY_FILENAMES=/home/u/egl.json", false},
      {"GST_PLUGIN_PATH=/home/u/gst", false},
      {"GCONV_PATH=/home/u/gconv", false},
      // Kept: they select installed modules or carry no code.
      {"GTK_IM_MODULE=fcitx", true},
      {"HOME=/home/u", true},
      {"XDG_CONFIG_HOME=/home/u/.config", true},
      {"DISPLAY=:0", true},
      {"LANG=zh_CN.UTF-8", true},
      {"OLD_LD=1", true},
      {"PATH=/usr/bin:/bin", true},
  };
  std::vector<std::string> environment;
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(platform::environment_entry_is_safe(row.entry), row.safe);
    environment.push_back(row.entry);
    if (!row.safe) expected.push_back(std::string(row.entry).substr(0, std::string(row.entry).find('=')));
  }
  EXPECT_EQ(platform::unsafe_environment_names(environment), expected);
}

TEST(Privileges, OnlySystemLibrariesAreTrustedAsCode) {
  testsupport::TempDir dir;
  const fs::path copy = dir.path() / "libcopy.so";
  fs::copy_file("/proc/self/exe", copy);
  struct Row {
    std::string path;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"libz.so.1", true},  // found by the dynamic linker in the system's folders
      {copy.string(), false},  // a folder of the user's
      {"/usr/lib/x86_64-linux-gnu/libpcap.so.0.8", true},
      {"/usr/lib/x86_64-linux-gnu/../../../" + copy.string(), false},
      {"/usr/lib/no-such-library.so", false},
      {"/home/u/.gtk-3.0/evil.so", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(platform::library_path_is_trusted(row.path.c_str()), row.trusted);
  }
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// Runs as user nobody with an environment and home folder that try every way in: GTK and GIO modules in
// the environment, the dissection library's data folder (init.lua) in the environment, and Lua scripts in
// the personal folders. The same program without the capabilities runs them (so the test sees them run
// where nothing stops them); with the capabilities none runs and the adapter still opens.
TEST(Privileges, AProgramWithCapabilitiesRunsNothingOfTheUsers) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "setting file capabilities and changing user need root";
  testsupport::Watchdog watchdog(std::chrono::seconds(120), "privilege probe");
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  const fs::path out = root / "out";
  fs::create_directories(out);
  const fs::path home = root / "home";
  auto lua_writing = [&](const char* marker) {
    return "local f = io.open(\"" + (out / marker).string() + "\", \"w\")\nif f then f:write(\"ran\") f:close() end\n";
  };
  const fs::path personal_plugin = home / ".local/lib/wireshark/plugins/marker.lua";
  fs::create_directories(personal_plugin.parent_path());
  std::ofstream(personal_plugin) << lua_writing("personal-plugin");
  fs::create_directories(home / ".config/wireshark");
  std::ofstream(home / ".config/wireshark/init.lua") << lua_writing("personal-init");
  fs::create_directories(root / "data");
  std::ofstream(root / "data/init.lua") << lua_writing("data-init");
  const fs::path module = root / "libmodule.so";
  fs::copy_file(fs::canonical("/lib/x86_64-linux-gnu/libz.so.1"), module);
  const fs::path with_caps = root / "probe-caps";
  const fs::path plain = root / "probe-plain";
  fs::copy_file(PRIVILEGE_PROBE, with_caps);
  fs::copy_file(PRIVILEGE_PROBE, plain);
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::chmod(entry.path().c_str(), 0755);
  ::chmod(root.c_str(), 0755);
  ::chmod(out.c_str(), 0777);
  struct statvfs fs_info {};
  if (::statvfs(root.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_NOSUID))
    GTEST_SKIP() << "file capabilities are ignored on this file system (nosuid)";
  int status = -1;
  testsupport::program_output({"setcap", "cap_net_raw,cap_net_admin+ep", with_caps.string()}, &status);
  if (status != 0) GTEST_SKIP() << "setcap is not available here";

  auto run = [&](const fs::path& probe) {
    int exit_status = -1;
    std::string output = testsupport::program_output(
        {"env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin", "GTK_MODULES=" + module.string(),
         "GIO_EXTRA_MODULES=" + root.string(), "WIRESHARK_DATA_DIR=" + (root / "data").string(),
         "LUA_PATH=" + root.string() + "/?.lua", "GTK_IM_MODULE=fcitx", "setpriv", "--reuid=65534",
         "--regid=65534", "--clear-groups", probe.string(), module.string(), "--env", "GTK_MODULES",
         "GIO_EXTRA_MODULES", "WIRESHARK_DATA_DIR", "LUA_PATH", "GTK_IM_MODULE"},
        &exit_status);
    EXPECT_EQ(exit_status, 0) << output;
    return output;
  };

  const std::string unguarded = run(plain);
  EXPECT_TRUE(has_line(unguarded, "privileged=0")) << unguarded;
  EXPECT_TRUE(has_line(unguarded, "module=loaded")) << unguarded;
  EXPECT_TRUE(has_line(unguarded, "capture=failed")) << unguarded;
  std::vector<std::string> ran;
  for (const auto& e : fs::directory_iterator(out)) ran.push_back(e.path().filename().string());
  ASSERT_FALSE(ran.empty()) << "without capabilities the user's Lua should run: the check would prove nothing\n"
                            << unguarded;
  for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());

  const std::string guarded = run(with_caps);
  for (const char* line : {"privileged=1", "env GTK_MODULES=unset", "env GIO_EXTRA_MODULES=unset",
                           "env WIRESHARK_DATA_DIR=unset", "env LUA_PATH=unset", "env GTK_IM_MODULE=set",
                           "effective=0", "module=refused", "dissection=ready", "capture=open",
                           "effective after=0"}) {
    EXPECT_TRUE(has_line(guarded, line)) << line << "\n" << guarded;
  }
  for (const auto& e : fs::directory_iterator(out)) ADD_FAILURE() << "ran inside: " << e.path().filename();
}

}  // namespace
