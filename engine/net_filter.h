// The net data filter asked by the full road when no capture filter is in force.
#pragma once

#include <cstdint>

// 1 keep, 0 drop. Keeps everything while the filter is switched off.
int netfilter_check(const uint8_t* bytes, uint32_t captured_length);
