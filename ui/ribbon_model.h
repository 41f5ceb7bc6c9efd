// The ribbon as plain data: categories, panels, buttons and check boxes with their ids, numbers, labels,
// tooltips and images, built from system.cfg [MENU], tooltips.cfg and configbutton.cfg. The frame turns
// the model into widgets; tests read labels and ids from the model.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum class RibbonElementKind { kButton, kCheckBox };

struct RibbonElement {
  RibbonElementKind kind = RibbonElementKind::kButton;
  int id = 0;
  int number = 0;  // the button's number (tooltips.cfg section); 0 for elements that are not numbered
  std::string label;  // a blank marks where a button label breaks into two lines
  std::string tooltip;
  std::string description;
  int small_image = -1;
  int large_image = -1;
};

struct RibbonPanel {
  std::string label;
  int icon = 0;
  bool configured = false;  // added by configbutton.cfg
  std::vector<RibbonElement> elements;
};

struct RibbonCategory {
  std::string label;
  std::vector<RibbonPanel> panels;
};

struct MainMenuItem {
  enum Kind { kCommand, kSeparator, kRecentList } kind = kCommand;
  int id = 0;
  std::string label;
  int image = -1;
};

// A problem met while reading configbutton.cfg: a trace line (standard output) or a message box.
struct RibbonDiagnostic {
  bool message_box = false;
  std::string caption;  // "错误" for message boxes
  std::string text;
};

struct RibbonModel {
  std::vector<MainMenuItem> main_menu;  // the main button's panel, in order; the exit item last
  std::vector<RibbonCategory> categories;
  std::vector<int> quick_access;
  RibbonElement style_button;
  RibbonElement about_button;
  std::vector<RibbonDiagnostic> diagnostics;  // in the order met
  int button_count = 0;  // numbered buttons made

  // The element with this id in the categories (the first one), or null.
  const RibbonElement* find(int id) const;
  // Every element with this id (configured buttons may share one).
  std::vector<const RibbonElement*> find_all(int id) const;
};

struct RibbonSources {
  std::filesystem::path system_cfg;
  std::filesystem::path tooltips_cfg;
  std::filesystem::path configbutton_cfg;
};

// The sources under the install folder's conf/.
RibbonSources default_ribbon_sources();

// Builds the model. Trace diagnostics are also written to standard output as they are met.
RibbonModel build_ribbon_model(const RibbonSources& sources);

// Texts of the commands without a number: status-bar prompt and tooltip ("建立新工程" / "新建").
struct CommandPrompt {
  int id;
  const char* prompt;
  const char* tooltip;
};
const CommandPrompt* find_command_prompt(int id);

// "选择以下的显示颜色:..." and "更改样式": the style button's fixed texts.
extern const char* const kStyleButtonTooltip;
extern const char* const kStyleButtonDescription;

// The command id of a configbutton.cfg button with this number: 50000 + number (only 1..35 have a
// handler; the others show disabled).
int configured_button_id(int number);

// Reads the value of an AddButton line with scan_fields and "%d|%s|%d"; false unless the scan counts all
// three fields.
bool parse_add_button(const std::string& value, int* number, std::string* label, int* image);
