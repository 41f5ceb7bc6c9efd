/*
 * A fixed table of the ten visual styles with their art kinds and 0xRRGGBB colours, a separate id
 * order for the style menu, and a lookup from command id to table entry.
 */
#include "ui/visual_styles.h"

const VisualStyle kVisualStyles[kVisualStyleCount] = {
    // id, menu text, ribbon art, tab art, primary, secondary, tertiary, dock bg, caption on, off, caption text
    {32833, "Office 2000", RibbonArtKind::kAui, TabArtKind::kSimple, 0xD4D0C8, 0x0A246A, 0xD4D0C8, 0xD4D0C8,
     0x0A246A, 0x808080, 0xFFFFFF},
    {32834, "Office XP", RibbonArtKind::kAui, TabArtKind::kSimple, 0xEEEEE9, 0x316AC5, 0xF7F6F3, 0xEEEEE9,
     0x316AC5, 0xC1D2EE, 0x000000},
    {32835, "Office 2003", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0xC3DAF9, 0xFFD68F, 0x9EBEF5, 0xD5E4F2,
     0x3A6EA5, 0x9EBEF5, 0xFFFFFF},
    {32836, "Windows XP", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0xECE9D8, 0x0054E3, 0xF1EFE2, 0xECE9D8,
     0x0054E3, 0x7A96DF, 0xFFFFFF},
    {32837, "Visual Studio 2005", RibbonArtKind::kAui, TabArtKind::kGeneric, 0xEEEDE5, 0x3D95FF, 0xF9F8F3,
     0xEEEDE5, 0x3D6DB5, 0xC5C3B8, 0xFFFFFF},
    {32838, "样式-蓝色", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0xBFDBFF, 0xFFD86B, 0x9EC0EE, 0xC5D8F0,
     0x1F4E8C, 0x8DB2E3, 0xFFFFFF},
    {32839, "样式-黑色", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0x535353, 0xFFC34D, 0x3A3A3A, 0x5A5A5A,
     0x1E1E1E, 0x6E6E6E, 0xFFFFFF},
    {32840, "样式-浅绿色", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0xB7E1DC, 0xFFD86B, 0x8CCBC2, 0xCDE9E5,
     0x2F7F76, 0x8CCBC2, 0xFFFFFF},
    {32841, "样式-银色", RibbonArtKind::kMsw, TabArtKind::kGeneric, 0xDDE1E6, 0xFFD86B, 0xC0C6CE, 0xE3E6EA,
     0x5E6B7A, 0xB4BBC4, 0xFFFFFF},
    {32842, "Visual Studio 2008", RibbonArtKind::kAui, TabArtKind::kGeneric, 0xE9ECEE, 0x5E8FD3, 0xF5F6F7,
     0xE9ECEE, 0x3E5E8E, 0xBCC7D8, 0xFFFFFF},
};

// Every id here is also in kVisualStyles, so find_visual_style finds each one.
const int kStyleMenuOrder[kVisualStyleCount] = {32838, 32839, 32840, 32841, 32836,
                                                32833, 32834, 32835, 32837, 32842};

// A linear search over the ten entries. It returns a pointer into the static table, valid for the
// life of the program, or null for any other id.
const VisualStyle* find_visual_style(int id) {
  for (const auto& s : kVisualStyles)
    if (s.id == id) return &s;
  return nullptr;
}
