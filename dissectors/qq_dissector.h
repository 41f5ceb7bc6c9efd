// The QQ instant-messaging protocol (UDP port 8000) for libwireshark.
#pragma once

// Hands the QQ registration routines to libwireshark. Must run before epan_init: the library calls them
// in its registration pass, after its built-in hand-offs, so our handler takes UDP port 8000.
void register_qq_dissector();
