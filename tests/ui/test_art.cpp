// The program's pictures: every index the ribbon, the panes and the list windows name has a picture of its
// own, drawn at the size asked for, and different commands show different pictures. With
// QUARVEX_SCREENSHOT_DIR set, every strip is saved there as art-<strip>.png (16 and 32 pixels) for a look.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/gui/gui_test.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/art/art.h"
#include "ui/list_windows.h"
#include "ui/panes/workspace_bar.h"
#include "ui/ribbon_model.h"
#include "ui/ribbon_view.h"

namespace {

// What makes an icon rather than a placeholder: a drawn shape with shading: no single colour fills most
// of it.
::testing::AssertionResult IsPicture(const wxBitmap& bitmap, int size) {
  // Each check returns a failure that carries its reason, so a failing EXPECT_TRUE prints why the
  // bitmap was refused and not just "false".
  if (!bitmap.IsOk()) return ::testing::AssertionFailure() << "no bitmap";
  if (bitmap.GetWidth() != size || bitmap.GetHeight() != size)
    return ::testing::AssertionFailure() << bitmap.GetWidth() << "x" << bitmap.GetHeight() << " for " << size;
  // Per-pixel colour and alpha are read from a wxImage copy of the bitmap. A bitmap without an
  // alpha channel fails at once, because transparency is part of what is checked.
  wxImage image = bitmap.ConvertToImage();
  if (!image.HasAlpha()) return ::testing::AssertionFailure() << "no alpha channel";
  int opaque = 0;
  std::map<unsigned long, int> colours;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      unsigned char a = image.GetAlpha(x, y);
      // Only pixels with alpha 200 or more count. Faint edge pixels and the transparent background
      // stay out of both the opaque count and the colour histogram.
      if (a < 200) continue;
      ++opaque;
      // Red, green and blue are packed into one 24-bit key, so equal colours share one histogram
      // entry: (10, 20, 30) becomes 0x0A141E.
      ++colours[(image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y)];
    }
  }
  const int area = size * size;
  // At least one pixel in eight must be opaque. At size 16 that is 32 of 256 pixels; at size 32 it
  // is 128 of 1024.
  if (opaque * 8 < area) return ::testing::AssertionFailure() << "hardly any opaque pixel";
  int most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  // Fewer than ten distinct opaque colours counts as a flat fill without shading.
  if (colours.size() < 10) return ::testing::AssertionFailure() << colours.size() << " colours only";
  // No single colour may cover more than half of the opaque pixels. With 200 opaque pixels, a
  // colour on 101 of them fails.
  if (most * 2 > opaque) return ::testing::AssertionFailure() << "one colour fills " << most << " of " << opaque;
  return ::testing::AssertionSuccess();
}

// The raw RGB bytes, followed by the alpha plane when there is one, form a key that compares equal
// only when every pixel matches. std::map and std::set use these keys below to count distinct
// pictures.
std::string pixels(const wxBitmap& bitmap) {
  wxImage image = bitmap.ConvertToImage();
  std::string bytes(reinterpret_cast<const char*>(image.GetData()), image.GetWidth() * image.GetHeight() * 3);
  if (image.HasAlpha())
    bytes.append(reinterpret_cast<const char*>(image.GetAlpha()), image.GetWidth() * image.GetHeight());
  return bytes;
}

// The model is built from the shipped system.cfg and tooltips.cfg in the source tree's conf folder
// plus the given button file. The last test passes a button file that was never written.
RibbonModel shipped_ribbon(const std::filesystem::path& configbutton) {
  const std::filesystem::path conf = std::filesystem::path(QUARVEX_SOURCE_DIR) / "conf";
  return build_ribbon_model({conf / "system.cfg", conf / "tooltips.cfg", configbutton});
}

// Does nothing unless QUARVEX_SCREENSHOT_DIR is set. Each index gets a 40-pixel column on a
// 60-pixel-high sheet: the 16-pixel image at column offset 12 and y 2, the 32-pixel image at
// offset 4 and y 22. So index 3 draws its small image at x 132 and its large image at x 124.
void save_sheet(const char* name, ImageStrip strip, int last_index) {
  const char* dir = std::getenv("QUARVEX_SCREENSHOT_DIR");
  if (!dir) return;
  wxBitmap sheet(40 * (last_index + 1), 60, 24);
  {
    wxMemoryDC dc(sheet);
    dc.SetBackground(wxBrush(wxColour(232, 232, 232)));
    dc.Clear();
    for (int i = 0; i <= last_index; ++i) {
      // An index without a picture of its own is left as an empty grey column instead of showing
      // the strip's plain picture.
      if (!strip_has_image(strip, i)) continue;
      dc.DrawBitmap(strip_image(strip, i, 16), 40 * i + 12, 2, true);
      dc.DrawBitmap(strip_image(strip, i, 32), 40 * i + 4, 22, true);
    }
  }
  // The path is joined as UTF-8 and then converted, so a folder name outside ASCII is kept.
  sheet.SaveFile(wxString::FromUTF8((std::string(dir) + "/art-" + name + ".png").c_str()), wxBITMAP_TYPE_PNG);
}

}  // namespace

TEST(Art, EveryRibbonButtonShowsAPictureOfItsOwnCommand) {
  testsupport::TempDir dir;
  // Two buttons of configbutton.cfg: their images index the 配置 strip, like the alias buttons.
  std::ofstream(dir.path() / "configbutton.cfg") << "AddPanel=工具\nAddButton=3|外部分析|5\nAddButton=4|流量报告|6\n";
  RibbonModel model = shipped_ribbon(dir.path() / "configbutton.cfg");

  // The map is keyed by the 32-pixel picture's bytes. A later button with the same picture must
  // carry the same command id, so one command may appear twice but two commands never share a
  // picture.
  std::map<std::string, int> command_of_picture;  // pixels at 32 -> command id
  int buttons = 0;
  for (size_t c = 0; c < model.categories.size(); ++c) {
    // The category's position selects the strip that its buttons' large_image indexes point into.
    const ImageStrip strip = category_strip(static_cast<int>(c));
    for (const RibbonPanel& panel : model.categories[c].panels) {
      for (const RibbonElement& e : panel.elements) {
        // Only buttons are counted and checked; other element kinds are skipped.
        if (e.kind != RibbonElementKind::kButton) continue;
        ++buttons;
        SCOPED_TRACE(e.label);
        EXPECT_TRUE(strip_has_image(strip, e.large_image));
        EXPECT_TRUE(IsPicture(strip_image(strip, e.large_image, 32), 32));
        EXPECT_TRUE(IsPicture(strip_image(strip, e.large_image, 16), 16));
        auto [it, fresh] = command_of_picture.emplace(pixels(strip_image(strip, e.large_image, 32)), e.id);
        EXPECT_TRUE(fresh || it->second == e.id) << "shares its picture with command " << it->second;
      }
    }
  }
  EXPECT_EQ(buttons, 19);  // 16 built-in buttons, the help button and the two configured ones

  // The project commands of the main button, in the same strip at 16 and 32 pixels.
  std::set<std::string> main_pictures;
  int commands = 0;
  for (const MainMenuItem& item : model.main_menu) {
    // Only command items take part; other kinds of main menu item are skipped.
    if (item.kind != MainMenuItem::kCommand) continue;
    ++commands;
    SCOPED_TRACE(item.label);
    EXPECT_TRUE(strip_has_image(ImageStrip::kMain, item.image));
    EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kMain, item.image, 16), 16));
    EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kMain, item.image, 32), 32));
    main_pictures.insert(pixels(strip_image(ImageStrip::kMain, item.image, 16)));
  }
  EXPECT_EQ(commands, 6);
  // Six commands with six distinct 16-pixel pictures means no two project commands look alike.
  EXPECT_EQ(main_pictures.size(), 6u);

  for (const RibbonCategory& category : model.categories) {
    for (const RibbonPanel& panel : category.panels) {
      SCOPED_TRACE(panel.label);
      // Panel icons come from the ribbon strip whatever their category, and are checked at 16
      // pixels only.
      EXPECT_TRUE(strip_has_image(ImageStrip::kRibbon, panel.icon));
      EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kRibbon, panel.icon, 16), 16));
    }
  }
  EXPECT_TRUE(strip_has_image(ImageStrip::kRibbon, model.about_button.small_image));
  EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kRibbon, model.about_button.small_image, 16), 16));

  // These last indexes only bound the width of each sheet; indexes without a picture stay blank
  // columns.
  save_sheet("main", ImageStrip::kMain, 15);
  save_sheet("operate", ImageStrip::kOperate, 12);
  save_sheet("configure", ImageStrip::kConfigure, 34);
  save_sheet("ribbon", ImageStrip::kRibbon, 27);
  save_sheet("tree", ImageStrip::kTree, 6);
}

TEST(Art, AnIndexWithoutAPictureGetsTheStripsPlainPicture) {
  // An AddButton line may name any index: the button still shows a picture.
  EXPECT_FALSE(strip_has_image(ImageStrip::kConfigure, 77));
  // An index with no picture of its own still yields a full picture at the size asked for.
  EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kConfigure, 77, 32), 32));
  EXPECT_TRUE(IsPicture(strip_image(ImageStrip::kConfigure, -1, 16), 16));
  // Index 77 and index -1 give byte-identical images: both fall back to the same plain picture of
  // the strip.
  EXPECT_EQ(pixels(strip_image(ImageStrip::kConfigure, 77, 32)), pixels(strip_image(ImageStrip::kConfigure, -1, 32)));
}

TEST(Art, TreeImagesAreSixteenPixelPicturesOnePerNodeKind) {
  // 0 MAC address, 1 protocol level, 2 group or location, 3 IP address; 5 and 6 used by the statistics lists.
  std::unique_ptr<wxImageList> images(make_tree_images());
  // ASSERT ends the test if the count differs, since the loop below reads indexes 0 to 6.
  ASSERT_EQ(images->GetImageCount(), 7);
  std::set<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    wxBitmap bitmap = images->GetBitmap(i);
    EXPECT_TRUE(IsPicture(bitmap, 16));
    seen.insert(pixels(bitmap));
  }
  // Seven distinct byte strings means every node kind has its own picture.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(Art, ListWindowsShowTheIconOfTheirKind) {
  std::map<int, std::string> by_resource;
  for (int n = 0; n < kListWindowCount; ++n) {
    SCOPED_TRACE(kListWindows[n].title);
    // Icons are looked up by resource, and several windows may name the same resource.
    wxBitmap icon = list_window_icon(kListWindows[n].icon_resource, 16);
    EXPECT_TRUE(IsPicture(icon, 16));
    // emplace keeps the first picture of each resource, so windows sharing a resource add only one
    // entry.
    by_resource.emplace(kListWindows[n].icon_resource, pixels(icon));
  }
  // Six kinds of window (the three alert lists are one kind): six different icons.
  std::set<std::string> distinct;
  for (const auto& [resource, picture] : by_resource) distinct.insert(picture);
  // The map's size checks that six resources are in use; the set's size checks that those six draw
  // six different pictures.
  EXPECT_EQ(by_resource.size(), 6u);
  EXPECT_EQ(distinct.size(), 6u);
}

TEST(Art, TheLogoIsDrawnAtEverySizeTheWindowManagerMayAskFor) {
  for (int size : {16, 24, 32, 48}) EXPECT_TRUE(IsPicture(logo_image(size), size)) << size;
  wxIconBundle icons = logo_icons();
  // The bundle must hold at least four icons and must answer a request for 32 by 32.
  EXPECT_GE(icons.GetIconCount(), 4u);
  EXPECT_TRUE(icons.GetIcon(wxSize(32, 32)).IsOk());
}

TEST(Art, TheRibbonStripShowsTheProjectCommandsLogoAndAboutPictures) {
  testsupport::TempDir dir;
  RibbonModel model = shipped_ribbon(dir.path() / "configbutton.cfg");
  wxFrame* frame = gui_test::MakeFrame(wxSize(900, 200));
  // The view is a child of the frame, so DestroyAndWait on the frame also destroys it.
  auto* view = new RibbonView(frame, model, nullptr);
  auto picture_of = [&](int id) {
    auto* button = wxDynamicCast(view->FindStripButton(id), wxBitmapButton);
    // A missing id, or a window that is not a wxBitmapButton, gives an empty string. That matches
    // no picture's bytes, so the check fails instead of crashing.
    return button ? pixels(button->GetBitmapLabel()) : std::string();
  };
  EXPECT_EQ(picture_of(cmd::kNewProject), pixels(strip_image(ImageStrip::kMain, 0, 16)));
  EXPECT_EQ(picture_of(cmd::kOpenProject), pixels(strip_image(ImageStrip::kMain, 1, 16)));
  EXPECT_EQ(picture_of(cmd::kSaveProject), pixels(strip_image(ImageStrip::kMain, 2, 16)));
  // The close command shows index 9 of the main strip, not the index after save's.
  EXPECT_EQ(picture_of(cmd::kCloseProject), pixels(strip_image(ImageStrip::kMain, 9, 16)));
  EXPECT_EQ(picture_of(cmd::kAbout), pixels(ribbon_image(model.about_button.small_image, 16)));
  // Id 0 finds the main button, which shows the logo at 24 pixels instead of a strip image.
  EXPECT_EQ(picture_of(0), pixels(logo_image(24)));  // the main button
  gui_test::DestroyAndWait(frame);
}
