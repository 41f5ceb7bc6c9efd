// The default configuration files the build and the install place in conf/: a missing file is added, one
// the build placed and nobody changed is updated, one the program or the operator changed is kept. The
// cases run the real place_defaults program twice, as two builds do, with the changes in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"
#include "tools/default_files.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int place(const fs::path& folder, const std::vector<fs::path>& files, std::string* output = nullptr) {
  std::vector<std::string> argv = {QUARVEX_PLACE_DEFAULTS, folder.string()};
  for (const fs::path& f : files) argv.push_back(f.string());
  int status = -1;
  const std::string out = testsupport::program_output(argv, &status);
  if (output) *output = out;
  return status;
}

constexpr const char kShipped[] = "[INIT]\r\nDefaultDevice=eth0\r\n";
constexpr const char kShippedNext[] = "[INIT]\r\nDefaultDevice=eth0\r\nPROJECTNAME=新工程\r\n";
constexpr const char kWrittenByTheProgram[] = "[INIT]\r\nDefaultDevice=qv0\r\n";

TEST(DefaultFiles, ABuildAddsAndUpdatesItsOwnFilesAndKeepsChangedOnes) {
  enum Before { kAsPlaced, kChanged, kRemoved, kLink, kOlderUnstamped };
  struct Row {
    const char* name;
    Before before;           // the file in conf/ when the second build runs
    bool shipped_changes;    // the shipped default changes between the builds
    const char* after;       // what conf/ holds after the second build
  } rows[] = {
      {"unchanged.cfg", kAsPlaced, false, kShipped},
      {"updated.cfg", kAsPlaced, true, kShippedNext},
      {"changed.cfg", kChanged, false, kWrittenByTheProgram},
      {"changed-and-updated.cfg", kChanged, true, kWrittenByTheProgram},
      {"removed.cfg", kRemoved, true, kShippedNext},
      {"older.cfg", kOlderUnstamped, true, kWrittenByTheProgram},
  };
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "source";
  const fs::path conf = dir.path() / "bin" / "conf";
  fs::create_directories(source);
  std::vector<fs::path> files;
  for (const Row& row : rows) {
    files.push_back(source / row.name);
    write_text(files.back(), kShipped);
  }
  // A folder that a build before the stamps filled: a file there that differs is not known as the build's.
  fs::create_directories(conf);
  write_text(conf / "older.cfg", kWrittenByTheProgram);

  ASSERT_EQ(place(conf, files), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_text(conf / row.name), row.before == kOlderUnstamped ? kWrittenByTheProgram : kShipped);
    if (row.shipped_changes) write_text(source / row.name, kShippedNext);
    if (row.before == kChanged) write_text(conf / row.name, kWrittenByTheProgram);
    if (row.before == kRemoved) fs::remove(conf / row.name);
  }
  // A link the operator set up in place of a file stays, and so does its target.
  write_text(source / "linked.cfg", kShipped);
  files.push_back(source / "linked.cfg");
  write_text(dir.path() / "mine.cfg", kWrittenByTheProgram);
  fs::create_symlink(dir.path() / "mine.cfg", conf / "linked.cfg");

  std::string output;
  ASSERT_EQ(place(conf, files, &output), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_text(conf / row.name), row.after);
  }
  EXPECT_TRUE(fs::is_symlink(conf / "linked.cfg"));
  EXPECT_EQ(read_text(dir.path() / "mine.cfg"), kWrittenByTheProgram);
  EXPECT_NE(output.find("kept " + (conf / "changed.cfg").string()), std::string::npos) << output;

  // A third build changes nothing: what the program wrote stays, what the build placed is up to date.
  ASSERT_EQ(place(conf, files, &output), 0);
  for (const Row& row : rows) EXPECT_EQ(read_text(conf / row.name), row.after) << row.name;
}

// The stamps file is read as the build wrote it; anything else in it takes no file for the build's.
TEST(DefaultFiles, StampsAreReadBackAndMalformedLinesAreSkipped) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> bytes = {'a', 'b'};
  DefaultStamps stamps = {{"system.cfg", content_stamp(bytes)}, {"name with space.cfg", 7}};
  std::string error;
  ASSERT_TRUE(write_default_stamps(dir.path(), stamps, &error)) << error;
  EXPECT_EQ(read_default_stamps(dir.path()), stamps);
  write_text(dir.path() / kDefaultStampsFile, "zz system.cfg\n12\n 5 x\n12x y.cfg\n00000000000000ff ok.cfg\n");
  EXPECT_EQ(read_default_stamps(dir.path()), (DefaultStamps{{"ok.cfg", 0xff}}));
  EXPECT_NE(content_stamp(bytes), content_stamp({'b', 'a'}));
}

}  // namespace
