/*
 * Builds a plain model of the main window's ribbon: the main menu, the quick-access commands, four
 * categories of panels holding buttons and check boxes, and the style and about buttons. Category
 * and panel labels come from the MENU section of system.cfg, with built-in fallbacks. Each
 * button's label, tooltip and description come from the tooltips.cfg section named after its
 * running number. Panels and buttons listed in configbutton.cfg are appended to the configuration
 * category. Read and parse problems are collected in the model's diagnostics, and building always
 * goes on to return a model.
 */
#include "ui/ribbon_model.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine/config/engine_paths.h"
#include "engine/config/text_helpers.h"
#include "platform/ini_file.h"
#include "platform/regular_file.h"
#include "ui/command_ids.h"

const char* const kStyleButtonTooltip = "更改样式";
const char* const kStyleButtonDescription = "选择以下的显示颜色:\r\n蓝色, 色, 银色, 浅绿色";

namespace {

// Icon of every panel created by an AddPanel line of configbutton.cfg.
constexpr int kConfiguredPanelIcon = 27;
constexpr std::size_t kMaxLine = 1023;
// 16 << 20 is 16777216 bytes, the most configbutton.cfg may hold for read_regular_file to accept
// it.
constexpr std::size_t kMaxConfigFile = 16 << 20;
// An '=' at an offset past this counts as a key that is too long, and the line is rejected.
constexpr std::size_t kMaxKey = 255;

// Prompt text and short name for each file command; find_command_prompt searches it linearly.
const CommandPrompt kPrompts[] = {
    {cmd::kNewProject, "建立新工程", "新建"},
    {cmd::kOpenProject, "打开一个存在的工程文件", "打开"},
    {cmd::kCloseProject, "关闭当前的工程", "关闭"},
    {cmd::kSaveProject, "保存当前工程", "保存"},
    {cmd::kSaveProjectAs, "另存为其他的工程文件", "另存为"},
    {cmd::kAbout, "程序版本和版权信息", "关于"},
    {cmd::kExit, "退出系统", "退出"},
};

// Prints the text at once and also records it as a diagnostic whose flag is false and whose
// caption is empty.
void trace(RibbonModel& model, const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  model.diagnostics.push_back({false, "", text});
}

// Records the text under the caption 错误 with the flag set; nothing is printed.
void message(RibbonModel& model, const std::string& text) { model.diagnostics.push_back({true, "错误", text}); }

// Strips only space, tab, CR and LF from both ends: " x\r" gives "x", and an all-blank line gives
// "".
std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Case folds only ASCII A–Z, so "addpanel" matches "AddPanel", while every other byte, UTF-8
// included, must match exactly.
bool iequals(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Builder {
 public:
  Builder(const RibbonSources& sources, RibbonModel& model) : sources_(sources), model_(model) {}

  // Returns the MENU key of system.cfg, or the fallback when the key is absent.
  std::string menu_label(const char* key, const char* fallback) {
    return platform::ini_read_string(sources_.system_cfg, "MENU", key, fallback, 256);
  }

  // Numbers the button and applies its tooltips.cfg section.
  RibbonElement button(int id, const char* label, int small_image, int large_image) {
    RibbonElement e;
    e.kind = RibbonElementKind::kButton;
    e.id = id;
    // Numbers follow call order: kStartCapture is 1, kIpAliases is 14, and configured buttons
    // start at 17. Moving a call shifts which tooltips.cfg section every later button reads.
    e.number = ++model_.button_count;
    std::string section = std::to_string(e.number);
    // The built-in label is only the fallback; tooltip and description default to empty.
    e.label = platform::ini_read_string(sources_.tooltips_cfg, section.c_str(), "BUTTONNAME", label, 10240);
    e.tooltip = platform::ini_read_string(sources_.tooltips_cfg, section.c_str(), "TOOLTIP", "", 10240);
    e.description = platform::ini_read_string(sources_.tooltips_cfg, section.c_str(), "DESCRIPTION", "", 10240);
    e.small_image = small_image;
    e.large_image = large_image;
    return e;
  }

  // Check boxes take neither a number nor a tooltips.cfg section, so they never shift the button
  // numbering.
  RibbonElement check_box(int id, const char* label) {
    RibbonElement e;
    e.kind = RibbonElementKind::kCheckBox;
    e.id = id;
    e.label = label;
    return e;
  }

  void load_config_buttons(RibbonCategory& category) {
    const std::string path = sources_.configbutton_cfg.string();
    std::string bytes;
    // When the file cannot be read, the category keeps only its fixed panel.
    if (!platform::read_regular_file(sources_.configbutton_cfg, &bytes, kMaxConfigFile, nullptr)) {
      trace(model_, "读取配置文件[" + path + "]失败");
      return;
    }
    // Null until the first AddPanel; after each push_back it is reset to the panel just added.
    RibbonPanel* current = nullptr;
    std::istringstream in(bytes);
    std::string raw;
    while (std::getline(in, raw)) {
      std::string line = trim(raw);
      // Blank lines and lines starting with '#' or "//" are comments.
      if (line.empty() || line[0] == '#' || line.compare(0, 2, "//") == 0) continue;
      // Lines of a valid file are short; an overlong line or key is reported, never split.
      std::size_t eq = line.find('=');
      // A line with no '=', one longer than 1023 characters, or one with an overlong key is
      // traced, showing at most 1023 characters, and then skipped.
      if (line.size() > kMaxLine || eq == std::string::npos || eq > kMaxKey) {
        trace(model_, "描述错误[" + line.substr(0, kMaxLine) + "]{文件[" + path + "]}");
        continue;
      }
      std::string key = trim(line.substr(0, eq));
      std::string value = trim(line.substr(eq + 1));
      // Any key other than AddPanel and AddButton is ignored without a diagnostic.
      if (iequals(key, "AddPanel")) {
        RibbonPanel panel;
        panel.label = value;
        panel.icon = kConfiguredPanelIcon;
        panel.configured = true;
        category.panels.push_back(std::move(panel));
        current = &category.panels.back();
      } else if (iequals(key, "AddButton")) {
        // A button before the first panel has no place, so it is reported and dropped.
        if (!current) {
          message(model_, "AddPanel必须在AddButton之前");
          continue;
        }
        int number = 0, image = 0;
        std::string label;
        if (!parse_add_button(value, &number, &label, &image)) {
          message(model_, "AddButton失败,[" + value + "]格式不正确");
          continue;
        }
        // Every well-formed button takes its place and its tooltips.cfg section; only the numbers 1..35
        // have a command, any other shows disabled.
        current->elements.push_back(button(configured_button_id(number), label.c_str(), -1, image));
      }
    }
  }

 private:
  const RibbonSources& sources_;
  RibbonModel& model_;
};

}  // namespace

bool parse_add_button(const std::string& value, int* number, std::string* label, int* image) {
  // The label field may take the whole rest of the value: its buffer holds the value.
  std::vector<char> text(value.size() + 1, '\0');
  int n = 0, i = 0;
  // Succeeds only when scan_fields fills all three fields; on failure the outputs are left as they
  // were.
  if (scan_fields(value.c_str(), "%d|%s|%d", &n, text.data(), &i) != 3) return false;
  *number = n;
  *label = text.data();
  *image = i;
  return true;
}

int configured_button_id(int number) {
  // 50000 + the number; a number far outside the tool's range gets the id of none, so that it can never
  // take the id of another command.
  if (number < 0 || number > cmd::kExternalToolReservedLast - cmd::kExternalToolBase) return cmd::kExternalToolBase;
  return cmd::kExternalToolBase + number;
}

// Null for any id that is not one of the seven file, about and exit commands.
const CommandPrompt* find_command_prompt(int id) {
  for (const auto& p : kPrompts)
    if (p.id == id) return &p;
  return nullptr;
}

// Returns the first match in category, panel, element order. The pointer refers into the model and
// lasts only while the model is unchanged.
const RibbonElement* RibbonModel::find(int id) const {
  for (const auto& c : categories)
    for (const auto& p : c.panels)
      for (const auto& e : p.elements)
        if (e.id == id) return &e;
  return nullptr;
}

// Several elements can share an id; every out-of-range configured number, for example, maps to
// kExternalToolBase.
std::vector<const RibbonElement*> RibbonModel::find_all(int id) const {
  std::vector<const RibbonElement*> out;
  for (const auto& c : categories)
    for (const auto& p : c.panels)
      for (const auto& e : p.elements)
        if (e.id == id) out.push_back(&e);
  return out;
}

RibbonSources default_ribbon_sources() {
  // Three config files located by conf_path, in the order system.cfg, tooltips.cfg,
  // configbutton.cfg.
  return {conf_path("system.cfg"), conf_path("tooltips.cfg"), conf_path("configbutton.cfg")};
}

RibbonModel build_ribbon_model(const RibbonSources& sources) {
  RibbonModel model;
  Builder b(sources, model);

  // The last field is the image index; the separator and the recent-files list use -1.
  model.main_menu = {
      {MainMenuItem::kCommand, cmd::kNewProject, "建立工程", 0},
      {MainMenuItem::kCommand, cmd::kOpenProject, "打开工程", 1},
      {MainMenuItem::kCommand, cmd::kSaveProject, "保存工程", 2},
      {MainMenuItem::kCommand, cmd::kSaveProjectAs, "另存为...", 3},
      {MainMenuItem::kSeparator, 0, "", -1},
      {MainMenuItem::kCommand, cmd::kCloseProject, "关闭工程", 9},
      {MainMenuItem::kRecentList, 0, "最近的工程", -1},
      {MainMenuItem::kCommand, cmd::kExit, "退出系统", 15},
  };

  RibbonCategory operate;
  operate.label = b.menu_label("PacketAnalyze", "操作");
  {
    RibbonPanel p;
    p.label = b.menu_label("PacketCapture", "网络包捕捉");
    p.icon = 27;
    p.elements.push_back(b.button(cmd::kStartCapture, "开始捕捉 网络包", -1, 0));
    p.elements.push_back(b.button(cmd::kStopCapture, "停止捕捉 网络包", -1, 1));
    operate.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("RealTimeStat", "实时统计");
    p.icon = 27;
    p.elements.push_back(b.button(cmd::kRealtimeDetail, "开启实时 详细统计", -1, 2));
    p.elements.push_back(b.button(cmd::kHighSpeedTraffic, "开启高速 流量统计", -1, 3));
    operate.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("CONFIGOPTION", "配置选项");
    p.icon = 7;
    p.elements.push_back(b.button(cmd::kProjectSettings, "工程 设置", -1, 4));
    p.elements.push_back(b.button(cmd::kNetCardSettings, "网卡 配置", -1, 5));
    p.elements.push_back(b.button(cmd::kFilterSettings, "过滤 配置", -1, 12));
    p.elements.push_back(b.button(cmd::kNetworkSettings, "网络 配置", -1, 6));
    operate.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("SEARCH", "搜索操作");
    p.icon = 3;
    p.elements.push_back(b.button(cmd::kSearchIp, "搜索 IP地址", -1, 11));
    p.elements.push_back(b.button(cmd::kSearchMac, "搜索 MAC地址", -1, 10));
    p.elements.push_back(b.button(cmd::kSearchProtocol, "搜索 协议", -1, 9));
    operate.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("OTHEROP", "其他操作");
    p.icon = 7;
    p.elements.push_back(b.button(cmd::kReplay, "网络包 回放", -1, 7));
    p.elements.push_back(b.button(cmd::kRefreshList, "刷新 列表", -1, 8));
    operate.panels.push_back(std::move(p));
  }
  model.categories.push_back(std::move(operate));

  RibbonCategory view;
  view.label = b.menu_label("View", "查看");
  {
    RibbonPanel p;
    p.label = "分析窗口";
    p.icon = 3;
    p.elements.push_back(b.check_box(cmd::kToggleProtocolPane, "协议分析"));
    p.elements.push_back(b.check_box(cmd::kToggleIpPane, "IP端点分析"));
    p.elements.push_back(b.check_box(cmd::kToggleMacPane, "物理端点分析"));
    view.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("TableInfo", "列表信息");
    p.icon = 8;
    p.elements.push_back(b.check_box(cmd::kShowOverview, "统计信息"));
    p.elements.push_back(b.check_box(cmd::kShowEndpoints, "物理端点"));
    p.elements.push_back(b.check_box(cmd::kShowProtocols, "协议"));
    p.elements.push_back(b.check_box(cmd::kShowPacketList, "数据包列表"));
    p.elements.push_back(b.check_box(cmd::kShowTraffic, "查看网络流量"));
    p.elements.push_back(b.check_box(cmd::kAutoRefresh, "自动刷新列表"));
    view.panels.push_back(std::move(p));
  }
  {
    RibbonPanel p;
    p.label = b.menu_label("DetailInfo", "详细信息");
    p.icon = 5;
    p.elements.push_back(b.check_box(cmd::kShowRunStatus, "工程运行状态"));
    p.elements.push_back(b.check_box(cmd::kShowProtocolLayers, "协议分层查看"));
    p.elements.push_back(b.check_box(cmd::kShowPacketData, "网络包数据分析"));
    view.panels.push_back(std::move(p));
  }
  model.categories.push_back(std::move(view));

  RibbonCategory config;
  config.label = b.menu_label("SystemConfig", "配置");
  {
    RibbonPanel p;
    p.label = b.menu_label("PacketAnalyzeConfig", "网络包分析配置");
    p.icon = 3;
    p.elements.push_back(b.button(cmd::kIpAliases, "IP别名 管理", -1, 32));
    p.elements.push_back(b.button(cmd::kMacAliases, "MAC地址别名 管理", -1, 33));
    p.elements.push_back(b.button(cmd::kPortAliases, "端口别名 管理", -1, 34));
    config.panels.push_back(std::move(p));
  }
  // Configured panels follow the fixed alias panel, so their buttons are numbered after the three
  // alias buttons.
  b.load_config_buttons(config);
  model.categories.push_back(std::move(config));

  RibbonCategory help;
  help.label = b.menu_label("HELPMENU", "帮助");
  {
    RibbonPanel p;
    p.label = b.menu_label("HELPPANEL", "帮助");
    p.icon = 3;
    // The help button's tooltips.cfg section depends on how many configured buttons came before
    // it.
    p.elements.push_back(b.button(cmd::kOnlineHelp, "在线帮助", -1, 0));
    help.panels.push_back(std::move(p));
  }
  model.categories.push_back(std::move(help));

  model.quick_access = {cmd::kNewProject, cmd::kOpenProject, cmd::kSaveProject, cmd::kCloseProject};

  // Built last, so it takes the highest number; the tooltip and description read from tooltips.cfg
  // are then replaced by the constants.
  model.style_button = b.button(cmd::kStyleButton, "样式", -1, -1);
  model.style_button.tooltip = kStyleButtonTooltip;
  model.style_button.description = kStyleButtonDescription;

  // Set by hand without button(), so it takes no number and reads nothing from tooltips.cfg.
  model.about_button.id = cmd::kAbout;
  model.about_button.tooltip = "关于";
  model.about_button.description = "程序版本和版权信息";
  model.about_button.small_image = 0;
  return model;
}
