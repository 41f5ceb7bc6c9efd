// The start of libwiretap, shared by the capture-file replay and the dissection library's start.
#pragma once

// Starts libwiretap once per process (its file types must be known before the first open; the
// dissection library's start goes through here as well).
void ensure_wiretap();
