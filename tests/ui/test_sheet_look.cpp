// The look of the sheet: navigation icons, header bands and the four pages drawn on screen. With
// QUARVEX_SCREENSHOT_DIR set, each page is saved there as sheet-<n>.png.
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <cstdlib>

#include "tests/ui/sheet_fixture.h"
#include "ui/dialogs/group_rules.h"
#include "ui/dialogs/sheet_pages.h"

// Declared with a void* parameter so this test needs no GTK header; it is called with the sheet's
// native handle.
extern "C" int gtk_window_get_resizable(void* window);

namespace {

// strcpy expects the label and expression to fit their fields of FilterRecord.
void add_filter(const char* label, uint8_t kind, const char* expression) {
  auto* f = new FilterRecord{};
  std::strcpy(f->label, label);
  f->kind = kind;
  std::strcpy(f->expression, expression);
  g_project->filters->AddTail(f);
}

}  // namespace

// Fills the project with a name, one filter of each kind, MAC groups and nested IP groups, so
// every page has content to draw.
TEST_F(SheetTest, PagesDrawTheirHeaderBandsAndIcons) {
  std::strcpy(g_project->name, "办公网监测");
  add_filter("地址过滤器 源:[任意地址] [双方向] 目的:[192.168.1.0/24]", kFilterAddress, "(net 192.168.1.0/24)");
  add_filter("端口过滤器 源:[任意端口] [双方向] 目的:[53]", kFilterPort, "(port 53)");
  add_filter("协议过滤器 协议:[HTTP]", kFilterProtocol, "(tcp port 80 or tcp port 8080)");
  add_filter("包大小过滤器 包大小:[小于 1518]", kFilterSize, "(less 1518)");
  GroupNode* office = append_group(g_project->mac_groups, "本网段");
  append_address(office, "00:0c:29:00:00:20", kNoPrefix);
  append_group(g_project->mac_groups, "网关");
  GroupNode* servers = append_group(g_project->ip_groups, "服务器");
  // Prefix indexes are zero-based: index 23 is shown as /24 elsewhere in these tests, so 31 here
  // is /32 and 7 is /8.
  append_address(servers, "192.168.1.10", 31);
  append_address(servers, "10.0.0.0", 7);
  append_group(&servers->children, "数据库");

  // Five icon indexes are checked, one more than the book's four pages. Each must be 32 wide,
  // carry alpha, and have a transparent corner pixel.
  for (int i = 0; i < 5; ++i) {
    wxBitmap icon = sheet_page_icon(i);
    EXPECT_EQ(icon.GetWidth(), 32);
    wxImage image = icon.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(0, 0), 0) << i;  // the corner is transparent
  }

  const char* dir = std::getenv("QUARVEX_SCREENSHOT_DIR");
  RunSheet(kPageProject, [&](BCGControlsPropSheet* sheet) {
    // Placed at the origin and waited on so that the captures read pixels that have actually been
    // drawn.
    sheet->SetPosition(wxPoint(0, 0));
    EXPECT_TRUE(gui_test::WaitShown(sheet));
    // A fixed size: no resize handle of the window manager under the buttons.
    EXPECT_FALSE(gtk_window_get_resizable(sheet->GetHandle()));
    auto* book = wxDynamicCast(sheet->GetBookCtrl(), wxListbook);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->GetPageCount(), 4u);
    const char* captions[] = {"工程信息", "网卡配置", "过滤配置", "网络配置"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(book->GetPageText(i).utf8_string(), captions[i]);
      sheet->SelectPage(i);
      // Selecting the first IP group fills the address list, so the network page's shot shows
      // addresses.
      if (i == kPageNetwork) {
        CNetPage* net = sheet->network_page();
        wxTreeItemIdValue cookie;
        net->half(1).tree->SelectItem(net->half(1).tree->GetFirstChild(net->half(1).tree->GetRootItem(), cookie));
      }
      // Pumping events for 150 lets each page finish painting before its client area is captured.
      gui_test::Pump(150);
      wxBitmap shot = gui_test::CaptureClient(sheet->page(i));
      wxImage image = shot.ConvertToImage();
      // The header band's frame stands out from the page below it.
      const wxColour page = gui_test::PixelAt(image, image.GetWidth() / 2, 40);
      int differing = 0;
      for (int x = 20; x < 200; ++x)
        if (gui_test::PixelAt(image, x, 15) != page) ++differing;
      EXPECT_GT(differing, 0) << captions[i];
      if (dir) gui_test::SavePng(gui_test::CaptureClient(sheet), std::string(dir) + "/sheet-" + std::to_string(i) + ".png");
    }
    sheet->EndModal(wxID_CANCEL);
  });
}
