// Running one step of a test as another user of the machine: a child process takes the user's ids (and one
// supplementary group), does the step and reports back. Needs root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

struct StepResult {
  bool ok = false;        // the step returned true
  int error_number = 0;   // errno after the step
  std::string text;       // what the step wrote into its text
};

// Runs step(&text) in a child with the user's ids (uid 0: as root) and the group as its only supplementary
// group. The test fails when the child cannot take the ids.
StepResult run_as_user(uid_t uid, gid_t group, const std::function<bool(std::string* text)>& step);

}  // namespace testsupport
