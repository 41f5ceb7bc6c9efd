// Fuzzes the field scanner and the wildcard helpers with arbitrary texts and formats.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config/text_helpers.h"

namespace {
constexpr int kSlots = 32;  // every conversion takes at most two targets
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: format NUL text.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (!nul) return 0;
  std::string format(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - data));
  std::string text(reinterpret_cast<const char*>(nul + 1), size - static_cast<std::size_t>(nul - data) - 1);
  text = text.c_str();  // up to its first NUL, as callers pass it
  int conversions = 0;
  for (char c : format) conversions += c == '%';
  if (format.size() > 64 || conversions > kSlots / 2) return 0;

  // Each target is large enough for any conversion: a copy of the whole text or a full list.
  const std::size_t slot_size = text.size() + 1 + sizeof(float) * kScanListMax;
  std::vector<std::vector<uint64_t>> slots(kSlots, std::vector<uint64_t>(slot_size / 8 + 1));
  void* p[kSlots];
  for (int i = 0; i < kSlots; ++i) p[i] = slots[i].data();
  scan_fields(text.c_str(), format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
              p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24],
              p[25], p[26], p[27], p[28], p[29], p[30], p[31]);

  const int found = find_pattern(text.c_str(), format.c_str(), 0);
  if (found >= 0 && static_cast<std::size_t>(found) + format.size() > text.size()) __builtin_trap();
  match_wildcard(text.c_str(), format.c_str(), 0);
  is_ipv4_text(text.c_str());
  std::vector<char> trimmed(text.begin(), text.end());
  trimmed.push_back('\0');
  trim_text(trimmed.data());
  return 0;
}
