// The shared widgets: masked edit (rules and the field), IPv4 address field, long drop-down.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "tests/gui/gui_test.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

TEST(MaskModel, TypingDeletingAndReading) {
  MaskModel number(ProjectNumberTemplate(), ProjectNumberChars());
  EXPECT_EQ(number.DisplayText(), wxS("SN: __________"));
  EXPECT_EQ(number.first_input(), 4);
  // Typing in the fixed prefix goes to the first input position.
  long caret = number.Type(0, 'A');
  EXPECT_EQ(caret, 5);
  caret = number.Type(caret, '-');  // not allowed: nothing happens
  EXPECT_EQ(caret, 5);
  caret = number.Type(caret, '7');
  EXPECT_EQ(number.DisplayText(), wxS("SN: A7________"));
  EXPECT_EQ(number.InputText('0'), wxS("A700000000"));
  EXPECT_EQ(number.InputText(), wxS("A7"));
  caret = number.Backspace(caret);
  EXPECT_EQ(caret, 5);
  EXPECT_EQ(number.DisplayText(), wxS("SN: A_________"));
  EXPECT_EQ(number.Backspace(4), 4);  // nothing before the first position: the prefix stays
  EXPECT_EQ(number.DisplayText(), wxS("SN: A_________"));

  struct Row {
    const char* set;
    const char* display;
  } rows[] = {
      {"SN: 0123456789", "SN: 0123456789"}, {"abcdefghij", "SN: abcdefghij"}, {"12", "SN: 12________"},
      {"12345678901234", "SN: 1234567890"}, {"a/b", "SN: a_b_______"},
  };
  for (const Row& r : rows) {
    number.SetText(wxString::FromUTF8(r.set));
    EXPECT_EQ(number.DisplayText().utf8_string(), r.display) << r.set;
  }

  MaskModel mac(MacAddressTemplate(), HexChars());
  mac.SetText(wxS("00:0C:29:aa:BB:cc"));
  EXPECT_EQ(mac.DisplayText().utf8_string(), "MAC地址 00:0C:29:aa:BB:cc");
  EXPECT_EQ(mac.InputText(), wxS("000C29aaBBcc"));
  // Deleting a range blanks input positions only; blanks give nothing when read.
  mac.Delete(6, 11);
  EXPECT_EQ(mac.DisplayText().utf8_string(), "MAC地址 __:__:29:aa:BB:cc");
  EXPECT_EQ(mac.InputText(), wxS("29aaBBcc"));
  EXPECT_EQ(mac.Type(6, 'g'), 6);  // not hexadecimal
  EXPECT_EQ(mac.Type(7, 'F'), 9);  // the separator is passed over
}

TEST(IPv4Text, BlankBoxesCountAsZero) {
  struct Row {
    std::array<std::string, 4> fields;
    const char* text;
  } rows[] = {{{"192", "168", "1", "1"}, "192.168.1.1"},
              {{"", "", "", ""}, "0.0.0.0"},
              {{"10", "", "", "7"}, "10.0.0.7"},
              {{"300", "1", "1", "1"}, "255.1.1.1"},
              {{"007", "08", "9", "0"}, "7.8.9.0"}};
  for (const Row& r : rows) EXPECT_EQ(ipv4_text_of_fields(r.fields), r.text);
}

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = gui_test::MakeFrame(wxSize(400, 200)); }
  void TearDown() override { gui_test::DestroyAndWait(frame_); }
  wxFrame* frame_ = nullptr;
  int notified_ = -1;  // outlives the frame and its handlers
};

TEST_F(WidgetTest, MaskedEditKeepsItsTemplate) {
  auto* edit = new MaskedEdit(frame_, wxID_ANY, ProjectNumberTemplate(), ProjectNumberChars());
  edit->SetMaskedText(wxS("SN: 0000000001"));
  edit->SetInsertionPoint(4);
  edit->TypeKey('Z', 'Z');
  edit->TypeKey('#', '#');
  EXPECT_EQ(edit->GetValue(), wxS("SN: Z000000001"));
  EXPECT_EQ(edit->GetInsertionPoint(), 5);
  edit->SetSelection(0, 14);
  edit->TypeKey(WXK_DELETE, 0);
  EXPECT_EQ(edit->GetValue(), wxS("SN: __________"));
  EXPECT_EQ(edit->GetInputText('0'), wxS("0000000000"));
  edit->SetInsertionPoint(4);
  edit->PasteText(wxS("x-y z"));
  EXPECT_EQ(edit->GetValue(), wxS("SN: xyz_______"));
}

TEST_F(WidgetTest, Ipv4FieldReadsAndWritesItsBoxes) {
  auto* field = new IPv4AddressField(frame_, wxID_ANY);
  field->SetAddressText("10.20.30.40");
  EXPECT_EQ(field->box(2)->GetValue(), wxS("30"));
  EXPECT_EQ(field->GetAddressText(), "10.20.30.40");
  field->box(1)->SetValue(wxS("999"));  // over 255
  EXPECT_EQ(field->box(1)->GetValue(), wxS("255"));
  field->box(3)->ChangeValue(wxEmptyString);
  EXPECT_EQ(field->GetAddressText(), "10.255.30.0");
}

// Text that reaches a box without a key press (pasted, or committed by an input method) keeps only its
// ASCII digits: the box shows what the address will be.
TEST_F(WidgetTest, Ipv4BoxesTakeOnlyAsciiDigits) {
  auto* field = new IPv4AddressField(frame_, wxID_ANY);
  struct Row {
    const char* given;
    const char* shown;
  } rows[] = {{"23端", "23"}, {"端23", "23"}, {"２3", "3"}, {"1a2", "12"}, {"1 2", "12"}, {"端", ""}, {"45", "45"}};
  for (const Row& row : rows) {
    field->box(0)->SetValue(wxString::FromUTF8(row.given));
    EXPECT_EQ(field->box(0)->GetValue().utf8_string(), row.shown) << row.given;
  }
  field->SetAddressText("10.0.0.1");
  field->box(3)->SetInsertionPointEnd();
  field->box(3)->WriteText(wxString::FromUTF8("端"));
  EXPECT_EQ(field->box(3)->GetValue().utf8_string(), "1");
  EXPECT_EQ(field->GetAddressText(), "10.0.0.1");
  // A typed character other than a digit goes no further than the field's own key handler.
  wxKeyEvent typed(wxEVT_CHAR);
  typed.m_uniChar = 0x7AEF;  // 端
  typed.m_keyCode = WXK_NONE;
  typed.SetEventObject(field->box(2));
  field->box(2)->GetEventHandler()->ProcessEvent(typed);
  EXPECT_FALSE(typed.GetSkipped());
}

TEST_F(WidgetTest, LongDropDownHoldsAllPorts) {
  wxArrayString items;
  for (int i = 0; i < 65535; ++i) items.Add(wxString::Format(wxS("%d"), i));
  auto* choice = new LongChoice(frame_, wxID_ANY, items, wxSize(160, -1));
  frame_->Layout();
  EXPECT_EQ(choice->GetCount(), 65535u);
  choice->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) { notified_ = e.GetInt(); });
  choice->SelectAndNotify(65534);
  EXPECT_EQ(notified_, 65534);
  EXPECT_EQ(choice->GetValue(), wxS("65534"));
  choice->Popup();
  gui_test::Pump(50);
  EXPECT_TRUE(choice->IsPopupShown());
  choice->Dismiss();
  gui_test::Pump(20);
}

// Real key presses through the X server: the field takes allowed characters only and keeps its template.
TEST_F(WidgetTest, TypedKeysGoThroughTheMask) {
  auto* edit = new MaskedEdit(frame_, wxID_ANY, MacAddressTemplate(), HexChars());
  edit->SetMaskedText(wxS("000000000000"));
  edit->SetSize(wxSize(300, -1));
  gui_test::Pump(50);
  edit->SetFocus();
  gui_test::PumpUntil([&] { return edit->HasFocus(); }, 2000);
  edit->SetInsertionPoint(6);
  wxUIActionSimulator sim;
  sim.Text("00g0c:29");  // g and : are not hexadecimal digits
  gui_test::Pump(100);
  EXPECT_EQ(edit->GetValue().utf8_string(), "MAC地址 00:0c:29:00:00:00");
  sim.Char(WXK_BACK);
  gui_test::Pump(100);
  EXPECT_EQ(edit->GetValue().utf8_string(), "MAC地址 00:0c:2_:00:00:00");
  EXPECT_EQ(edit->GetInputText(), wxS("000c2000000"));
}

TEST_F(WidgetTest, TypedAddressMovesFromBoxToBox) {
  auto* field = new IPv4AddressField(frame_, wxID_ANY);
  gui_test::Pump(50);
  field->box(0)->SetFocus();
  gui_test::PumpUntil([&] { return field->box(0)->HasFocus(); }, 2000);
  wxUIActionSimulator sim;
  sim.Text("192168.1.x7");
  gui_test::Pump(150);
  EXPECT_EQ(field->GetAddressText(), "192.168.1.7");
}
