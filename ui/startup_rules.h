// Plain rules of start-up: the command-line rule of the single-instance test and the ring capacity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Name under which the running instance is found.
inline constexpr const char* kSingleInstanceName = "{8983855B-235A-4611-B76A-B892831223F9}";

// True when the single-instance test is skipped: the arguments (program name excluded) are exactly one
// word "true", or exactly three with the third "true" (ASCII case ignored).
bool skips_single_instance_test(const std::vector<std::string>& arguments);

constexpr int32_t kMinFrameCount = 1000;
constexpr int32_t kMaxFrameCount = 1000000;
constexpr int32_t kDefaultFrameCount = 20000;

// The leading decimal number of the text (blanks and one sign allowed; no digits gives 0), limited to
// 1000..1000000. Numbers too large for any integer type are limited alike.
int32_t clamp_max_frame_count(const std::string& text);

// system.cfg [SYSTEM] MAXFRAMECOUNT (default "20000"), limited as above.
int32_t read_max_frame_count(const std::filesystem::path& system_cfg);
