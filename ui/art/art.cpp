#include "ui/art/art.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "ui/art/embedded_icons.h"

namespace {

// A picture: a base image, with a smaller badge image at its bottom right corner when set. Names ending
// in ".svg" are drawings under ui/icons/svg, other names Tango icons under ui/icons/tango/<size>.
struct Picture {
  const char* base;
  const char* badge = nullptr;
};

struct StripEntry {
  int index;
  Picture picture;
};

// Project commands: 0 new, 1 open, 2 save, 3 save as, 9 close, 15 exit.
const StripEntry kMainStrip[] = {
    {0, {"document-new"}},  {1, {"document-open"}},
    {2, {"document-save"}}, {3, {"document-save-as"}},
    {9, {"text-x-generic", "process-stop"}}, {15, {"system-log-out"}},
};
// 操作 and 查看: capture, statistics, settings, searches, replay and refresh.
const StripEntry kOperateStrip[] = {
    {0, {"media-record"}},                  // 开始捕捉
    {1, {"process-stop"}},                  // 停止捕捉
    {2, {"utilities-system-monitor"}},      // 实时详细统计
    {3, {"x-office-spreadsheet"}},          // 高速流量统计
    {4, {"document-properties"}},           // 工程设置
    {5, {"network-wired"}},                 // 网卡配置
    {6, {"network-workgroup"}},             // 网络配置
    {7, {"replay.svg"}},                    // 网络包回放
    {8, {"view-refresh"}},                  // 刷新列表
    {9, {"protocol-layers.svg", "edit-find"}},  // 搜索协议
    {10, {"network-wired", "edit-find"}},   // 搜索MAC地址
    {11, {"computer", "edit-find"}},        // 搜索IP地址
    {12, {"filter.svg"}},                   // 过滤配置
};
// 配置: the three alias tables at 32..34; 0..9 are for the buttons of configbutton.cfg, which start
// external tools: a palette of tool pictures that no built-in button shows.
const StripEntry kConfigureStrip[] = {
    {0, {"applications-system"}},  {1, {"utilities-terminal"}},       {2, {"accessories-text-editor"}},
    {3, {"applications-internet"}}, {4, {"x-office-document"}},       {5, {"package-x-generic"}},
    {6, {"network-server"}},       {7, {"drive-harddisk"}},           {8, {"accessories-calculator"}},
    {9, {"internet-web-browser"}},
    {32, {"x-office-address-book", "computer"}},             // IP别名
    {33, {"x-office-address-book", "network-wired"}},        // MAC地址别名
    {34, {"x-office-address-book", "connect_established"}},  // 端口别名
};
const StripEntry kHelpStrip[] = {{0, {"help-browser"}}};
// Panel icons (shown for a collapsed panel) and the About button.
const StripEntry kRibbonStrip[] = {
    {0, {"dialog-information"}},        // About
    {3, {"system-search"}},             // 搜索操作, 分析窗口, 网络包分析配置, 帮助
    {5, {"utilities-terminal"}},        // 详细信息 (the output pane)
    {7, {"preferences-system"}},        // 配置选项, 其他操作
    {8, {"text-x-generic"}},            // 列表信息
    {27, {"network-transmit-receive"}}, // 网络包捕捉, 实时统计, configured panels
};
const StripEntry kTreeStrip[] = {
    {0, {"network-wired"}}, {1, {"protocol-layers.svg"}}, {2, {"folder"}},       {3, {"computer"}},
    {4, {"emblem-important"}}, {5, {"x-office-spreadsheet"}}, {6, {"go-next"}},
};

struct StripTable {
  const StripEntry* entries;
  size_t count;
  Picture plain;
};

template <size_t N>
StripTable table(const StripEntry (&entries)[N], Picture plain) {
  return {entries, N, plain};
}

StripTable strip_table(ImageStrip strip) {
  switch (strip) {
    case ImageStrip::kMain: return table(kMainStrip, {"x-office-document"});
    case ImageStrip::kOperate: return table(kOperateStrip, {"applications-system"});
    case ImageStrip::kConfigure: return table(kConfigureStrip, {"applications-system"});
    case ImageStrip::kHelp: return table(kHelpStrip, {"help-browser"});
    case ImageStrip::kRibbon: return table(kRibbonStrip, {"applications-system"});
    case ImageStrip::kTree: return table(kTreeStrip, {"folder"});
  }
  return table(kHelpStrip, {"help-browser"});
}

const Picture* find_picture(ImageStrip strip, int index) {
  StripTable t = strip_table(strip);
  for (size_t i = 0; i < t.count; ++i)
    if (t.entries[i].index == index) return &t.entries[i].picture;
  return nullptr;
}

const EmbeddedIcon* find_embedded(const std::string& name) {
  for (size_t i = 0; i < kEmbeddedIconCount; ++i)
    if (name == kEmbeddedIcons[i].name) return &kEmbeddedIcons[i];
  return nullptr;
}

bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

wxImage transparent_image(int size) {
  wxImage image(size, size);
  image.InitAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(size) * size);
  return image;
}

// One named picture at size x size: a drawing rendered at that size, or the Tango icon made for that size
// (16, 32), else the nearest larger one scaled down.
wxImage load_image(const std::string& name, int size) {
  if (ends_with(name, ".svg")) {
    const EmbeddedIcon* icon = find_embedded("svg/" + name);
    if (!icon) return transparent_image(size);
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(reinterpret_cast<const char*>(icon->data), wxSize(size, size));
    wxImage image = bundle.GetBitmap(wxSize(size, size)).ConvertToImage();
    if (!image.HasAlpha()) image.InitAlpha();
    return image;
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  static const int kSizes[] = {16, 32};
  const EmbeddedIcon* icon = nullptr;
  int made_for = 0;
  for (int s : kSizes) {
    const EmbeddedIcon* candidate = find_embedded("tango/" + std::to_string(s) + "/" + name + ".png");
    if (!candidate) continue;
    icon = candidate;
    made_for = s;
    if (s >= size) break;
  }
  if (!icon) return transparent_image(size);
  wxMemoryInputStream stream(icon->data, icon->size);
  wxImage image(stream, wxBITMAP_TYPE_PNG);
  if (!image.IsOk()) return transparent_image(size);
  if (!image.HasAlpha()) image.InitAlpha();
  if (made_for != size) image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
  return image;
}

wxBitmap draw_picture(const Picture& picture, int size) {
  wxImage image = load_image(picture.base, size);
  if (picture.badge) {
    const int badge_size = size >= 24 ? size / 2 : (size * 5 + 4) / 8;
    wxImage badge = load_image(picture.badge, badge_size);
    image.Paste(badge, size - badge_size, size - badge_size, wxIMAGE_ALPHA_BLEND_OVER);
  }
  return wxBitmap(image, 32);
}

}  // namespace

ImageStrip category_strip(int category_index) {
  switch (category_index) {
    case 0:
    case 1: return ImageStrip::kOperate;
    case 2: return ImageStrip::kConfigure;
    default: return ImageStrip::kHelp;
  }
}

bool strip_has_image(ImageStrip strip, int index) { return find_picture(strip, index) != nullptr; }

wxBitmap strip_image(ImageStrip strip, int index, int size) {
  static std::map<std::tuple<int, int, int>, wxBitmap> cache;
  auto key = std::make_tuple(static_cast<int>(strip), index, size);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const Picture* picture = find_picture(strip, index);
  wxBitmap bitmap = draw_picture(picture ? *picture : strip_table(strip).plain, size);
  cache.emplace(key, bitmap);
  return bitmap;
}

wxBitmap list_window_icon(int resource, int size) {
  switch (resource) {
    case 171: return draw_picture({"network-wired"}, size);             // 物理端点
    case 172: return draw_picture({"utilities-system-monitor"}, size);  // 数据统计
    case 173: return draw_picture({"protocol-layers.svg"}, size);       // 网络协议
    case 174: return draw_picture({"text-x-generic"}, size);            // 数据包
    case 185: return draw_picture({"network-transmit-receive"}, size);  // 实时流量
    case 202: return draw_picture({"dialog-warning"}, size);            // the alert lists
    default: return draw_picture({"text-x-generic"}, size);
  }
}

wxBitmap logo_image(int size) { return draw_picture({"quarvex.svg"}, size); }

wxIconBundle logo_icons() {
  wxIconBundle icons;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    wxIcon icon;
    icon.CopyFromBitmap(logo_image(size));
    icons.AddIcon(icon);
  }
  return icons;
}
