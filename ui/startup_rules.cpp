/*
 * Applies two start-up rules. The first decides from the command-line arguments whether the
 * single-instance test is skipped. The second turns the MAXFRAMECOUNT text of system.cfg into a
 * frame capacity kept within kMinFrameCount..kMaxFrameCount.
 */
#include "ui/startup_rules.h"

#include "platform/ini_file.h"

namespace {

// Needs exactly four characters and folds only ASCII capitals, so "TRUE" and "True" match while
// "true " or "yes" do not.
bool equals_true(const std::string& word) {
  if (word.size() != 4) return false;
  static const char kTrue[] = "true";
  for (int i = 0; i < 4; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

bool skips_single_instance_test(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) return equals_true(arguments[0]);
  if (arguments.size() == 3) return equals_true(arguments[2]);
  return false;
}

int32_t clamp_max_frame_count(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Saturate while reading: only whether the number lies inside 1000..1000000 matters.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Pinning the value at 1000001 keeps value * 10 + 9 far inside int64 for any digit count, so
    // "99999999999999999999" gives 1000000.
    if (value > kMaxFrameCount) value = int64_t{kMaxFrameCount} + 1;
  }
  if (negative) value = -value;
  // Negatives, zero and text with no digits all land here: "-5" and "abc" both give 1000.
  if (value < kMinFrameCount) return kMinFrameCount;
  if (value > kMaxFrameCount) return kMaxFrameCount;
  return static_cast<int32_t>(value);
}

int32_t read_max_frame_count(const std::filesystem::path& system_cfg) {
  return clamp_max_frame_count(platform::ini_read_string(system_cfg, "SYSTEM", "MAXFRAMECOUNT", "20000", 256));
}
