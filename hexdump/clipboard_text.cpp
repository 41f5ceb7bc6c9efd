#include "hexdump/clipboard_text.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

void copy_text_to_clipboard(const std::string& text) {
  if (!wxTheClipboard || !wxTheClipboard->Open()) return;
  wxTheClipboard->Clear();
  // The clipboard owns the data object from here on.
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size())));
  wxTheClipboard->Close();
  // On GTK the text otherwise lives only as long as the program: hand it to the clipboard manager, when
  // one runs, so that it can still be pasted after the program has ended.
  wxTheClipboard->Flush();
}
