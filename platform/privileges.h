// Whether the process holds capabilities. The window program is given none (only the capture helper
// carries the capture capabilities), but it may still be started by root.
#pragma once

namespace platform {

// True when the process holds any capability in its permitted or effective set (root, or a program file
// with capabilities).
bool holds_capabilities();

}  // namespace platform
