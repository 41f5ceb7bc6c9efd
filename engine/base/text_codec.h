// Text conversion at the boundaries of the program: in memory every text is UTF-8; the two binary formats
// with fixed-width texts (project files, the IP-location database) keep GBK on disk. Texts cut to a field
// are cut on a character boundary; free texts typed by the operator lose their control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// GBK (code page 936) to UTF-8. Invalid or incomplete byte sequences become '?' one byte at a time; the
// rest of the text is kept.
std::string gbk_to_utf8(std::string_view gbk);

// UTF-8 to GBK into *out. Characters GBK cannot hold, and invalid UTF-8 bytes, become '?'. Returns true
// when every character was converted as it is.
bool utf8_to_gbk(std::string_view utf8, std::string* out);

// Longest beginning of the text of at most max_bytes bytes that does not end inside a character.
// utf8_cut: bytes that are no valid UTF-8 count as characters of one byte.
// gbk_cut: a lead byte 0x81..0xFE and the byte after it make one character.
std::string_view utf8_cut(std::string_view text, std::size_t max_bytes);
std::string_view gbk_cut(std::string_view text, std::size_t max_bytes);
// The number of bytes the UTF-8 text takes in GBK (as utf8_to_gbk converts it).
std::size_t gbk_size(std::string_view utf8);
// Longest beginning of the UTF-8 text that does not end inside a character and takes at most max_bytes
// bytes in GBK: what a GBK field of max_bytes + 1 bytes keeps of it.
std::string_view gbk_fitting_cut(std::string_view utf8, std::size_t max_bytes);

// The length a UTF-8 text counts in the limits of texts kept as UTF-8 but measured in GBK bytes (alias
// lines, dynamic-domain fields): a character GBK holds counts its GBK bytes (a Chinese character 2, the
// euro sign 1), a character GBK cannot hold the bytes it takes as it is kept (its UTF-8 bytes), a byte
// that begins no character 1. Never more than the text's UTF-8 length.
std::size_t gbk_length(std::string_view utf8);
// Longest beginning of the UTF-8 text that does not end inside a character and whose gbk_length is at
// most max_bytes.
std::string_view gbk_length_cut(std::string_view utf8, std::size_t max_bytes);

// Copies the text into a fixed field of field_size bytes (cut on a character boundary to field_size - 1
// bytes), NUL-terminated. Nothing is written when field_size is 0.
void copy_utf8_field(char* field, std::size_t field_size, std::string_view utf8);
// Converts the UTF-8 text to GBK and copies it into a fixed field likewise (cut on a GBK boundary).
// Returns what utf8_to_gbk returns.
bool copy_gbk_field(char* field, std::size_t field_size, std::string_view utf8);
// The UTF-8 text of a fixed GBK field (up to its first NUL or its end).
std::string gbk_field_to_utf8(const char* field, std::size_t field_size);

// Removes control characters (C0, DEL, and the C1 range U+0080..U+009F) from a UTF-8 text.
std::string remove_control_chars(std::string_view utf8);
// A free text made fit for a field of max_bytes bytes: control characters removed, cut on a character
// boundary.
std::string clean_free_text(std::string_view utf8, std::size_t max_bytes);
