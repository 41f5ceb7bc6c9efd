// The external-tool menu of the tree panes: the entries of conf/menu.cfg, the address an item offers it,
// and the argument vector that starts the tool (never through a shell).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ToolMenuEntry {
  std::string text;  // up to 127 bytes
  int item = 0;
};

constexpr int kToolMenuMaxEntries = 256;
constexpr int kToolMenuFirstCommand = 1000;

// Sections "0", "1", ... in turn, each with MenuText (default empty) and Item (default 0); reading stops at
// the first section without MenuText or after 256 entries. A missing file gives no entries.
std::vector<ToolMenuEntry> read_tool_menu(const std::filesystem::path& file);

// The process-wide table: read from conf/menu.cfg at the first call, never again.
const std::vector<ToolMenuEntry>& tool_menu();
// Forgets the table so the next call reads the file again (tests).
void reset_tool_menu_for_tests();

// The address an item label offers the menu: the text up to its first blank when that is a dotted IPv4
// address, else empty.
std::string tool_menu_address(const std::string& label);
// "<menu text> [<address>]"
std::string tool_menu_label(const ToolMenuEntry& entry, const std::string& address);
// {program, "<item>", project number, address}
std::vector<std::string> tool_arguments(const std::filesystem::path& program, int item,
                                        const std::string& project_number, const std::string& address);
// Starts the program with the argument vector without waiting; false when it could not be started.
bool start_program(const std::vector<std::string>& argv);
