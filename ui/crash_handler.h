// The crash reporter: on a fatal signal a report (program, signal, back trace) is written to a file under
// <data root>/crash/, and the process ends as the signal would end it. Nothing is sent anywhere; the
// support address and page of system.cfg [SUPPORT] only appear in the report.
#pragma once

#include <filesystem>
#include <string>

// Installs the handlers once; returns the report file the next crash will write.
std::filesystem::path install_crash_handler(const std::string& application_name);
