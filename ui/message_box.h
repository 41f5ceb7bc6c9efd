// The one message box of the program, with the system's captions.
#pragma once

#include <wx/string.h>

class wxMessageDialog;
class wxWindow;

enum class MessageCaption {
  kTitle,    // no caption of its own: the program's title
  kInfo,     // 信息
  kError,    // 错误
  kHint,     // 提示
  kWarning,  // 警告
  kHintInfo, // 提示信息
  kUpgrade,  // 升级信息
};

// The program's title, the caption of a box that gives none ("Quarvex").
wxString application_title();
wxString caption_text(MessageCaption caption);

// Shows a modal box (wxOK, wxYES_NO, wxICON_* styles) owned by the parent, or by the main frame when
// none is given and the frame exists. Returns wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL.
// The icon is the caller's: a box shows the icon of its caption's kind (错误 the error icon, 警告 the
// warning, 提示 and 信息 the information icon, a question the question icon), so that they look apart;
// a box given no icon shows none (the empty search text's, "搜索内容不能为空").
int message_box(const wxString& text, MessageCaption caption, long style = wxOK, wxWindow* parent = nullptr);
// The buttons of every box: 是(&Y), 否(&N), 确定 and 取消, whatever the locale.
void set_chinese_button_labels(wxMessageDialog* dialog);

// The same with a UTF-8 text.
int message_box_utf8(const char* text, MessageCaption caption, long style = wxOK, wxWindow* parent = nullptr);

// Lets the engine's show_message reach the operator: on the GUI thread the box is shown at once; from
// a worker the text is handed to the GUI thread and the worker waits until the box was closed. The
// engine's post_message is handed to the GUI thread too, but nobody waits for it.
void install_engine_message_handler();
// The engine's messages go to standard error again (at the end of the program).
void remove_engine_message_handler();
// Engine messages handed to the GUI thread and not yet closed (waited for or posted).
int pending_engine_messages();
