// Starting things outside the program: the external tool and web pages. No shell is ever involved.
#pragma once

#include <filesystem>
#include <string>

// True for texts that begin with http:// or https:// (ASCII case ignored) and hold no control
// characters or blanks.
bool is_web_url(const std::string& url);
// Opens the address with the default browser when it is a web address; false otherwise (nothing run).
bool open_url_safely(const std::string& url);

// <install>/bin/Orvisk
std::filesystem::path external_tool_path(const std::filesystem::path& install_dir);
// Starts the external tool with the argument vector {path, "<number>", project number}, without
// waiting. A missing or non-executable program gives no message; the result says whether it started.
bool start_external_tool(const std::filesystem::path& program, int number, const std::string& project_number);
