// The crash reporter: on a fatal signal a report (program, signal, back trace) is written to a new file
// (0600, never through a link, another name when the name is taken) under <data root>/crash/, or under the
// private fallback's crash/ when a folder of the data root is not the operator's alone (see
// open_private_data_folder), and the process ends as the signal would end it. Nothing is sent anywhere; the
// support address and page of system.cfg [SUPPORT] only appear in the report.
#pragma once

#include <filesystem>
#include <string>

// Installs the handlers once; returns the report file the next crash will write (a "-<n>" goes before
// ".txt" when that name is taken; empty when there is no folder for it).
std::filesystem::path install_crash_handler(const std::string& application_name);
