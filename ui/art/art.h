// The program's pictures: the image strips that the ribbon, the tree panes and the list windows name by
// index, the list windows' icons and the program's own logo. Every picture is built into the program
// (ui/icons: Tango icons and a few drawn here as SVG), drawn at the size asked for from the picture made
// for that size where there is one, so the look does not depend on the machine's icon theme.
#pragma once

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

// The strips, as the ribbon and the panes name them.
enum class ImageStrip {
  kMain,       // the main button's panel: project commands (small and large alike)
  kOperate,    // the categories 操作 and 查看
  kConfigure,  // the category 配置, including the buttons of configbutton.cfg
  kHelp,       // the category 帮助
  kRibbon,     // panel icons and the About button
  kTree,       // tree items and statistics rows: 0 network card, 1 protocol, 2 group, 3 IPv4 address,
               // 5 size distribution, 6 the selected node
};

// The strip whose large images the buttons of the ribbon category at this position (0 操作, 1 查看,
// 2 配置, 3 帮助) name.
ImageStrip category_strip(int category_index);

// The image at an index of a strip, size x size pixels with an alpha channel. An index the strip gives no
// picture of its own (an AddButton line may name any) gives the strip's plain picture.
wxBitmap strip_image(ImageStrip strip, int index, int size);
// True when the index has a picture of its own in the strip.
bool strip_has_image(ImageStrip strip, int index);

// The icon of a list window by its icon resource (171..174, 185, 202); the plain list picture otherwise.
wxBitmap list_window_icon(int resource, int size);

// The program's logo: main button, About box, window icon.
wxBitmap logo_image(int size);
wxIconBundle logo_icons();
