// Putting a text on the system clipboard.
#pragma once

#include <string>

// Puts the UTF-8 text on the clipboard as plain text. When the clipboard cannot be opened the text is
// silently not copied. GUI thread only.
void copy_text_to_clipboard(const std::string& text);
