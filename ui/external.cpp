/*
 * Checks web addresses before handing them to the default browser, and starts the external tool
 * from an argument vector. Toolkit logging is silenced for both, so a failure shows only as a
 * false result.
 */
#include "ui/external.h"

#include <unistd.h>

#include <wx/log.h>
#include <wx/utils.h>

bool is_web_url(const std::string& url) {
  auto starts = [&](const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  // Blanks, tabs, line breaks and DEL are refused; bytes from 0x80 up pass.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool open_url_safely(const std::string& url) {
  if (!is_web_url(url)) return false;
  wxLogNull quiet;
  return wxLaunchDefaultBrowser(wxString::FromUTF8(url.c_str()));
}

std::filesystem::path external_tool_path(const std::filesystem::path& install_dir) {
  return install_dir / "bin" / "Orvisk";
}

bool start_external_tool(const std::filesystem::path& program, int number, const std::string& project_number) {
  // A missing or non-executable program returns false before wxExecute is reached.
  if (::access(program.c_str(), X_OK) != 0) return false;
  wxString path = wxString::FromUTF8(program.c_str());
  wxString num = wxString::Format(wxS("%d"), number);
  wxString project = wxString::FromUTF8(project_number.c_str());
  // The named buffers keep the argument pointers valid until wxExecute returns.
  wxWCharBuffer a0 = path.wc_str(), a1 = num.wc_str(), a2 = project.wc_str();
  const wchar_t* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  wxLogNull quiet;
  // Asynchronous execution returns a process ID greater than zero when the tool has started.
  return wxExecute(argv, wxEXEC_ASYNC) > 0;
}
