// The ten visual styles (command ids 32833..32842): ribbon art, colour scheme, dock and tab art.
#pragma once

#include <cstdint>

enum class RibbonArtKind { kMsw, kAui };
enum class TabArtKind { kGeneric, kSimple };

struct VisualStyle {
  int id;
  const char* menu_text;  // UTF-8
  RibbonArtKind ribbon_art;
  TabArtKind tab_art;
  // Ribbon colour scheme (primary, secondary, tertiary) and dock colours, as 0xRRGGBB.
  uint32_t primary;
  uint32_t secondary;
  uint32_t tertiary;
  uint32_t dock_background;
  uint32_t caption_active;
  uint32_t caption_inactive;
  uint32_t caption_text;
};

constexpr int kVisualStyleCount = 10;
// In id order.
extern const VisualStyle kVisualStyles[kVisualStyleCount];
// Ids in the order of the style menu: 32838, 32839, 32840, 32841, 32836, 32833, 32834, 32835, 32837, 32842.
extern const int kStyleMenuOrder[kVisualStyleCount];

// The style of the id, or null when the id is none of the ten.
const VisualStyle* find_visual_style(int id);
