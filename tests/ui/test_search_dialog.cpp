// The search dialog: empty texts refused, anything else handed back exactly as typed.
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "tests/gui/gui_test.h"
#include "ui/dialogs/search_dialog.h"

namespace {

struct SearchDialogTest : ::testing::Test {
  void SetUp() override { gui_test::ClearMessageBoxes(); }
  void TearDown() override { CSearchDlg::test_show = nullptr; }
};

TEST_F(SearchDialogTest, EmptyTextIsRefusedAndTheDialogStaysOpen) {
  std::string caption;
  int oks = 0;
  CSearchDlg::test_show = [&](CSearchDlg& d) {
    caption = std::string(d.GetTitle().utf8_str());
    d.OnOK();  // empty box
    oks += d.GetReturnCode() == wxID_OK;
    d.OnCancel();
    return d.GetReturnCode();
  };
  std::string text = "unchanged";
  EXPECT_FALSE(ask_search_text(nullptr, wxString::FromUTF8("搜索MAC地址..."), &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(oks, 0);
  EXPECT_EQ(caption, "搜索MAC地址...");
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "搜索内容不能为空");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "错误");
  // An OK button and no icon, although the caption is an error's.
  const long style = gui_test::MessageBoxes()[0].style;
  EXPECT_EQ(style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
  EXPECT_EQ(style & wxICON_MASK, wxICON_NONE);
}

TEST_F(SearchDialogTest, TextsAreHandedBackAsTyped) {
  for (const char* typed : {" ", "  10.0.0.1 ", "网络"}) {
    CSearchDlg::test_show = [&](CSearchDlg& d) {
      d.edit()->ChangeValue(wxString::FromUTF8(typed));
      // Enter in the edit box acts as the OK button.
      wxCommandEvent enter(wxEVT_TEXT_ENTER, CSearchDlg::kEditId);
      enter.SetEventObject(d.edit());
      d.edit()->GetEventHandler()->ProcessEvent(enter);
      return d.GetReturnCode();
    };
    std::string text;
    EXPECT_TRUE(ask_search_text(nullptr, wxS("x"), &text));
    EXPECT_EQ(text, typed);
  }
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

}  // namespace
