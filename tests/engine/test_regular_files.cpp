// Every file the program reads at start or on a command is opened only as a regular file and never waits:
// a FIFO (fed by a writer, so that a reader that opens it learns only what the writer sends), a folder or
// a device in its place gives the reader's result for an unreadable file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/alerts/dyndomain.h"
#include "engine/alerts/net_filter.h"
#include "engine/alerts/trojan.h"
#include "engine/capture/replay.h"
#include "engine/config/config_file.h"
#include "engine/config/engine_paths.h"
#include "engine/names/alias_file.h"
#include "engine/names/ip_location.h"
#include "engine/packet/classifier.h"
#include "engine/project/project.h"
#include "engine/project/project_file.h"
#include "platform/ini_file.h"
#include "platform/regular_file.h"
#include "tests/support/fed_fifo.h"
#include "tests/support/netns.h"
#include "tests/support/frames.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole regular file through the helper under test, capped at 1 MiB (1 << 20) and with no
// error out-parameter. A refused read fails the current test, so fixture bytes written to disk
// come back intact or the test says why.
std::string file_bytes(const fs::path& path) {
  std::string bytes;
  EXPECT_TRUE(platform::read_regular_file(path, &bytes, 1 << 20, nullptr)) << path;
  return bytes;
}

class RegularFileTest : public ::testing::Test {
 protected:
  // Points the per-user settings folder into the temporary tree so readers of per-user files never
  // touch the real home folder, keeping the old value for TearDown. The conf folder is made up
  // front because most readers place their file there.
  void SetUp() override {
    saved_settings_ = g_user_settings_dir;
    g_user_settings_dir = dir_.path() / "home" / "KESTRAVOL";
    fs::create_directories(g_user_settings_dir);
    fs::create_directories(dir_.path() / "conf");
  }
  // Restores the settings folder and empties the global tables filled by the IP-location,
  // dyndomain and feature readers, so a row that did load something cannot carry over into the
  // next test.
  void TearDown() override {
    g_user_settings_dir = saved_settings_;
    close_ip_database();
    clear_dyn_patterns();
    clear_feature_signatures();
  }
  // A small capture file of two Ethernet frames, as bytes.
  std::string capture_bytes() {
    // Writes two identical UDP frames with the test pcap writer and reads the file back, so the
    // capture rows can be fed a well-formed capture and a refusal cannot come from bad content.
    const fs::path file = dir_.path() / "two.pcap";
    const auto frame = testsupport::FrameBuilder().ethernet(0x0800).ipv4("10.0.0.1", "10.0.0.2", 17).udp(1, 2).build();
    EXPECT_TRUE(testsupport::write_pcap(file, {{frame}, {frame}}));
    return file_bytes(file);
  }

  testsupport::TempDir dir_;
  // Declared after dir_, so it is built from an existing temporary folder and destroyed before
  // that folder is.
  testsupport::ScopedInstallDir install_{dir_};
  fs::path saved_settings_;
};

// One row per file reader: where its file lives, what a FIFO in its place would feed, and a probe
// that runs the reader and reports whether it behaved as for an unreadable file.
struct Reader {
  const char* what;
  fs::path (*where)(const fs::path& dir);  // the file the reader reads
  std::string fed;                        // what a reader that opens it would read
  // Runs the reader; true when it gave the result of an unreadable file.
  std::function<bool(const fs::path& file)> unreadable;
};

// Each fed value is content the reader would accept, so a reader that did read the FIFO would show
// it in its result. Both capture rows share the two-packet capture passed in.
std::vector<Reader> readers(const std::string& capture) {
  return {
      {"system.cfg", [](const fs::path&) { return conf_path("system.cfg"); }, "[SYSTEM]\nMAXFRAMECOUNT=5555\n",
       [](const fs::path& f) {
         // The fed value is 5555; getting the default 20000 back shows the FIFO was not read.
         return platform::ini_read_string(f, "SYSTEM", "MAXFRAMECOUNT", "20000", 256) == "20000";
       }},
      {"per-user system.cfg", [](const fs::path&) { return user_settings_path("system.cfg"); },
       "[SYSTEM]\nMAXFRAMECOUNT=5555\n",
       [](const fs::path&) {
         // The shipped file's value stands.
         return settings_read_string("system.cfg", "SYSTEM", "MAXFRAMECOUNT", "20000", 256) == "20000";
       }},
      {"feature.cfg", [](const fs::path&) { return conf_path("feature.cfg"); }, "add=木马|HEX 4142|x|0|0\n",
       [](const fs::path&) { return !load_feature_signatures(); }},
      {"dyndomain.cfg", [](const fs::path&) { return conf_path("dyndomain.cfg"); }, "add=*.fed.example|动态\n",
       [](const fs::path&) { return !load_dyndomain_patterns() && dyn_pattern_count() == 0; }},
      {"netdatafilter.cfg", [](const fs::path&) { return parent_conf_path("netdatafilter.cfg"); }, "enable=1\n",
       [](const fs::path&) { return !load_netdatafilter_config(); }},
      {"tcp.cfg", [](const fs::path&) { return conf_path("tcp.cfg"); }, "FED|4242\n",
       [](const fs::path&) {
         // The fed line would name port 4242; an empty first character shows that table slot
         // stayed blank.
         load_port_names();
         return g_tcp_port_names[4242][0] == '\0';
       }},
      {"ipname.cfg", [](const fs::path&) { return conf_path("ipname.cfg"); }, "10.0.0.1^fed\r\n",
       [](const fs::path& f) {
         std::vector<AliasLine> lines;
         // Both a false return and an empty line list are required, so a reader that kept partial
         // lines would fail the row.
         return !read_alias_file(f, &lines) && lines.empty();
       }},
      {"iptable.dat", [](const fs::path&) { return conf_path("iptable.dat"); }, std::string(64, '\0'),
       [](const fs::path& f) { return open_ip_database(f.c_str()) == -1; }},
      {"project file", [](const fs::path& d) { return d / "fed.kvx"; }, std::string(3404, '\0'),
       [](const fs::path& f) {
         char error[kProjectFileErrorSize] = {};
         ProjectInfo* project = create_project();
         const bool refused = load_project_file(project, f.c_str(), error) == -1;
         delete project;
         // The refusal must carry this particular message, so a project load that fails for any
         // other reason does not pass the row.
         return refused && std::strstr(error, "不是普通文件") != nullptr;
       }},
      {"capture file, counted", [](const fs::path& d) { return d / "fed.pcap"; }, capture,
       [](const fs::path& f) { return count_capture_file_packets(f.c_str()) == -1; }},
      {"capture file, replayed", [](const fs::path& d) { return d / "fed.pcap"; }, capture,
       [](const fs::path& f) { return replay_file_full(f.c_str(), {}) == -1; }},
  };
}

TEST_F(RegularFileTest, AFifoInPlaceOfAnyFileIsNeverOpened) {
  // A reader that opens the FIFO a second time, after the writer has gone, would wait for ever.
  testsupport::Watchdog watchdog(std::chrono::seconds(60), "a reader waiting on a FIFO");
  // The shipped system.cfg behind the per-user one.
  dir_.write("bin/conf/system.cfg", "[SYSTEM]\nMAXFRAMECOUNT=20000\n");
  // Before and after each row the path is removed, since a FIFO cannot be made over an existing
  // file and the next row may use the same path.
  for (const Reader& reader : readers(capture_bytes())) {
    SCOPED_TRACE(reader.what);
    const fs::path file = reader.where(dir_.path());
    fs::remove(file);
    testsupport::FedFifo fifo(file, reader.fed);
    ASSERT_TRUE(fifo.ok());
    EXPECT_TRUE(reader.unreadable(file));
    // Checks that no open happened at all, not just that nothing was read, because opening a FIFO
    // is the step that can block.
    EXPECT_FALSE(fifo.opened()) << "the reader opened the FIFO";
    fs::remove(file);
  }
}

TEST_F(RegularFileTest, AFolderOrADeviceInPlaceOfAnyFileIsUnreadable) {
  dir_.write("bin/conf/system.cfg", "[SYSTEM]\nMAXFRAMECOUNT=20000\n");
  for (const Reader& reader : readers(capture_bytes())) {
    SCOPED_TRACE(reader.what);
    const fs::path file = reader.where(dir_.path());
    // remove_all, since an earlier row sharing this path may have left a folder there.
    fs::remove_all(file);
    fs::create_directory(file);
    EXPECT_TRUE(reader.unreadable(file)) << "a folder";
    fs::remove_all(file);
    // A symlink to /dev/null serves as the device: the reader must follow it and still refuse the
    // character device it reaches.
    fs::create_symlink("/dev/null", file);
    EXPECT_TRUE(reader.unreadable(file)) << "a device";
    fs::remove(file);
  }
}

TEST_F(RegularFileTest, TheHelperRefusesWhatIsNoRegularFile) {
  const fs::path regular = dir_.write("a.cfg", "text");
  const fs::path folder = dir_.path() / "folder";
  fs::create_directory(folder);
  struct Row {
    fs::path path;
    int error;  // 0: opened
  } rows[] = {{regular, 0}, {folder, EISDIR}, {"/dev/null", platform::kNotRegularFile},
              {dir_.path() / "missing", ENOENT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    std::string bytes;
    int error = 0;
    // The return value must agree with the error: true only for the row expecting 0.
    EXPECT_EQ(platform::read_regular_file(row.path, &bytes, 100, &error), row.error == 0);
    EXPECT_EQ(error, row.error);
  }
  EXPECT_EQ(file_bytes(regular), "text");
  std::string bytes;
  int error = 0;
  // The 4-byte file against a 3-byte limit: the size is over the cap, so the read is refused with
  // EFBIG rather than succeeding.
  EXPECT_FALSE(platform::read_regular_file(regular, &bytes, 3, &error));
  EXPECT_EQ(error, EFBIG);
}

}  // namespace
