// Where a stored window goes: wholly on the screen that holds the most of it.
#include <gtest/gtest.h>

#include "ui/workspace_layout.h"

namespace {

TEST(WorkspaceRules, AWindowIsFittedOntoTheScreenThatHoldsTheMostOfIt) {
  // Two screens side by side, the left one with a panel of 30 pixels at its top.
  const std::vector<wxRect> areas = {wxRect(0, 30, 1280, 994), wxRect(1280, 0, 1920, 1080)};
  const struct {
    const char* what;
    wxRect rect, fitted;
  } rows[] = {
      {"inside", wxRect(100, 100, 800, 600), wxRect(100, 100, 800, 600)},
      {"under the panel", wxRect(100, 0, 800, 600), wxRect(100, 30, 800, 600)},
      {"past the bottom", wxRect(100, 700, 800, 600), wxRect(100, 424, 800, 600)},
      {"mostly on the right screen", wxRect(1000, 100, 800, 600), wxRect(1280, 100, 800, 600)},
      {"mostly on the left screen", wxRect(800, 100, 800, 600), wxRect(480, 100, 800, 600)},
      {"taller than the left screen", wxRect(0, 0, 800, 2000), wxRect(0, 30, 800, 994)},
      {"larger than the right screen", wxRect(1300, -50, 3000, 2000), wxRect(1280, 0, 1920, 1080)},
      {"on no screen: the first", wxRect(-5000, -5000, 800, 600), wxRect(0, 30, 800, 600)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fit_on_screen(row.rect, areas), row.fitted) << row.what;
  }
  EXPECT_EQ(fit_on_screen(wxRect(-5, -5, 10, 10), {}), wxRect(-5, -5, 10, 10));
}

}  // namespace
