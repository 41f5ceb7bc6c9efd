// The ribbon model built from system.cfg [MENU], tooltips.cfg and configbutton.cfg.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/ribbon_model.h"

namespace {

// Paths are built from dir, which is declared first. The setters return *this so they can be
// chained, and a file that is never written stays missing.
struct Sources {
  testsupport::TempDir dir;
  RibbonSources paths{dir.path() / "system.cfg", dir.path() / "tooltips.cfg", dir.path() / "configbutton.cfg"};
  Sources& system(const std::string& text) {
    dir.write("system.cfg", text);
    return *this;
  }
  Sources& tooltips(const std::string& text) {
    dir.write("tooltips.cfg", text);
    return *this;
  }
  Sources& buttons(const std::string& text) {
    dir.write("configbutton.cfg", text);
    return *this;
  }
  RibbonModel build() const { return build_ribbon_model(paths); }
};

// {id, number} of every numbered button in building order (style button last).
std::vector<std::pair<int, int>> numbering(const RibbonModel& m) {
  std::vector<std::pair<int, int>> out;
  for (const auto& c : m.categories)
    for (const auto& p : c.panels)
      for (const auto& e : p.elements)
        if (e.number) out.emplace_back(e.id, e.number);
  out.emplace_back(m.style_button.id, m.style_button.number);
  return out;
}

// configbutton.cfg is written with only a comment, so the missing system.cfg and tooltips.cfg fall
// back to defaults without any diagnostic.
TEST(RibbonModel, DefaultsGiveTheBuiltInStructureAndNumbering) {
  Sources s;
  s.buttons("# nothing configured\n");
  RibbonModel m = s.build();

  std::vector<std::string> categories;
  for (const auto& c : m.categories) categories.push_back(c.label);
  EXPECT_EQ(categories, (std::vector<std::string>{"操作", "查看", "配置", "帮助"}));
  std::vector<std::string> panels;
  for (const auto& c : m.categories)
    for (const auto& p : c.panels) panels.push_back(p.label);
  EXPECT_EQ(panels, (std::vector<std::string>{"网络包捕捉", "实时统计", "配置选项", "搜索操作", "其他操作", "分析窗口",
                                              "列表信息", "详细信息", "网络包分析配置", "帮助"}));

  // Numbers run 1 to 18 in building order, not in id order; the style button 32973 takes the last
  // number.
  const std::vector<std::pair<int, int>> expected = {
      {40000, 1},  {40002, 2},  {40003, 3},  {40004, 4},  {40005, 5},  {40006, 6},  {40041, 7},
      {40007, 8},  {40034, 9},  {40035, 10}, {40036, 11}, {40008, 12}, {40001, 13}, {40037, 14},
      {40038, 15}, {40039, 16}, {40030, 17}, {32973, 18}};
  EXPECT_EQ(numbering(m), expected);

  const RibbonElement* start = m.find(cmd::kStartCapture);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->label, "开始捕捉 网络包");
  EXPECT_EQ(start->large_image, 0);
  EXPECT_EQ(start->tooltip, "");
  const RibbonElement* filter = m.find(cmd::kFilterSettings);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->large_image, 12);

  // Check boxes: in panel order, not numbered.
  std::vector<int> view_ids;
  // categories[1] is the view category: every element there is a check box in panel order.
  for (const auto& p : m.categories[1].panels)
    for (const auto& e : p.elements) {
      EXPECT_EQ(e.kind, RibbonElementKind::kCheckBox);
      EXPECT_EQ(e.number, 0);
      view_ids.push_back(e.id);
    }
  EXPECT_EQ(view_ids, (std::vector<int>{40009, 40011, 40010, 40014, 40015, 40016, 40017, 40033, 40040, 40018, 40012,
                                        40013}));
  EXPECT_EQ(m.quick_access, (std::vector<int>{57600, 57601, 57603, 57602}));
  EXPECT_EQ(m.style_button.tooltip, "更改样式");
  EXPECT_EQ(m.main_menu.back().id, cmd::kExit);
  EXPECT_TRUE(m.diagnostics.empty());
}

// PacketAnalyze renames category 0, SEARCH renames that category's fourth panel and HELPPANEL
// renames the help panel, while the help category keeps its default label; the [SYSTEM] section
// plays no part in the labels.
TEST(RibbonModel, MenuSectionRenamesCategoriesAndPanels) {
  Sources s;
  s.system("[SYSTEM]\nMAXFRAMECOUNT=20000\n[MENU]\nSEARCH=查找\nPacketAnalyze=抓包\nHELPPANEL=说明\n").buttons("");
  RibbonModel m = s.build();
  EXPECT_EQ(m.categories[0].label, "抓包");
  EXPECT_EQ(m.categories[0].panels[3].label, "查找");
  EXPECT_EQ(m.categories[3].label, "帮助");
  EXPECT_EQ(m.categories[3].panels[0].label, "说明");
  // The analysis-window panel has no key.
  EXPECT_EQ(m.categories[1].panels[0].label, "分析窗口");
}

// Sections are keyed by button number: [13] gives only a tooltip, so refresh keeps its default
// label, and [18] belongs to the style button.
TEST(RibbonModel, TooltipsCfgSectionsByNumber) {
  Sources s;
  s.tooltips(
       "[1]\nBUTTONNAME=开始\nTOOLTIP=开始捕捉\nDESCRIPTION=按工程设置开始\n"
       "[13]\nTOOLTIP=刷新\n"
       "[18]\nBUTTONNAME=外观\nTOOLTIP=不用\nDESCRIPTION=不用\n")
      .buttons("");
  RibbonModel m = s.build();
  const RibbonElement* start = m.find(cmd::kStartCapture);
  EXPECT_EQ(start->label, "开始");
  EXPECT_EQ(start->tooltip, "开始捕捉");
  EXPECT_EQ(start->description, "按工程设置开始");
  const RibbonElement* refresh = m.find(cmd::kRefreshList);
  EXPECT_EQ(refresh->label, "刷新 列表");
  EXPECT_EQ(refresh->tooltip, "刷新");
  // The style button takes only its label from the file.
  EXPECT_EQ(m.style_button.label, "外观");
  EXPECT_EQ(m.style_button.tooltip, "更改样式");
  EXPECT_EQ(m.style_button.description, kStyleButtonDescription);
}

// The configured panel is appended after the built-in one in the configuration category. Its
// button takes number 17, so the [17] label applies to it, help moves to 18 and takes [18], and
// style moves to 19.
TEST(RibbonModel, ConfiguredButtonsShiftTheLaterNumbers) {
  Sources s;
  s.tooltips("[17]\nBUTTONNAME=外部分析(改)\n[18]\nTOOLTIP=帮助页\n").buttons(
      "# tools\n"
      "AddPanel=工具\n"
      "AddButton=3|外部分析|5\n");
  RibbonModel m = s.build();
  const RibbonCategory& config = m.categories[2];
  ASSERT_EQ(config.panels.size(), 2u);
  EXPECT_EQ(config.panels[1].label, "工具");
  EXPECT_TRUE(config.panels[1].configured);
  EXPECT_EQ(config.panels[1].icon, 27);
  ASSERT_EQ(config.panels[1].elements.size(), 1u);
  const RibbonElement& tool = config.panels[1].elements[0];
  // The id is 50000 plus the AddButton number: 3 gives 50003.
  EXPECT_EQ(tool.id, 50003);
  EXPECT_EQ(tool.number, 17);
  EXPECT_EQ(tool.label, "外部分析(改)");
  EXPECT_EQ(tool.large_image, 5);
  EXPECT_EQ(tool.small_image, -1);
  EXPECT_EQ(m.find(cmd::kOnlineHelp)->number, 18);
  EXPECT_EQ(m.find(cmd::kOnlineHelp)->tooltip, "帮助页");
  EXPECT_EQ(m.style_button.number, 19);
  EXPECT_TRUE(m.diagnostics.empty());
}

// Each configured button adds one to the style number (18 with none). A box diagnostic comes from
// AddPanel/AddButton rules and a trace-only one from a malformed line. Numbers 7600 and -3 both
// map to id 50000, while 99 maps to 50099.
TEST(RibbonModel, ConfigButtonDiagnostics) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<RibbonDiagnostic> diagnostics;  // {message_box, caption, text}; "%s" stands for the file path
    std::vector<std::pair<int, std::string>> buttons;  // configured buttons {id, label}
    int style_number;
  } cases[] = {
      {"keys in any case", "addpanel=工具\naddBUTTON=4|报告|1\nADDBUTTON = 5 | 统计 | 2\n", {},
       {{50004, "报告"}, {50005, "统计 "}}, 20},
      {"button before any panel", "AddButton=3|外部分析|5\nAddPanel=工具\nAddButton=4|报告|1\n",
       {{true, "错误", "AddPanel必须在AddButton之前"}}, {{50004, "报告"}}, 19},
      {"two fields only", "AddPanel=工具\nAddButton=3|外部分析\n",
       {{true, "错误", "AddButton失败,[3|外部分析]格式不正确"}}, {}, 18},
      {"number not a number", "AddPanel=工具\nAddButton=x|外部分析|5\n",
       {{true, "错误", "AddButton失败,[x|外部分析|5]格式不正确"}}, {}, 18},
      {"an empty label makes a button, a number with letters does not",
       "AddPanel=工具\nAddButton=3||5\nAddButton=3abc|x|5\n",
       {{true, "错误", "AddButton失败,[3abc|x|5]格式不正确"}}, {{50003, ""}}, 19},
      {"line without '='", "AddPanel\n", {{false, "", "描述错误[AddPanel]{文件[%s]}"}}, {}, 18},
      // Numbers the tool does not know still take their place (and their tooltips.cfg section); the
      // window shows them disabled.
      {"numbers outside 1..35 take their place", "AddPanel=工具\nAddButton=0|零|1\nAddButton=36|多|1\nAddButton=35|末|1\n",
       {}, {{50000, "零"}, {50036, "多"}, {50035, "末"}}, 21},
      {"a number far outside never takes another command's id",
       "AddPanel=工具\nAddButton=7600|新|1\nAddButton=-3|负|1\nAddButton=99|大|1\n", {},
       {{50000, "新"}, {50000, "负"}, {50099, "大"}}, 21},
      {"same number twice", "AddPanel=工具\nAddButton=3|甲|1\nAddButton=3|乙|2\n", {}, {{50003, "甲"}, {50003, "乙"}},
       20},
      {"comments, blanks and other keys", "\n   \n# AddPanel=x\n// AddButton=1|y|1\nOther=1\n\tAddPanel=工具\t\r\n", {},
       {}, 18},
      {"overlong line refused", "AddPanel=工具\nAddButton=3|" + std::string(1100, 'a') + "|1\n",
       {{false, "", "描述错误[AddButton=3|" + std::string(1023 - 12, 'a') + "]{文件[%s]}"}}, {}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources s;
    s.buttons(c.file);
    RibbonModel m = s.build();
    const std::string path = s.paths.configbutton_cfg.string();
    ASSERT_EQ(m.diagnostics.size(), c.diagnostics.size());
    for (size_t i = 0; i < c.diagnostics.size(); ++i) {
      std::string text = c.diagnostics[i].text;
      // Only the first %s is replaced with the real configbutton.cfg path.
      if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
      EXPECT_EQ(m.diagnostics[i].message_box, c.diagnostics[i].message_box);
      EXPECT_EQ(m.diagnostics[i].caption, c.diagnostics[i].caption);
      EXPECT_EQ(m.diagnostics[i].text, text);
    }
    std::vector<std::pair<int, std::string>> buttons;
    // Starts at panel 1 to skip the built-in configuration panel, so only configured buttons are
    // collected.
    for (size_t p = 1; p < m.categories[2].panels.size(); ++p)
      for (const auto& e : m.categories[2].panels[p].elements) buttons.emplace_back(e.id, e.label);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(m.style_button.number, c.style_number);
  }
}

// The shipped tooltips.cfg with two configured buttons: each button keeps its own label, and the help
// and style buttons, whose sections move with the configured buttons, keep theirs.
TEST(RibbonModel, ShippedTooltipsLeaveTheMovingSectionsAlone) {
  // The shipped tooltips.cfg with two configured buttons gives numbers 17 and 18 to the tools, 19
  // to help and 20 to style; the labels expected show that the shipped sections are not moved onto
  // the new numbers.
  Sources s;
  std::filesystem::copy_file(std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf" / "tooltips.cfg", s.paths.tooltips_cfg,
                             std::filesystem::copy_options::overwrite_existing);
  s.buttons("AddPanel=工具\nAddButton=3|外部分析|5\nAddButton=4|流量报告|6\n");
  RibbonModel m = s.build();
  ASSERT_EQ(m.categories[2].panels.size(), 2u);
  const auto& tools = m.categories[2].panels[1].elements;
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].number, 17);
  EXPECT_EQ(tools[0].label, "外部分析");
  EXPECT_EQ(tools[0].tooltip, "");
  EXPECT_EQ(tools[1].number, 18);
  EXPECT_EQ(tools[1].label, "流量报告");
  EXPECT_EQ(tools[1].description, "");
  EXPECT_EQ(m.find(cmd::kOnlineHelp)->number, 19);
  EXPECT_EQ(m.find(cmd::kOnlineHelp)->label, "在线帮助");
  EXPECT_EQ(m.style_button.number, 20);
  EXPECT_EQ(m.style_button.label, "样式");
  // The built-in buttons still take theirs.
  EXPECT_EQ(m.find(cmd::kStartCapture)->tooltip, "开始捕捉");
}

// Nothing is written, so configbutton.cfg is missing: one trace-only diagnostic with its full
// path, no configured panel, and style stays at 18.
TEST(RibbonModel, MissingConfigButtonFileIsTracedWithItsFullPath) {
  Sources s;
  RibbonModel m = s.build();
  ASSERT_EQ(m.diagnostics.size(), 1u);
  EXPECT_FALSE(m.diagnostics[0].message_box);
  EXPECT_EQ(m.diagnostics[0].text, "读取配置文件[" + s.paths.configbutton_cfg.string() + "]失败");
  EXPECT_EQ(m.categories[2].panels.size(), 1u);
  EXPECT_EQ(m.style_button.number, 18);
}

// Reads the conf folder of the source tree, so changes to the shipped files are checked here.
TEST(RibbonModel, ShippedConfigurationBuildsWithoutDiagnostics) {
  const std::filesystem::path conf = std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf";
  RibbonModel m = build_ribbon_model({conf / "system.cfg", conf / "tooltips.cfg", conf / "configbutton.cfg"});
  EXPECT_TRUE(m.diagnostics.empty());
  EXPECT_EQ(m.find(cmd::kStartCapture)->label, "开始捕捉 网络包");
  EXPECT_FALSE(m.find(cmd::kStartCapture)->tooltip.empty());
  EXPECT_EQ(m.style_button.label, "样式");
}

TEST(AddButtonValue, ThreeFieldsNeeded) {
  struct Case {
    const char* value;
    bool ok;
    int number;
    const char* label;
    int image;
  } cases[] = {
      {"3|外部分析|5", true, 3, "外部分析", 5},
      {"-2|x|0", true, -2, "x", 0},
      {"3|外部分析", false, 0, "", 0},
      {"3|x|", false, 0, "", 0},
      {"3", false, 0, "", 0},
      {"3abc|x|5", false, 0, "", 0},
      {"x|外部分析|5", false, 0, "", 0},
      // Fields are read as %d, %s and %d read them: an empty field is a field, a number without digits
      // is 0, and the label ends at the first '|' (text after the last number is ignored).
      {"3||5", true, 3, "", 5},
      {"|x|5", true, 0, "x", 5},
      {"3|x|abc", true, 3, "x", 0},
      {"3|a|b|5", true, 3, "a", 0},
      {"5 | 统计 | 2", true, 5, "统计 ", 2},
      {"3|x|7tail", true, 3, "x", 7},
  };
  for (const Case& c : cases) {
    // Outputs are compared only when parsing succeeds; on failure their values are not checked.
    int number = 0, image = 0;
    std::string label;
    EXPECT_EQ(parse_add_button(c.value, &number, &label, &image), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(label, c.label);
      EXPECT_EQ(image, c.image);
    }
  }
}

}  // namespace
