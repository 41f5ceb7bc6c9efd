// libFuzzer target: the ribbon's and the tree panes' configuration files. The first byte picks the file
// (its value modulo 4) that the rest of the input becomes; the others keep small valid contents:
//   0 configbutton.cfg (panels and buttons added to the 配置 category)
//   1 tooltips.cfg (each numbered button's label, tooltip and description)
//   2 system.cfg ([MENU] labels of the categories and panels)
//   3 menu.cfg (the external-tool menu of the tree panes)
// The model built from them must hold only configured buttons with a command of their own (50001..50035),
// and every menu entry a text of 1 to 127 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/private_folder.h"
#include "ui/command_ids.h"
#include "ui/ribbon_model.h"
#include "ui/tool_menu.h"

namespace {

constexpr const char* kConfigButtons =
    "AddPanel=工具\r\nAddButton=1|端口 扫描|0\r\nAddButton=2|路由|1\r\n// comment\r\nAddPanel=其他\r\n"
    "AddButton=35|最后|2\r\n";
constexpr const char* kTooltips =
    "[1]\r\nBUTTONNAME=新建\r\nTOOLTIP=建立新工程\r\nDESCRIPTION=新建\r\n[2]\r\nBUTTONNAME=打开\r\n";
constexpr const char* kSystem = "[MENU]\r\nPacketAnalyze=操作\r\nSystemConfig=配置\r\nHELPMENU=帮助\r\n";
constexpr const char* kMenu = "[0]\r\nMenuText=端口扫描\r\nItem=1\r\n[1]\r\nMenuText=路由跟踪\r\nItem=2\r\n";

struct Files {
  std::filesystem::path configbutton, tooltips, system, menu;
};

Files set_up() {
  const std::filesystem::path folder = make_private_folder("quarvex-fuzz-ribbon");
  return {folder / "configbutton.cfg", folder / "tooltips.cfg", folder / "system.cfg", folder / "menu.cfg"};
}

void write(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void write(const std::filesystem::path& path, const char* text) { write(path, text, std::char_traits<char>::length(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Files files = set_up();
  if (size == 0) return 0;
  // The model builder writes its trace lines to standard output; they are not wanted here.
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  write(files.configbutton, kConfigButtons);
  write(files.tooltips, kTooltips);
  write(files.system, kSystem);
  write(files.menu, kMenu);
  const std::filesystem::path* chosen[] = {&files.configbutton, &files.tooltips, &files.system, &files.menu};
  write(*chosen[data[0] % 4], data + 1, size - 1);

  const RibbonModel model = build_ribbon_model({files.system, files.tooltips, files.configbutton});
  for (const RibbonCategory& category : model.categories) {
    for (const RibbonPanel& panel : category.panels) {
      for (const RibbonElement& element : panel.elements) {
        if (panel.configured && (element.id < cmd::kExternalToolFirst || element.id > cmd::kExternalToolLast))
          std::abort();
        if (model.find(element.id) == nullptr) std::abort();
      }
    }
  }
  for (const ToolMenuEntry& entry : read_tool_menu(files.menu)) {
    if (entry.text.empty() || entry.text.size() > 127) std::abort();
    const std::string label = tool_menu_label(entry, tool_menu_address(entry.text));
    if (label.size() < entry.text.size() + 3) std::abort();
  }
  return 0;
}
