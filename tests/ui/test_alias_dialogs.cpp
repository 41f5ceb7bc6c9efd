// The alias manager and entry dialogs under Xvfb: reading, add, delete, save and the refusal texts.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/odcombo.h>

#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>

#include "tests/gui/gui_test.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/alias_dialogs.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so that CRLF line ends are compared exactly as written; a
// file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a temporary folder with an install folder inside it, a 400 x 300 frame as the
// parent of every dialog, and an empty list of message boxes before and after, so LastBox sees
// only boxes raised by the current test.
class AliasDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    frame_ = gui_test::MakeFrame(wxSize(400, 300));
  }
  void TearDown() override {
    gui_test::DestroyAndWait(frame_);
    gui_test::ClearMessageBoxes();
  }
  // The last message box as "caption: text".
  std::string LastBox() const {
    // With no box shown the result is an empty string, so a text comparison fails with a readable
    // value instead of reading past an empty list.
    if (gui_test::MessageBoxes().empty()) return "";
    const auto& b = gui_test::MessageBoxes().back();
    return b.caption + ": " + b.message;
  }
  // The manager's add with a fixed entry result.
  static CAliasManagerDlg::EntryFunction Entry(AliasLine row, bool ok = true) {
    // The returned function writes the fixed row into *out and returns ok, so OnAddAlias receives
    // that row without opening a dialog; with ok false the call acts as a cancelled entry and the
    // manager adds nothing.
    return [row, ok](wxWindow*, AliasKind, AliasLine* out) {
      *out = row;
      return ok;
    };
  }

  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  wxFrame* frame_ = nullptr;
};

TEST_F(AliasDialogTest, AnOperatorWhoMayNotWriteTheProgramsFolderSavesIntoTheirOwnSettings) {
  testsupport::OrdinaryUserFolders folders(dir_);
  const std::string shipped = "192.168.0.1^网关\r\n";
  std::ofstream(folders.conf() / "ipname.cfg", std::ios::binary) << shipped;
  // The shipped configuration folder is made unwritable, so the save below has to go to the
  // operator's settings folder.
  folders.ProtectConf();
  {
    testsupport::AsOrdinaryUser user;
    CIPNameDlg ip(frame_);
    EXPECT_EQ(ip.Rows(), (std::vector<AliasLine>{{"192.168.0.1", "网关"}}));
    ip.SetEntryFunction(Entry({"10.0.0.9", "打印机"}));
    ip.OnAddAlias();
    // The saved list holds the shipped row followed by the added one, which is why the second
    // dialog shows both in that order.
    EXPECT_TRUE(ip.OnSaveAliases());
    EXPECT_EQ(LastBox(), "提示: 保存成功!");
    // Opened again: the operator's own list.
    CIPNameDlg again(frame_);
    EXPECT_EQ(again.file(), folders.settings() / "ipname.cfg");
    EXPECT_EQ(again.Rows(), (std::vector<AliasLine>{{"192.168.0.1", "网关"}, {"10.0.0.9", "打印机"}}));
  }
  // Outside the ordinary-user scope the shipped file is still byte for byte what was written, and
  // the operator's copy uses CRLF line ends.
  EXPECT_EQ(slurp(folders.conf() / "ipname.cfg"), shipped);
  EXPECT_EQ(slurp(folders.settings() / "ipname.cfg"), "192.168.0.1^网关\r\n10.0.0.9^打印机\r\n");
}

TEST_F(AliasDialogTest, ManagersShowTheirFilesRows) {
  // Reading trims the outer spaces of a line, skips the line without a caret and the empty line,
  // and splits only at the first caret, so the last row's alias is "a^b".
  std::ofstream(install_.conf() / "ipname.cfg", std::ios::binary)
      << "  192.168.0.1^网关  \r\nno caret\r\n\r\n10.0.0.1^a^b\r\n";
  CIPNameDlg ip(frame_);
  EXPECT_EQ(ip.GetTitle().utf8_string(), "IP别名管理");
  EXPECT_EQ(ip.file(), install_.conf() / "ipname.cfg");
  EXPECT_EQ(ip.Rows(), (std::vector<AliasLine>{{"192.168.0.1", "网关"}, {"10.0.0.1", "a^b"}}));
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
  ip.list()->GetColumn(0, column);
  EXPECT_EQ(column.GetText().utf8_string(), "IP地址");
  ip.list()->GetColumn(1, column);
  EXPECT_EQ(column.GetText().utf8_string(), "IP别名");

  // A missing file: an empty list and no message.
  CMacNameDlg mac(frame_);
  // No macname.cfg exists in the install folder, so this dialog opens with an empty list and
  // raises no message box.
  EXPECT_EQ(mac.GetTitle().utf8_string(), "MAC地址别名管理");
  EXPECT_TRUE(mac.Rows().empty());
  CPortNameDlg port(frame_);
  EXPECT_EQ(port.GetTitle().utf8_string(), "端口别名管理");
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

TEST_F(AliasDialogTest, AddRefusesADuplicateKeyWhateverItsCase) {
  struct Row {
    AliasKind kind;
    AliasLine listed;
    AliasLine added;
    std::string refusal;
  } rows[] = {
      {AliasKind::kMac, {"aa:bb:cc:dd:ee:ff", "x"}, {"AA:BB:CC:DD:EE:FF", "y"}, "错误: MAC地址重复"},
      {AliasKind::kIp, {"10.0.0.1", "x"}, {"10.0.0.1", "y"}, "错误: IP地址重复"},
      {AliasKind::kPort, {"80", "x"}, {"80", "y"}, "错误: 端口重复"},
  };
  // A MAC key differing only in case counts as a duplicate; the IP and port rows repeat the key
  // exactly.
  for (const Row& row : rows) {
    gui_test::ClearMessageBoxes();
    // none.cfg does not exist, so each dialog starts with an empty list and every row comes from
    // the entry function.
    CAliasManagerDlg dialog(frame_, row.kind, dir_.path() / "none.cfg");
    dialog.SetEntryFunction(Entry(row.listed));
    dialog.OnAddAlias();
    dialog.SetEntryFunction(Entry(row.added));
    dialog.OnAddAlias();
    EXPECT_EQ(LastBox(), row.refusal);
    EXPECT_EQ(dialog.Rows(), std::vector<AliasLine>{row.listed});
    // Two keys may share an alias; a cancelled entry adds nothing.
    dialog.SetEntryFunction(Entry({"other", "x"}));
    dialog.OnAddAlias();
    dialog.SetEntryFunction(Entry({"third", "z"}, false));
    dialog.OnAddAlias();
    EXPECT_EQ(dialog.Rows(), (std::vector<AliasLine>{row.listed, {"other", "x"}}));
  }
}

TEST_F(AliasDialogTest, DeleteAsksOnceForAllSelectedRows) {
  const auto file = dir_.write("ip.cfg", "1.1.1.1^a\r\n2.2.2.2^b\r\n3.3.3.3^c\r\n4.4.4.4^d\r\n5.5.5.5^e\r\n");
  CIPNameDlg dialog(frame_, file);
  dialog.OnDeleteAliases();
  EXPECT_EQ(LastBox(), "提示: 请选择要删除的别名");
  for (long i : {0, 2, 4}) dialog.list()->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // Answering no to the question must leave all five rows in place.
  gui_test::QueueAnswer(wxID_NO);
  dialog.OnDeleteAliases();
  EXPECT_EQ(LastBox(), "提示: 是否要删除所选别名?");
  EXPECT_EQ(dialog.Rows().size(), 5u);
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  dialog.OnDeleteAliases();
  // The only box is the question itself; a confirmed delete raises no further message.
  EXPECT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(dialog.Rows(), (std::vector<AliasLine>{{"2.2.2.2", "b"}, {"4.4.4.4", "d"}}));
}

TEST_F(AliasDialogTest, SaveWritesTheListAndReportsFailure) {
  // The line "bad" has no caret and is dropped on reading, so the save writes back only the valid
  // row plus the added one.
  const auto file = dir_.write("ip.cfg", "1.1.1.1^a\r\nbad\r\n");
  {
    CIPNameDlg dialog(frame_, file);
    dialog.SetEntryFunction(Entry({"2.2.2.2", "网关"}));
    dialog.OnAddAlias();
    EXPECT_TRUE(dialog.OnSaveAliases());
    EXPECT_EQ(LastBox(), "提示: 保存成功!");
    EXPECT_EQ(slurp(file), "1.1.1.1^a\r\n2.2.2.2^网关\r\n");
    // Rows added after the save are dropped when the dialog ends.
    dialog.SetEntryFunction(Entry({"3.3.3.3", "c"}));
    dialog.OnAddAlias();
  }
  // Leaving the scope destroys the dialog without saving, so the row added after the save never
  // reaches the file.
  EXPECT_EQ(slurp(file), "1.1.1.1^a\r\n2.2.2.2^网关\r\n");

  // The folder "gone" does not exist, so opening the file for writing fails.
  const fs::path unwritable = dir_.path() / "gone" / "ipname.cfg";
  CIPNameDlg dialog(frame_, unwritable);
  dialog.SetEntryFunction(Entry({"4.4.4.4", "d"}));
  dialog.OnAddAlias();
  EXPECT_FALSE(dialog.OnSaveAliases());
  EXPECT_EQ(LastBox(), "警告: 打开文件[" + unwritable.string() + "]失败");
  EXPECT_EQ(dialog.Rows().size(), 1u);  // the list is kept for another try
}

TEST_F(AliasDialogTest, EntryDialogsRefuseAndStayOpen) {
  {
    CInputIPName ip(frame_);
    EXPECT_EQ(ip.GetTitle().utf8_string(), "输入IP地址、别名");
    EXPECT_EQ(ip.KeyText(), "0.0.0.0");  // untouched
    EXPECT_FALSE(ip.TryAccept());
    EXPECT_EQ(LastBox(), "提示: 请输入别名");
    ip.address_field()->SetAddressText("192.168.0.1");
    // The trailing tab is removed from the stored alias.
    ip.alias_edit()->ChangeValue(wxString::FromUTF8("网关\t"));
    EXPECT_TRUE(ip.TryAccept());
    EXPECT_EQ(ip.row(), (AliasLine{"192.168.0.1", "网关"}));

  }
  {
    CInputMacName mac(frame_);
    EXPECT_EQ(mac.GetTitle().utf8_string(), "输入MAC地址别名");
    EXPECT_EQ(mac.KeyText(), "00:00:00:00:00:00");
    EXPECT_EQ(mac.mac_field()->GetValue().utf8_string(), "MAC地址 00:00:00:00:00:00");
    // Eleven hex digits fill all but the last mask position, which stays "_".
    mac.mac_field()->SetMaskedText(wxS("AABBCCDDEEF"));  // the last position emptied
    EXPECT_EQ(mac.KeyText(), "AA:BB:CC:DD:EE:F_");
    gui_test::ClearMessageBoxes();
    EXPECT_FALSE(mac.TryAccept());  // the address is tested before the alias
    EXPECT_EQ(LastBox(), "提示: 输入的MAC地址不正确");
    mac.mac_field()->SetMaskedText(wxS("AABBCCDDEEFF"));
    EXPECT_FALSE(mac.TryAccept());
    EXPECT_EQ(LastBox(), "提示: 请输入别名");
    mac.alias_edit()->ChangeValue(wxS("router"));
    EXPECT_TRUE(mac.TryAccept());
    EXPECT_EQ(mac.row(), (AliasLine{"AA:BB:CC:DD:EE:FF", "router"}));  // as typed
  }
  {
    CInputPortName port(frame_);
    EXPECT_EQ(port.GetTitle().utf8_string(), "输入端口别名");
    // The port list holds every port from 1 to 65535, and the dialog starts on port 80.
    ASSERT_EQ(port.port_list()->GetCount(), 65535u);
    EXPECT_EQ(port.port_list()->GetString(0), wxS("1"));
    EXPECT_EQ(port.port_list()->GetString(65534), wxS("65535"));
    EXPECT_EQ(port.KeyText(), "80");
    // "80^" plus 300 characters is longer than the 255 bytes a line keeps on reading, so the entry
    // is refused.
    port.alias_edit()->ChangeValue(wxString(wxS('p'), 300));
    EXPECT_FALSE(port.TryAccept());  // would not come back whole from the file
    port.alias_edit()->ChangeValue(wxS("http"));
    EXPECT_TRUE(port.TryAccept());
    EXPECT_EQ(port.row(), (AliasLine{"80", "http"}));
  }
}

}  // namespace
