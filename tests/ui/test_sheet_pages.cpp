// The property sheet under Xvfb: which pages store on OK, the sheet during a capture, Cancel, the project,
// adapter and filter pages with their dialogs.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "platform/ini_file.h"
#include "ui/command_table.h"
#include "tests/ui/sheet_fixture.h"
#include "ui/dialogs/filter_dialogs.h"
#include "ui/dialogs/group_dialogs.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

#include <sstream>

namespace {

// Reads the whole file as bytes, so the shipped configuration can be compared before and after a
// change.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the project's filter expressions in list order.
std::vector<std::string> filter_expressions() {
  std::vector<std::string> out;
  for (FilterRecord* f : g_project->filters->items<FilterRecord>()) out.push_back(f->expression);
  return out;
}

void add_filter(const char* label, uint8_t kind, const char* expression) {
  auto* f = new FilterRecord{};
  std::strcpy(f->label, label);
  f->kind = kind;
  std::strcpy(f->expression, expression);
  g_project->filters->AddTail(f);
}

}  // namespace

// Only the filter page is opened, so only it is filled and stored. The project, adapter and
// network data from the fixture must come through OK unchanged, with no blacklist or alias loads.
TEST_F(SheetTest, OkStoresOnlyThePagesShown) {
  add_filter("old", kFilterSize, "(less 10)");
  const int answer = RunSheet(kPageFilter, [&](BCGControlsPropSheet* sheet) {
    EXPECT_EQ(sheet->GetTitle().utf8_string(), "工程设置");
    EXPECT_FALSE(sheet->project_page()->filled());
    EXPECT_TRUE(sheet->filter_page()->filled());
    EXPECT_EQ(sheet->filter_page()->list()->GetCount(), 1u);
    script_.Add([](wxDialog* d) {
      auto* size = dynamic_cast<CInputFrameSizeDlg*>(d);
      ASSERT_NE(size, nullptr);
      // The size list has entries 0 through 1518, and 1518 is preselected. Condition 1 with size
      // 1000 yields "(greater 1000)".
      EXPECT_EQ(size->size()->GetCount(), 1519u);
      EXPECT_EQ(size->size()->GetSelection(), 1518);
      size->condition()->SetSelection(1);
      size->size()->SetSelection(1000);
      // The condition dialog's own OK button closes it, which is why it is no longer modal
      // afterwards.
      Click(size, wxID_OK);  // the button itself
      EXPECT_FALSE(size->IsModal());
    });
    Click(sheet->filter_page(), 1054);
    EXPECT_TRUE(sheet->PressOk());
  });
  EXPECT_EQ(answer, wxID_OK);
  EXPECT_STREQ(g_project->name, "keep");
  EXPECT_EQ(g_project->ip_node_limit, 99999999);  // the project page was never shown
  EXPECT_STREQ(g_project->device, "eth0");
  EXPECT_EQ(blacklist_loads_, 0);
  EXPECT_EQ(alias_loads_, 0);
  EXPECT_EQ(filter_expressions(), (std::vector<std::string>{"(less 10)", "(greater 1000)"}));
  // filter_count must follow the list length after OK: the old filter plus the new one.
  EXPECT_EQ(g_project->filter_count, 2);
}

TEST_F(SheetTest, ProjectPageStoresWhatItShows) {
  // An out-of-range method index 7 is shown as the last entry, index 4. OK then stores whatever
  // the list shows.
  g_project->analysis_method = 7;  // damaged: shown as the last method
  g_project->duration_choice = 3;
  const int answer = RunSheet(kPageProject, [&](BCGControlsPropSheet* sheet) {
    CProjectPage* page = sheet->project_page();
    EXPECT_EQ(page->name_box()->GetValue().utf8_string(), "keep");
    EXPECT_EQ(page->number_box()->GetValue().utf8_string(), "SN: 0000000007");
    EXPECT_EQ(page->method_list()->GetSelection(), 4);
    EXPECT_EQ(page->plan_list()->GetSelection(), 3);
    EXPECT_TRUE(page->realtime_box()->GetValue());
    page->name_box()->SetValue(wxEmptyString);
    // Position 4 is just past the "SN: " prefix. Typed keys replace digits rather than insert
    // them, so "0000000007" becomes "ab12000007", and '-' is dropped.
    page->number_box()->SetInsertionPoint(4);
    for (char c : std::string("ab-12")) page->number_box()->TypeKey(c, c);  // '-' is not taken
    page->method_list()->SetSelection(3);
    page->blacklist_box()->SetValue(false);
    page->plan_list()->SetSelection(11);
    page->limit_list()->SetSelection(2);
    page->alias_box()->SetValue(false);
    Click(sheet, wxID_OK);
  });
  EXPECT_EQ(answer, wxID_OK);
  // An emptied name is stored as the default name "未命名".
  EXPECT_STREQ(g_project->name, "未命名");
  EXPECT_STREQ(g_project->number, "ab12000007");
  EXPECT_EQ(g_project->analysis_method, 3);
  EXPECT_EQ(g_project->save_packets, 1);
  EXPECT_EQ(g_project->reserved_switch, 0);
  // Method 3 sets check_blacklists even though its box was cleared, and the blacklist is loaded
  // once. Plan index 11 stores 86400, and limit index 2 stores 50000.
  EXPECT_EQ(g_project->check_blacklists, 1);  // forced by the method
  EXPECT_EQ(blacklist_loads_, 1);
  EXPECT_EQ(alias_loads_, 0);
  EXPECT_EQ(g_project->duration, 86400);
  EXPECT_EQ(g_project->ip_node_limit, 50000);
}

// While running_ is set the sheet is read-only. OK is hidden, network buttons are disabled,
// AddGroup called directly adds nothing, and PressOk refuses. The project name therefore stays
// "keep".
TEST_F(SheetTest, DuringACaptureNoOkAndTheNetworkPageIsDisabled) {
  running_ = true;
  const int answer = RunSheet(kPageNetwork, [&](BCGControlsPropSheet* sheet) {
    EXPECT_TRUE(sheet->read_only());
    wxWindow* ok = sheet->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->IsShown());
    for (int i = 0; i < 2; ++i)
      for (wxButton* b : sheet->network_page()->half(i).buttons) EXPECT_FALSE(b->IsEnabled());
    sheet->network_page()->AddGroup(0);  // a direct call changes nothing either
    sheet->SelectPage(kPageProject);
    sheet->project_page()->name_box()->SetValue(wxS("changed"));
    EXPECT_FALSE(sheet->PressOk());
    sheet->EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(answer, wxID_CANCEL);
  EXPECT_STREQ(g_project->name, "keep");
  EXPECT_EQ(g_project->mac_groups->count(), 0);
}

// Cancel drops the new port filter, but the MAC group added on the network page is already in
// g_project. Its name is stored trimmed, "  Office  " becoming "Office".
TEST_F(SheetTest, CancelLeavesFiltersButKeepsGroupChanges) {
  const int answer = RunSheet(kPageFilter, [&](BCGControlsPropSheet* sheet) {
    // A port condition: single port 80 at the source, any destination.
    script_.Add([&](wxDialog* d) {
      auto* dlg = dynamic_cast<CPortFilterDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      script_.Add([](wxDialog* d2) {
        auto* port = dynamic_cast<CPortInputDlg*>(d2);
        ASSERT_NE(port, nullptr);
        // The single-port dialog opens with "80" already filled in, and accepting it gives "(port
        // 80)".
        EXPECT_EQ(port->edit()->GetValue(), wxS("80"));
        EXPECT_TRUE(port->PressOk());
      });
      dlg->Choose(dlg->source(), 1);
      EXPECT_EQ(dlg->source()->GetStringSelection(), wxS("80"));
      EXPECT_TRUE(dlg->PressOk());
      EXPECT_EQ(dlg->result().expression, "(port 80)");
    });
    Click(sheet->filter_page(), 1056);
    EXPECT_EQ(sheet->filter_page()->rows().size(), 1u);
    sheet->SelectPage(kPageNetwork);
    CNetPage* net = sheet->network_page();
    net->half(0).tree->SelectItem(net->half(0).tree->GetRootItem());
    script_.Add([](wxDialog* d) {
      auto* name = dynamic_cast<CMacInputNameDlg*>(d);
      ASSERT_NE(name, nullptr);
      name->edit()->SetValue(wxS("  Office  "));
      EXPECT_TRUE(name->PressOk());
    });
    Click(net, 1059);
    sheet->EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(answer, wxID_CANCEL);
  EXPECT_TRUE(filter_expressions().empty());
  ASSERT_EQ(g_project->mac_groups->count(), 1);
  EXPECT_STREQ(static_cast<GroupNode*>(g_project->mac_groups->head()->data)->name, "Office");
}

// The address dialog refuses any-to-any, falls back to "any" when a single-address dialog is
// cancelled, and lets a second single address replace the first. It also reduces a subnet with
// host bits to its network.
TEST_F(SheetTest, AddressDialogChoicesAndRefusals) {
  RunSheet(kPageFilter, [&](BCGControlsPropSheet* sheet) {
    script_.Add([&](wxDialog* d) {
      auto* dlg = dynamic_cast<CIPFilterDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      // Both ends any: refused, the dialog stays open.
      EXPECT_FALSE(dlg->PressOk());
      // A single address, cancelled: back to any.
      script_.Add([](wxDialog* d2) { d2->EndModal(wxID_CANCEL); });
      dlg->Choose(dlg->source(), 1);
      EXPECT_EQ(dlg->source()->GetSelection(), 0);
      // Two addresses one after the other: the second replaces the first.
      for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        script_.Add([address](wxDialog* d2) {
          auto* single = dynamic_cast<CIPSingleInputDlg*>(d2);
          ASSERT_NE(single, nullptr);
          single->field()->SetAddressText(address);
          EXPECT_TRUE(single->PressOk());
        });
        dlg->Choose(dlg->destination(), 1);
      }
      // Four destination entries after two picks: the second address took the place of the first
      // rather than adding another entry.
      EXPECT_EQ(dlg->destination()->GetCount(), 4u);
      EXPECT_EQ(dlg->destination()->GetStringSelection(), wxS("10.0.0.2"));
      // A subnet typed with host bits is reduced to its network.
      script_.Add([](wxDialog* d2) {
        auto* ip = dynamic_cast<CInputIPDlg*>(d2);
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->mask_list()->GetSelection(), 23);
        ip->field()->SetAddressText("192.168.1.77");
        EXPECT_TRUE(ip->PressOk());
      });
      dlg->Choose(dlg->source(), 2);
      EXPECT_EQ(dlg->source()->GetStringSelection(), wxS("192.168.1.0/24"));
      // Direction 1 gives one-way: only src net with dst net joined by "&&", without the reversed
      // pair.
      dlg->direction()->SetSelection(1);
      EXPECT_TRUE(dlg->PressOk());
    });
    Click(sheet->filter_page(), 1052);
    ASSERT_EQ(sheet->filter_page()->rows().size(), 1u);
    EXPECT_STREQ(sheet->filter_page()->rows()[0]->expression, "((src net 192.168.1.0/24)&&(dst net 10.0.0.2))");
    EXPECT_EQ(sheet->filter_page()->list()->GetString(0).utf8_string(),
              "地址过滤器 源:[192.168.1.0/24] [单方向] 目的:[10.0.0.2]");
    // Delete without a row, then with a row answered No and Yes.
    Click(sheet->filter_page(), 1055);
    sheet->filter_page()->list()->SetSelection(0);
    gui_test::QueueAnswer(wxID_NO);
    Click(sheet->filter_page(), 1055);
    EXPECT_EQ(sheet->filter_page()->rows().size(), 1u);
    gui_test::QueueAnswer(wxID_YES);
    Click(sheet->filter_page(), 1055);
    EXPECT_TRUE(sheet->filter_page()->rows().empty());
    sheet->EndModal(wxID_CANCEL);
  });
  const auto& boxes = gui_test::MessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].message, "网络地址过滤器无效，源和目的不能同时为任意地址");
  EXPECT_EQ(boxes[0].caption, "信息");
  EXPECT_EQ(boxes[1].message, "请选择要删除的过滤条件");
  EXPECT_EQ(boxes[1].caption, "Quarvex");
  EXPECT_EQ(boxes[2].message, "您确定要删除所选的过滤条件吗?");
  EXPECT_EQ(boxes[2].caption, "提示");
}

// Port ranges are refused when the first end exceeds the last (2000-1000) or the last exceeds
// 65535 (70000). A single port must be numeric, so "http" is refused. Each refusal shows one box.
TEST_F(SheetTest, PortDialogRefusals) {
  RunSheet(kPageFilter, [&](BCGControlsPropSheet* sheet) {
    script_.Add([&](wxDialog* d) {
      auto* dlg = dynamic_cast<CPortFilterDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      EXPECT_FALSE(dlg->PressOk());
      script_.Add([](wxDialog* d2) {
        auto* range = dynamic_cast<CPortRangeInputDlg*>(d2);
        ASSERT_NE(range, nullptr);
        range->first_edit()->SetValue(wxS("2000"));
        range->last_edit()->SetValue(wxS("1000"));
        EXPECT_FALSE(range->PressOk());
        range->last_edit()->SetValue(wxS("70000"));
        EXPECT_FALSE(range->PressOk());
        range->first_edit()->SetValue(wxS("1024"));
        range->last_edit()->SetValue(wxS("65535"));
        EXPECT_TRUE(range->PressOk());
      });
      dlg->Choose(dlg->destination(), 2);
      script_.Add([](wxDialog* d2) {
        auto* port = dynamic_cast<CPortInputDlg*>(d2);
        ASSERT_NE(port, nullptr);
        port->edit()->SetValue(wxS("http"));
        EXPECT_FALSE(port->PressOk());
        port->edit()->SetValue(wxS("53"));
        EXPECT_TRUE(port->PressOk());
      });
      dlg->Choose(dlg->source(), 1);
      EXPECT_TRUE(dlg->PressOk());
    });
    Click(sheet->filter_page(), 1056);
    EXPECT_TRUE(sheet->PressOk());
  });
  // With the default direction both orderings are emitted: src 53 to dst range, or src range to
  // dst 53.
  EXPECT_EQ(filter_expressions(),
            (std::vector<std::string>{
                "(((src port 53)&&(dst portrange 1024-65535))||((src portrange 1024-65535)&&(dst port 53)))"}));
  const auto& boxes = gui_test::MessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].message, "网络端口过滤器无效，源和目的不能同时为任意端口");
  EXPECT_EQ(boxes[1].message, "范围输入错误");
  EXPECT_EQ(boxes[1].caption, "错误");
  EXPECT_EQ(boxes[2].caption, "错误");  // 70000
  EXPECT_EQ(boxes[3].caption, "错误");  // not a number
}

TEST_F(SheetTest, ProtocolDialogAddsCheckedRowsInTableOrder) {
  // The global protocol table is replaced by three entries for this test and emptied again at the
  // end.
  g_protocol_filters = ProtocolTable{};
  g_protocol_filters.count = 3;
  g_protocol_filters.entries = {{"ARP", "地址解析", "arp"}, {"DNS", "域名", "udp port 53"}, {"ICMP", "控制", "icmp"}};
  RunSheet(kPageFilter, [&](BCGControlsPropSheet* sheet) {
    script_.Add([](wxDialog* d) {
      auto* dlg = dynamic_cast<ProtocolInputDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      ASSERT_EQ(dlg->list()->GetItemCount(), 3);
      // Rows are ticked as 2 then 0, yet filters are added in table order (ARP, then ICMP), each
      // expression in parentheses.
      dlg->list()->CheckItem(2, true);
      dlg->list()->CheckItem(0, true);
      EXPECT_TRUE(dlg->PressOk());
    });
    Click(sheet->filter_page(), 1053);
    EXPECT_TRUE(sheet->PressOk());
  });
  EXPECT_EQ(filter_expressions(), (std::vector<std::string>{"(arp)", "(icmp)"}));
  EXPECT_STREQ(static_cast<FilterRecord*>(g_project->filters->head()->data)->label, "协议过滤器 协议:[ARP]");
  g_protocol_filters = ProtocolTable{};
}

// eth0 is preselected at index 1 because it matches the project device. Its grid has 15 rows,
// while veth0, with no addresses, has 9.
TEST_F(SheetTest, AdapterPageRowsAndDefaults) {
  RunSheet(kPageAdapter, [&](BCGControlsPropSheet* sheet) {
    CNetCardPage* page = sheet->adapter_page();
    EXPECT_EQ(page->adapter_list()->GetCount(), 2u);
    EXPECT_EQ(page->adapter_list()->GetSelection(), 1);  // eth0, not veth0
    wxListCtrl* grid = page->grid();
    ASSERT_EQ(grid->GetItemCount(), 15);
    EXPECT_EQ(grid->GetItemText(0, 0).utf8_string(), "描述信息");
    EXPECT_EQ(grid->GetItemText(1, 1).utf8_string(), "10.0.0.5");
    EXPECT_EQ(grid->GetItemText(4, 1).utf8_string(), "255.255.255.0");
    EXPECT_EQ(grid->GetItemText(5, 0).utf8_string(), "网关地址");
    EXPECT_EQ(grid->GetItemText(9, 1).utf8_string(), "00:0C:29:00:00:20");
    page->adapter_list()->SetSelection(0);
    page->FillGrid();
    EXPECT_EQ(grid->GetItemCount(), 9);  // veth0 has no addresses here
    // With the default box ticked, OK stores the device and promiscuous flag as DefaultDevice and
    // DefaultPromiscuous in the INIT section.
    page->promiscuous_box()->SetValue(false);
    page->default_box()->SetValue(true);
    EXPECT_TRUE(sheet->PressOk());
  });
  EXPECT_STREQ(g_project->device, "veth0");
  EXPECT_EQ(g_project->promiscuous, 0);
  EXPECT_EQ(platform::ini_read_string(system_cfg_, "INIT", "DefaultDevice", "", 256), "veth0");
  EXPECT_EQ(platform::ini_read_string(system_cfg_, "INIT", "DefaultPromiscuous", "", 256), "0");

  // A device that is not in the table: the first adapter, stored on OK.
  std::strcpy(g_project->device, "wlan9");
  // A device missing from the adapter table selects index 0, and OK stores that adapter.
  RunSheet(kPageAdapter, [&](BCGControlsPropSheet* sheet) {
    EXPECT_EQ(sheet->adapter_page()->adapter_list()->GetSelection(), 0);
    sheet->adapter_page()->default_box()->SetValue(false);
    EXPECT_TRUE(sheet->PressOk());
  });
  EXPECT_STREQ(g_project->device, "veth0");
}

// With the shipped configuration protected and an ordinary user running, the default device goes
// to the user's own settings system.cfg. The shipped file must stay byte-identical, and a new
// project picks up eth0 with promiscuous 0 from there.
TEST_F(SheetTest, AnOrdinaryUsersOkKeepsTheDefaultDeviceInTheirOwnSettings) {
  folders_.ProtectConf();
  const std::string shipped = read_text(system_cfg_);
  g_project->save_device_as_default = 1;  // as in every new project
  {
    testsupport::AsOrdinaryUser user;
    // "保存为默认设备" is ticked for a new project: the first OK stores the default device.
    RunSheet(kPageAdapter, [&](BCGControlsPropSheet* sheet) {
      EXPECT_TRUE(sheet->adapter_page()->default_box()->GetValue());
      sheet->adapter_page()->promiscuous_box()->SetValue(false);
      EXPECT_TRUE(sheet->PressOk());
    });
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    std::unique_ptr<ProjectInfo> next(create_project());
    EXPECT_STREQ(next->device, "eth0");
    EXPECT_EQ(next->promiscuous, 0);
  }
  EXPECT_EQ(read_text(system_cfg_), shipped);
  EXPECT_EQ(platform::ini_read_string(folders_.settings() / "system.cfg", "INIT", "DefaultDevice", "", 256), "eth0");
}

// Cancel returns false, sets accepted false and leaves unconfigured at 1. OK returns true, sets
// accepted and clears unconfigured, and stores the project page (limit 10000). A configured
// project returns true without a sheet and sets accepted false.
TEST_F(SheetTest, UnconfiguredProjectIsConfiguredThroughTheSheet) {
  SheetServices saved = sheet_services();
  sheet_services() = services_;
  script_.Add([](wxDialog* d) {
    auto* sheet = dynamic_cast<BCGControlsPropSheet*>(d);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->project_page()->filled());
    sheet->EndModal(wxID_CANCEL);
  });
  bool accepted = true;
  EXPECT_FALSE(ConfigureProjectIfNeeded(nullptr, &accepted));
  EXPECT_FALSE(accepted);
  EXPECT_EQ(g_project->unconfigured, 1);
  script_.Add([](wxDialog* d) { static_cast<BCGControlsPropSheet*>(d)->PressOk(); });
  EXPECT_TRUE(ConfigureProjectIfNeeded(nullptr, &accepted));
  EXPECT_TRUE(accepted);
  EXPECT_EQ(g_project->unconfigured, 0);
  EXPECT_EQ(g_project->ip_node_limit, 10000);
  EXPECT_TRUE(ConfigureProjectIfNeeded(nullptr, &accepted));  // configured: no sheet
  EXPECT_FALSE(accepted);
  sheet_services() = saved;
}

TEST_F(SheetTest, SettingsCommandsOpenTheirPages) {
  SheetServices saved = sheet_services();
  sheet_services() = services_;
  CommandTable commands;
  // Command ids map in order to pages 0 to 3. Each opens the sheet on its page with only that page
  // filled.
  const int ids[4] = {40005, 40006, 40041, 40007};
  for (int id : ids) commands.Add(id, UpdateRule::kEnabled, {});
  int accepted = 0;
  BindSettingsCommands(commands, nullptr, [&] { ++accepted; });
  FrameState state;
  for (int page = 0; page < 4; ++page) {
    script_.Add([page](wxDialog* d) {
      auto* sheet = dynamic_cast<BCGControlsPropSheet*>(d);
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(sheet->GetBookCtrl()->GetSelection(), page);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(sheet->page(i)->filled(), i == page) << i;
      // Page 1 is cancelled and the others accepted, so the callback runs 3 times.
      if (page == 1) {
        sheet->EndModal(wxID_CANCEL);
      } else {
        EXPECT_TRUE(sheet->PressOk());
      }
    });
    EXPECT_TRUE(commands.Execute(ids[page], state));
  }
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(g_project->unconfigured, 1);  // only the sheet of the capture start or the replay clears it
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  // During a capture: the note first, then the sheet without OK.
  running_ = true;
  script_.Add([](wxDialog* d) {
    auto* sheet = dynamic_cast<BCGControlsPropSheet*>(d);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->FindWindow(wxID_OK)->IsShown());
    sheet->EndModal(wxID_CANCEL);
  });
  EXPECT_TRUE(commands.Execute(40005, state));
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "抓包服务或后台分析服务正在运行中,只能查看当前设置!");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "提示信息");
  EXPECT_EQ(accepted, 3);
  sheet_services() = saved;
}
