// The network page under Xvfb: group and address dialogs, their refusals, and the roots.
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "engine/project/project_file.h"
#include "tests/ui/sheet_fixture.h"
#include "ui/dialogs/group_dialogs.h"
#include "ui/dialogs/group_rules.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

namespace {

wxTreeItemId find_item(wxTreeCtrl* tree, const wxTreeItemId& from, const wxString& text) {
  if (tree->GetItemText(from) == text) return from;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(from, cookie); c.IsOk(); c = tree->GetNextChild(from, cookie)) {
    wxTreeItemId found = find_item(tree, c, text);
    if (found.IsOk()) return found;
  }
  return wxTreeItemId();
}

// Types each name in turn into one name dialog: every one but the last is refused, the last accepted.
DialogScript::Action name_dialog(std::vector<const char*> attempts) {
  return [attempts](wxDialog* d) {
    auto* dlg = dynamic_cast<CGroupNameDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      dlg->edit()->SetValue(wxString::FromUTF8(attempts[i]));
      EXPECT_EQ(dlg->PressOk(), i + 1 == attempts.size()) << attempts[i];
    }
  };
}

}  // namespace

// The name field holds no more than the project file does: 127 bytes in GBK, where a Chinese character takes
// two.
TEST_F(SheetTest, AGroupNameFieldHoldsWhatTheProjectFileHolds) {
  const auto repeated = [](const char* unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
  };
  struct Row {
    const char* what;
    std::vector<std::string> pieces;  // typed or pasted in turn
    std::string kept;
  } rows[] = {
      {"Chinese typed one by one", std::vector<std::string>(70, "组"), repeated("组", 63)},
      {"a long paste", {"a" + repeated("组", 70)}, "a" + repeated("组", 63)},
      {"letters, then a paste", {"abc", repeated("组", 70)}, "abc" + repeated("组", 62)},
      {"a name that fits", {"办公网", "-1"}, "办公网-1"},
  };
  CIPInputNameDlg dialog(nullptr, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    dialog.edit()->Clear();
    for (const std::string& piece : row.pieces) dialog.edit()->WriteText(wxString::FromUTF8(piece));
    EXPECT_EQ(dialog.edit()->GetValue().utf8_string(), row.kept);
  }
}

TEST_F(SheetTest, GroupsAndAddressesOfTheMacTree) {
  // A project group named like the root is an ordinary group.
  auto* lookalike = new GroupNode("MAC地址分组", kGroupKindGroup);
  g_project->mac_groups->AddTail(lookalike);
  RunSheet(kPageNetwork, [&](BCGControlsPropSheet* sheet) {
    CNetPage* net = sheet->network_page();
    wxTreeCtrl* tree = net->half(0).tree;
    const wxTreeItemId root = tree->GetRootItem();
    EXPECT_EQ(tree->GetItemText(root).utf8_string(), "MAC地址分组");
    // Nothing selected.
    tree->Unselect();
    ASSERT_FALSE(tree->GetSelection().IsOk());
    Click(net, 1059);
    // The root holds no addresses and cannot be deleted.
    tree->SelectItem(root);
    Click(net, 1053);
    Click(net, 1054);
    // Groups under the root: a blank name, a duplicate in other case, then a good one.
    script_.Add(name_dialog({"   ", "Office"}));
    Click(net, 1059);
    script_.Add(name_dialog({"office", "Lab"}));
    Click(net, 1059);
    // Cancelled: nothing.
    script_.Add([](wxDialog* d) { d->EndModal(wxID_CANCEL); });
    Click(net, 1059);
    EXPECT_EQ(g_project->mac_groups->count(), 3);

    // The look-alike group (the root's first child) takes addresses like any group.
    wxTreeItemIdValue cookie;
    const wxTreeItemId first_child = tree->GetFirstChild(root, cookie);
    tree->SelectItem(first_child);
    script_.Add([](wxDialog* d) {
      auto* mac = dynamic_cast<CInputMACDlg*>(d);
      ASSERT_NE(mac, nullptr);
      EXPECT_EQ(mac->field()->GetValue().utf8_string(), "MAC地址 00:00:00:00:00:00");
      mac->field()->SetMaskedText(wxS("000C29AABBC"));  // eleven digits
      EXPECT_FALSE(mac->PressOk());
      mac->field()->SetMaskedText(wxS("00:0C:29:AA:BB:CC"));
      EXPECT_TRUE(mac->PressOk());
    });
    Click(net, 1053);
    EXPECT_EQ(lookalike->children.count(), 1);
    ASSERT_EQ(net->half(0).list->GetCount(), 1u);
    EXPECT_EQ(net->half(0).list->GetString(0).utf8_string(), "00:0C:29:AA:BB:CC");  // as typed

    // The same address in another group and other case is refused.
    const wxTreeItemId office = find_item(tree, root, wxS("Office"));
    tree->SelectItem(office);
    script_.Add([](wxDialog* d) {
      auto* mac = dynamic_cast<CInputMACDlg*>(d);
      ASSERT_NE(mac, nullptr);
      mac->field()->SetMaskedText(wxS("000c29aabbcc"));
      EXPECT_FALSE(mac->PressOk());
      mac->EndModal(wxID_CANCEL);
    });
    Click(net, 1053);

    // A group below Office and its deletion with everything in it.
    script_.Add(name_dialog({"Office"}));  // same name, other parent
    Click(net, 1059);
    const wxTreeItemId inner = tree->GetLastChild(office);
    ASSERT_TRUE(inner.IsOk());
    tree->SelectItem(office);
    gui_test::QueueAnswer(wxID_NO);
    Click(net, 1054);
    EXPECT_EQ(g_project->mac_groups->count(), 3);
    gui_test::QueueAnswer(wxID_YES);
    Click(net, 1054);
    EXPECT_EQ(g_project->mac_groups->count(), 2);
    EXPECT_FALSE(find_item(tree, root, wxS("Office")).IsOk());

    // Deleting an address: none chosen, then the address.
    tree->SelectItem(first_child);
    net->half(0).list->SetSelection(wxNOT_FOUND);
    Click(net, 1064);
    net->half(0).list->SetSelection(0);
    gui_test::QueueAnswer(wxID_YES);
    Click(net, 1064);
    EXPECT_EQ(lookalike->children.count(), 0);
    EXPECT_EQ(net->half(0).list->GetCount(), 0u);
    sheet->EndModal(wxID_CANCEL);
  });
  std::vector<std::string> expected = {"请选择MAC分组的父组",
                                       "[MAC地址分组]是根节点，不能含有MAC地址,请选择其他分组",
                                       "[MAC地址分组]是根节点，不能删除",
                                       "分组名称不能为空",
                                       "MAC地址分组[office]已经存在",
                                       "输入的MAC地址不正确",
                                       "MAC地址[00:0c:29:aa:bb:cc]已经存在!",
                                       "是否要删除MAC地址分组[Office]?",
                                       "是否要删除MAC地址分组[Office]?",
                                       "请在列表中选择要删除的MAC地址!",
                                       "是否要删除MAC地址[00:0C:29:AA:BB:CC]?"};
  EXPECT_EQ(Messages(), expected);
  const auto& boxes = gui_test::MessageBoxes();
  ASSERT_EQ(boxes.size(), expected.size());
  EXPECT_EQ(boxes[3].caption, "错误");
  EXPECT_EQ(boxes[5].caption, "提示");
  EXPECT_EQ(boxes[9].caption, "错误");
  // Cancel kept the groups.
  EXPECT_EQ(g_project->mac_groups->count(), 2);
}

TEST_F(SheetTest, IpAddressesWithMasks) {
  RunSheet(kPageNetwork, [&](BCGControlsPropSheet* sheet) {
    CNetPage* net = sheet->network_page();
    wxTreeCtrl* tree = net->half(1).tree;
    tree->SelectItem(tree->GetRootItem());
    script_.Add(name_dialog({"Servers"}));
    Click(net, 1060);
    wxTreeItemIdValue cookie;
    tree->SelectItem(tree->GetFirstChild(tree->GetRootItem(), cookie));
    script_.Add([](wxDialog* d) {
      auto* ip = dynamic_cast<CInputIPDlg*>(d);
      ASSERT_NE(ip, nullptr);
      EXPECT_EQ(ip->field()->GetAddressText(), "0.0.0.0");
      EXPECT_EQ(ip->host_list()->GetString(0), wxS("2147483648"));
      EXPECT_EQ(ip->host_list()->GetString(31), wxS("1"));
      ip->field()->SetAddressText("10.1.2.3");
      EXPECT_TRUE(ip->PressOk());
    });
    Click(net, 1058);
    script_.Add([](wxDialog* d) {
      auto* ip = dynamic_cast<CInputIPDlg*>(d);
      ASSERT_NE(ip, nullptr);
      ip->field()->SetAddressText("10.1.2.3");
      ip->prefix_list()->SelectAndNotify(15);  // the other lists follow
      EXPECT_EQ(ip->mask_list()->GetSelection(), 15);
      EXPECT_EQ(ip->host_list()->GetSelection(), 15);
      EXPECT_FALSE(ip->PressOk());  // already there, whatever the mask
      ip->field()->SetAddressText("10.9.0.0");
      EXPECT_TRUE(ip->PressOk());
    });
    Click(net, 1058);
    ASSERT_EQ(net->half(1).list->GetCount(), 2u);
    EXPECT_EQ(net->half(1).list->GetString(0).utf8_string(), "10.1.2.3 /24");
    EXPECT_EQ(net->half(1).list->GetString(1).utf8_string(), "10.9.0.0 /16");
    EXPECT_TRUE(sheet->PressOk());
  });
  ASSERT_EQ(g_project->ip_groups->count(), 1);
  auto* servers = static_cast<GroupNode*>(g_project->ip_groups->head()->data);
  ASSERT_EQ(servers->children.count(), 2);
  EXPECT_EQ(static_cast<GroupNode*>(servers->children.head()->data)->prefix_index, 23);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"IP地址[10.1.2.3]已经存在!"}));
}

// The page builds no tree deeper than a project file holds: below a group of the 64th level neither a
// group nor an address is added, and the operator is told why; one level higher both still are, and the
// project then saves and opens again.
TEST_F(SheetTest, GroupsNestNoDeeperThanAProjectFileHolds) {
  const auto chain = [](PtrList* list, int levels) {
    for (int level = 1; level <= levels; ++level) {
      auto* group = new GroupNode(("层" + std::to_string(level)).c_str(), kGroupKindGroup);
      list->AddTail(group);
      list = &group->children;
    }
  };
  chain(g_project->mac_groups, 64);
  chain(g_project->ip_groups, 64);
  RunSheet(kPageNetwork, [&](BCGControlsPropSheet* sheet) {
    CNetPage* net = sheet->network_page();
    for (int half : {0, 1}) {
      wxTreeCtrl* tree = net->half(half).tree;
      const int add_group = half == 0 ? 1059 : 1060, add_address = half == 0 ? 1053 : 1058;
      const wxTreeItemId deepest = find_item(tree, tree->GetRootItem(), wxS("层64"));
      ASSERT_TRUE(deepest.IsOk());
      tree->SelectItem(deepest);
      Click(net, add_group);    // refused before any dialog shows
      Click(net, add_address);
      tree->SelectItem(find_item(tree, tree->GetRootItem(), wxS("层63")));
      script_.Add(name_dialog({"层64b"}));
      Click(net, add_group);
      script_.Add([half](wxDialog* d) {
        if (half == 0) {
          auto* mac = dynamic_cast<CInputMACDlg*>(d);
          ASSERT_NE(mac, nullptr);
          mac->field()->SetMaskedText(wxS("00:0C:29:AA:BB:CC"));
          EXPECT_TRUE(mac->PressOk());
        } else {
          auto* ip = dynamic_cast<CInputIPDlg*>(d);
          ASSERT_NE(ip, nullptr);
          ip->field()->SetAddressText("10.1.2.3");
          EXPECT_TRUE(ip->PressOk());
        }
      });
      Click(net, add_address);
      EXPECT_EQ(net->half(half).list->GetCount(), 1u);
      // The new group is of the 64th level: nothing below it either.
      tree->SelectItem(find_item(tree, tree->GetRootItem(), wxS("层64b")));
      Click(net, add_group);
    }
    EXPECT_TRUE(sheet->PressOk());
  });
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "分组层次过深(最多64层)，[层64]下不能再增加MAC分组",
                            "分组层次过深(最多64层)，[层64]下不能再增加MAC地址",
                            "分组层次过深(最多64层)，[层64b]下不能再增加MAC分组",
                            "分组层次过深(最多64层)，[层64]下不能再增加IP分组",
                            "分组层次过深(最多64层)，[层64]下不能再增加IP地址",
                            "分组层次过深(最多64层)，[层64b]下不能再增加IP分组",
                        }));
  const std::string path = (dir_.path() / "deep.kvx").string();
  char error[kProjectFileErrorSize] = {};
  ASSERT_EQ(save_project_file(g_project, path.c_str(), error), 0) << error;
  ProjectInfo reopened;
  EXPECT_EQ(load_project_file(&reopened, path.c_str(), error), 0) << error;
}
