// Messages to the operator and small shared formatters.
#pragma once

#include <atomic>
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

// A kind of message that a worker posts without waiting (one object per kind, living as long as the
// program). While a box of the kind is open or on its way, a new message of the kind is not shown again
// (it goes to standard error only): a failure that repeats never piles up boxes.
class PostedMessageKind {
 public:
  bool showing() const { return showing_.load(std::memory_order_acquire); }

 private:
  friend void post_message(PostedMessageKind& kind, const char* format, ...);
  std::atomic<bool> showing_{false};
};

// printf-style message box with the caption "信息", as show_message formats it, but the caller does not
// wait: the text is handed to the installed poster and the call returns at once. For the messages of
// worker threads that nobody has to answer before the work goes on (a capture-file failure while the
// capture runs). Without a poster the text goes to the message handler as show_message gives it.
void post_message(PostedMessageKind& kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Shows the text without blocking the caller and calls closed() (on any thread) once the box is gone.
using MessagePoster = std::function<void(const std::string& text, std::function<void()> closed)>;
// Installs the poster (thread-safe); an empty poster restores the default.
void set_message_poster(MessagePoster poster);

// Suspends the calling thread.
void sleep_ms(unsigned milliseconds);

// "%.3f(G)", "%.3f(M)", "%.3f(K)" or "<n>字节" (see the statistics lists and the run-status row).
std::string format_bytes(int64_t n);
// Decimal digits with a comma between groups of three: 4,294,967,295.
std::string format_thousands(uint32_t n);
