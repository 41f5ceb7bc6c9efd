// Small text helpers shared by the configuration readers, the analysis and the list windows.
// They work on NUL-terminated 8-bit texts (every byte above 0x7F is an ordinary character), keep no
// state between calls and take no heap memory. All but trace_printf may run in any thread at once.
#pragma once

#include <cstdint>

// 1 when the text is a dotted IPv4 address (four parts of 1..3 digits, each 0..255, leading zeros
// allowed), else 0.
int is_ipv4_text(const char* text);

// Strips blanks, tabs, CR and LF at both ends of the text, in place (a form feed stays).
void trim_text(char* text);

// Most elements a %D or %F list stores; further elements are read over but not stored.
constexpr int kScanListMax = 64;

// Format-driven field scanner for configuration lines and answers. Conversions and their targets:
//   %d int*            decimal value (optional sign), counted unless the text has ended
//   %f float*          decimal floating-point value, counted unless the text has ended
//   %s char*           text up to the first occurrence of the format's next character, or the whole rest;
//                      always counted (the target must hold the rest of the text)
//   %S char*           double-quoted text with \" \\ \n \r \t escapes; counted when quoted and closed
//   %b uint8_t*        1 when the word is a beginning of yes/true/on/1 (any case), counted unless ended
//   %n int*            characters consumed so far, never counted
//   %D int*, int*      comma-separated int list (at most kScanListMax stored) and its count, counted
//   %F float*, int*    comma-separated float list and its count, counted
// White space in the format matches any run of white space (also none); other characters must match the
// text byte for byte. Returns the number of counted conversions, or -1 when a literal does not match.
int scan_fields(const char* text, const char* format, ...);

// Formats one diagnostic line and writes it, followed by a line feed, to standard output.
void trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Index of the first occurrence of the pattern in the text at or after `start`, where '?' in the pattern
// stands for any one character (bytes compared by value); -1 when there is none or start is negative.
// An empty pattern gives `start` when start <= the text's length.
int find_pattern(const char* text, const char* pattern, int start);

// 1 when the whole text matches the pattern ('*' any run of characters, also none; '?' any one
// character), else 0. With exact 0, ASCII letters are compared without regard to case. An empty pattern
// matches only the empty text. Inputs of any length are handled.
int match_wildcard(const char* text, const char* pattern, uint8_t exact);
