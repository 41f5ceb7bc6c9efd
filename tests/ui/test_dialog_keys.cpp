// Enter and Esc in the small input dialogs, the alias managers and the packet detail dialog, pressed on
// the test display's keyboard with the focus in each kind of control.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "hexdump/dump_ctrl.h"
#include "tests/gui/gui_test.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/alias_dialogs.h"
#include "ui/dialogs/filter_dialogs.h"
#include "ui/dialogs/group_dialogs.h"
#include "ui/dialogs/packet_detail_dialog.h"
#include "ui/grids/tree_grid.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

namespace {

class DialogKeysTest : public ::testing::Test {
 protected:
  // Message boxes are cleared before and after each test, so a test sees only the boxes its own
  // dialogs raised.
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    frame_ = gui_test::MakeFrame(wxSize(400, 300));
  }
  void TearDown() override {
    gui_test::DestroyAndWait(frame_);
    gui_test::ClearMessageBoxes();
  }
  // Shows the dialog (not modally), puts the focus on the control and presses the key on the keyboard.
  // True when the dialog went away.
  static bool PressOn(wxDialog* dialog, wxWindow* focus, int key) {
    // Show instead of ShowModal keeps control in the test so it can press the key. The return code
    // is still set when the dialog ends.
    dialog->Show();
    EXPECT_TRUE(gui_test::WaitShown(dialog));
    focus->SetFocus();
    // The key goes to whichever window really has the focus. So the press waits up to 3000 ms
    // until the focus is on the control or inside it, as with a compound address field.
    EXPECT_TRUE(gui_test::PumpUntil(
        [&] {
          wxWindow* now = wxWindow::FindFocus();
          return now && (now == focus || focus->IsDescendant(now));
        },
        3000))
        << "the control did not get the focus";
    wxUIActionSimulator sim;
    // The key is simulated on the display's keyboard, so it passes through the same key handling
    // as a user's press.
    sim.Char(key);
    // Returns false when the dialog is still shown after 3000 ms, for example when its input was
    // refused.
    return gui_test::PumpUntil([&] { return !dialog->IsShown(); }, 3000);
  }
  wxFrame* frame_ = nullptr;
};

// Enter in a field accepts the input as "确定" does.
TEST_F(DialogKeysTest, EnterAcceptsTheSmallInputDialogsFromEveryKindOfField) {
  // Each case builds a dialog with its input filled in, picks the control to focus and reads the
  // accepted result as text. An empty expected value only requires a result that is not empty.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<InputDialog>(wxWindow*)> make;
    std::function<wxWindow*(InputDialog*)> focus;
    std::function<std::string(InputDialog*)> result;
    std::string expected;
  };
  const Case cases[] = {
      {"group name",
       [](wxWindow* p) {
         auto d = std::make_unique<CIPInputNameDlg>(p, nullptr);
         // The edit is found by window id 1066; ChangeValue fills it without sending a text event.
         wxWindow* edit = d->FindWindow(1066);
         static_cast<wxTextCtrl*>(edit)->ChangeValue(wxString::FromUTF8("办公网"));
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return d->FindWindow(1066); },
       [](InputDialog* d) { return static_cast<CGroupNameDlg*>(d)->name(); }, "办公网"},
      {"MAC address",
       [](wxWindow* p) {
         auto d = std::make_unique<CInputMACDlg>(p, nullptr);
         // Twelve hex digits go into the masked field, and the result must show them joined by
         // colons.
         d->field()->SetMaskedText(wxS("00163e0a0b0c"));
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CInputMACDlg*>(d)->field(); },
       [](InputDialog* d) { return static_cast<CInputMACDlg*>(d)->mac_text(); }, "00:16:3e:0a:0b:0c"},
      {"IP address, address box",
       [](wxWindow* p) {
         auto d = std::make_unique<CInputIPDlg>(p, nullptr);
         d->field()->SetAddressText("10.1.2.0");
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CInputIPDlg*>(d)->field()->box(3); },
       [](InputDialog* d) { return static_cast<CInputIPDlg*>(d)->address(); }, "10.1.2.0"},
      {"IP address, closed mask list",
       [](wxWindow* p) {
         auto d = std::make_unique<CInputIPDlg>(p, nullptr);
         d->field()->SetAddressText("10.1.2.0");
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CInputIPDlg*>(d)->mask_list(); },
       [](InputDialog* d) { return std::to_string(static_cast<CInputIPDlg*>(d)->prefix_index()); }, "23"},
      {"single address",
       [](wxWindow* p) {
         auto d = std::make_unique<CIPSingleInputDlg>(p);
         d->field()->SetAddressText("192.168.0.7");
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CIPSingleInputDlg*>(d)->field()->box(0); },
       [](InputDialog* d) { return static_cast<CIPSingleInputDlg*>(d)->address(); }, "192.168.0.7"},
      {"port",
       [](wxWindow* p) {
         auto d = std::make_unique<CPortInputDlg>(p);
         d->edit()->ChangeValue(wxS("8080"));
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CPortInputDlg*>(d)->edit(); },
       [](InputDialog* d) { return static_cast<CPortInputDlg*>(d)->port(); }, "8080"},
      {"port range",
       [](wxWindow* p) { return std::unique_ptr<InputDialog>(std::make_unique<CPortRangeInputDlg>(p)); },
       [](InputDialog* d) { return static_cast<CPortRangeInputDlg*>(d)->last_edit(); },
       [](InputDialog* d) {
         auto* r = static_cast<CPortRangeInputDlg*>(d);
         return r->first() + "-" + r->last();
       },
       "0-1024"},
      {"address filter, direction list",
       [](wxWindow* p) {
         auto d = std::make_unique<CIPFilterDlg>(p);
         d->source()->Append(wxS("10.0.0.1"));
         d->source()->SetSelection(3);
         return std::unique_ptr<InputDialog>(std::move(d));
       },
       [](InputDialog* d) { return static_cast<CEndpointFilterDlg*>(d)->direction(); },
       [](InputDialog* d) { return static_cast<CEndpointFilterDlg*>(d)->result().expression; }, ""},
      {"packet size, size list",
       [](wxWindow* p) { return std::unique_ptr<InputDialog>(std::make_unique<CInputFrameSizeDlg>(p)); },
       [](InputDialog* d) { return static_cast<CInputFrameSizeDlg*>(d)->size(); },
       [](InputDialog* d) { return static_cast<CInputFrameSizeDlg*>(d)->result().expression; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<InputDialog> dialog = c.make(frame_);
    // Enter must close the dialog with wxID_OK whichever control has the focus.
    EXPECT_TRUE(PressOn(dialog.get(), c.focus(dialog.get()), WXK_RETURN));
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    const std::string result = c.result(dialog.get());
    if (c.expected.empty())
      EXPECT_FALSE(result.empty());
    else
      EXPECT_EQ(result, c.expected);
    // The dialog is hidden before the unique_ptr destroys it at the end of the iteration.
    dialog->Hide();
  }
  // None of the cases may have raised a message box.
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

TEST_F(DialogKeysTest, EnterOnTheCancelButtonCancelsAndEscCancelsFromAField) {
  {
    CIPInputNameDlg dialog(frame_, nullptr);
    static_cast<wxTextCtrl*>(dialog.FindWindow(1066))->ChangeValue(wxS("x"));
    // Enter on the focused cancel button cancels: the name stays empty although "x" was typed.
    EXPECT_TRUE(PressOn(&dialog, dialog.FindWindow(wxID_CANCEL), WXK_RETURN));
    EXPECT_TRUE(dialog.name().empty());
  }
  {
    CPortInputDlg dialog(frame_);
    // Esc from the port edit cancels and leaves the port empty.
    EXPECT_TRUE(PressOn(&dialog, dialog.edit(), WXK_ESCAPE));
    EXPECT_TRUE(dialog.port().empty());
  }
  // A refused input keeps the dialog open with its message, as a click on "确定" does.
  {
    CPortInputDlg dialog(frame_);
    dialog.edit()->ChangeValue(wxS("70000"));
    // 70000 is outside 0 to 65535, so the dialog stays open and shows exactly one message.
    EXPECT_FALSE(PressOn(&dialog, dialog.edit(), WXK_RETURN));
    ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
    EXPECT_EQ(gui_test::MessageBoxes()[0].message, "请输入0到65535之间的整数。");
    dialog.Hide();
  }
}

TEST_F(DialogKeysTest, TheAliasEntryDialogsTakeEnterFromTheirFields) {
  CInputIPName ip(frame_);
  ip.address_field()->SetAddressText("10.0.0.1");
  ip.alias_edit()->ChangeValue(wxString::FromUTF8("网关"));
  // Enter from the alias edit accepts; the row's key comes from the address field.
  EXPECT_TRUE(PressOn(&ip, ip.alias_edit(), WXK_RETURN));
  EXPECT_EQ(ip.row().key, "10.0.0.1");
  EXPECT_EQ(ip.row().alias, "网关");
  CInputMacName mac(frame_);
  mac.mac_field()->SetMaskedText(wxS("AABBCCDDEEFF"));
  mac.alias_edit()->ChangeValue(wxS("router"));
  // Enter from the MAC field accepts; the key comes back upper-case with colons.
  EXPECT_TRUE(PressOn(&mac, mac.mac_field(), WXK_RETURN));
  EXPECT_EQ(mac.row().key, "AA:BB:CC:DD:EE:FF");
}

// Enter ends the manager as its OK does, whichever button has the focus; Esc ends it as the close box.
TEST_F(DialogKeysTest, EnterInTheAliasManagerPressesNoButtonAndEscClosesIt) {
  testsupport::TempDir dir;
  // Both the main Enter key and the keypad Enter are tried.
  for (int key : {WXK_RETURN, WXK_NUMPAD_ENTER}) {
    for (int button : {alias_ids::kAdd, alias_ids::kDelete, alias_ids::kSave}) {
      CIPNameDlg dialog(frame_, dir.path() / "ipname.cfg");
      int entries = 0;
      // The entry function counts its calls and must never be called, since Enter must not press
      // the focused button.
      dialog.SetEntryFunction([&](wxWindow*, AliasKind, AliasLine*) {
        ++entries;
        return false;
      });
      // The focus is put on each button in turn; Enter must end the dialog instead of pressing
      // that button.
      EXPECT_TRUE(PressOn(&dialog, dialog.FindWindow(button), key)) << button;
      EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
      EXPECT_EQ(entries, 0);
      EXPECT_TRUE(gui_test::MessageBoxes().empty()) << button;  // neither delete's nor save's message
      // The file must never be created, showing that save was not pressed.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "ipname.cfg"));
    }
  }
  CPortNameDlg dialog(frame_, dir.path() / "portname.cfg");
  // Esc from the list ends the manager with wxID_CANCEL, as the close box does.
  EXPECT_TRUE(PressOn(&dialog, dialog.list(), WXK_ESCAPE));
  EXPECT_EQ(dialog.GetReturnCode(), wxID_CANCEL);
}

// Rows added or deleted and not saved yet: Enter, on the button just used (where the focus is), ends the
// manager as its OK does, without a question; the rows are dropped and the file stays as it was.
TEST_F(DialogKeysTest, EnterEndsTheAliasManagerAndDropsRowsNotSaved) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir.path() / "ipname.cfg";
  // The file's exact bytes before the test. It is read back in binary mode so the line ending
  // compares exactly.
  const std::string before = "10.0.0.9^old\r\n";
  std::ofstream(file, std::ios::binary) << before;
  for (int button : {alias_ids::kAdd, alias_ids::kDelete}) {
    SCOPED_TRACE(button);
    gui_test::ClearMessageBoxes();
    CIPNameDlg dialog(frame_, file);
    ASSERT_EQ(dialog.Rows().size(), 1u);
    int entries = 0;
    // The entry function fills in the new row and reports it as accepted.
    dialog.SetEntryFunction([&](wxWindow*, AliasKind, AliasLine* row) {
      ++entries;
      *row = {"10.0.0.1", "gw"};
      return true;
    });
    if (button == alias_ids::kAdd) {
      // Add is called directly, which leaves two rows before the key is pressed.
      dialog.OnAddAlias();
      ASSERT_EQ(dialog.Rows().size(), 2u);
    } else {
      dialog.list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      // The queued yes answers the question that delete asks before it removes the selected rows.
      gui_test::QueueAnswer(wxID_YES);  // "是否要删除所选别名?"
      dialog.OnDeleteAliases();
      ASSERT_TRUE(dialog.Rows().empty());
    }
    // The box count so far includes delete's question; Enter must not add any box.
    const size_t boxes = gui_test::MessageBoxes().size();
    EXPECT_TRUE(PressOn(&dialog, dialog.FindWindow(button), WXK_RETURN));
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(entries, button == alias_ids::kAdd ? 1 : 0);  // the button was not pressed again
    EXPECT_EQ(gui_test::MessageBoxes().size(), boxes);     // no question
    std::ifstream in(file, std::ios::binary);
    // The file's bytes must be unchanged, so the unsaved add or delete was dropped.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  }
}

TEST_F(DialogKeysTest, EscClosesThePacketDetailDialog) {
  PacketRecord record{};
  record.stored_length = 40;
  // Item 0 keeps its defaults. Item 1 covers bytes 14 to 33 of the 40 stored bytes, inside the
  // frame.
  std::vector<PacketDetailItem> items(2);
  items[1].depth = 0;
  items[1].start = 14;
  items[1].length = 20;
  items[1].in_frame = true;
  // snprintf is bounded by the size of the text array.
  std::snprintf(items[1].text, sizeof items[1].text, "Internet Protocol Version 4");
  for (int focus = 0; focus < 2; ++focus) {
    CNetPacketViewDlg dialog(frame_);
    dialog.SetPacket(&record, items.data(), 2);
    dialog.Build();
    // Esc is tried first with the focus in the field grid, then in the hex dump, since each of
    // these controls handles keys of its own.
    wxWindow* target = focus == 0 ? static_cast<wxWindow*>(dialog.field_grid()) : dialog.dump();
    EXPECT_TRUE(PressOn(&dialog, target, WXK_ESCAPE)) << focus;
  }
}

}  // namespace
