// Message texts: what reaches the handler is the formatted text, and a text cut at the buffer's end is cut
// between characters (a box shows nothing of a text that is no valid UTF-8).
#include "engine/base/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string repeated(const char* unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(Messages, ALongTextIsCutOnACharacterBoundaryAsLateAsPossible) {
  struct Row {
    std::string text;
    size_t kept;  // bytes of the text that arrive
  } rows[] = {
      {"短" + repeated("网", 10), 33},
      {"1" + repeated("网", 3500), 1 + 3412 * 3},  // the cut at 10239 falls after two bytes of a character
      {"12" + repeated("网", 3500), 2 + 3412 * 3},  // after one byte
      {"123" + repeated("网", 3500), 10239},         // between two characters
      {"1" + repeated("😀", 2600), 1 + 2559 * 4},     // inside a four-byte character
      {repeated("a", 20000), 10239},
  };
  std::vector<std::string> shown;
  set_message_handler([&](const std::string& text) { shown.push_back(text); });
  for (const Row& row : rows) {
    shown.clear();
    show_message("%s", row.text.c_str());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), row.kept) << row.text.substr(0, 4);
    EXPECT_EQ(shown[0], row.text.substr(0, row.kept)) << row.text.substr(0, 4);
  }
  set_message_handler(nullptr);
}

}  // namespace
