// Messages to the operator and small shared formatters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// printf-style message box with the caption "信息". Formats into a buffer of 10240 bytes (longer texts are
// cut at 10239 bytes on a character boundary) and hands the text to the installed handler, waiting until
// it returns (the GUI's handler shows the box on the GUI thread and returns when the operator closed it).
// Without a handler the text goes to standard error.
void show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

using MessageHandler = std::function<void(const std::string& text)>;
// Installs the handler (thread-safe); an empty handler restores the default.
void set_message_handler(MessageHandler handler);

// Suspends the calling thread.
void sleep_ms(unsigned milliseconds);

// "%.3f(G)", "%.3f(M)", "%.3f(K)" or "<n>字节" (see the statistics lists and the run-status row).
std::string format_bytes(int64_t n);
// Decimal digits with a comma between groups of three: 4,294,967,295.
std::string format_thousands(uint32_t n);
