// The files of ui/icons, built into the program (see embed_icons.cmake).
#pragma once

#include <cstddef>

struct EmbeddedIcon {
  const char* name;  // path under ui/icons: "tango/16/computer.png", "svg/filter.svg"
  const unsigned char* data;
  size_t size;  // without the NUL that follows the bytes
};

extern const EmbeddedIcon kEmbeddedIcons[];
extern const size_t kEmbeddedIconCount;
