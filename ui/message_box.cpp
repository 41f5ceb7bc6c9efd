/*
 * Shows the program's modal message boxes, with a caption picked by kind and fixed button labels,
 * and routes the engine's messages into them. Text from a worker thread reaches the GUI thread
 * through CallAfter, and an atomic counter tracks boxes handed over and not yet closed. The
 * waiting route blocks the worker on a future until its box closes. The posted route returns at
 * once and runs its callback after the box closes. Without a wx application, both routes print to
 * standard error.
 */
#include "ui/message_box.h"

#include <atomic>
#include <cstdio>
#include <future>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "engine/base/messages.h"
#include "ui/gtk_native.h"
#include "ui/main_frame.h"

namespace {
// Raised before a message is handed to the GUI thread and lowered once its box has closed; any
// thread reads it through pending_engine_messages.
std::atomic<int> g_pending_engine_messages{0};
}

int pending_engine_messages() { return g_pending_engine_messages.load(std::memory_order_acquire); }

wxString application_title() { return wxS("Quarvex"); }

wxString caption_text(MessageCaption caption) {
  switch (caption) {
    case MessageCaption::kTitle: return application_title();
    case MessageCaption::kInfo: return wxString::FromUTF8("信息");
    case MessageCaption::kError: return wxString::FromUTF8("错误");
    case MessageCaption::kHint: return wxString::FromUTF8("提示");
    case MessageCaption::kWarning: return wxString::FromUTF8("警告");
    case MessageCaption::kHintInfo: return wxString::FromUTF8("提示信息");
    case MessageCaption::kUpgrade: return wxString::FromUTF8("升级信息");
  }
  // Reached only by a value outside the listed enumerators, for example one cast from an integer.
  return application_title();
}

void set_chinese_button_labels(wxMessageDialog* dialog) {
  dialog->SetYesNoCancelLabels(wxString::FromUTF8("是(&Y)"), wxString::FromUTF8("否(&N)"), wxString::FromUTF8("取消"));
  dialog->SetOKCancelLabels(wxString::FromUTF8("确定"), wxString::FromUTF8("取消"));
}

int caption_room(const wxString& caption, wxWindow* parent) {
  // The window manager draws the caption in a bold font, with its buttons beside it.
  wxWindow* measure = parent ? parent : wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  // Without a parent or a top window nothing can be measured, and 0 is returned.
  if (!measure) return 0;
  wxFont font = measure->GetFont();
  font.SetWeight(wxFONTWEIGHT_BOLD);
  font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.25);
  int width = 0;
  measure->GetTextExtent(caption, &width, nullptr, nullptr, nullptr, &font);
  // The caption is measured in the window's font made bold and 1.25 times larger, and a fixed 160
  // pixels are added; for example, a caption 80 pixels wide gives 240.
  return width + 160;
}

int message_box(const wxString& text, MessageCaption caption, long style, wxWindow* parent) {
  // A null parent falls back to g_main_frame, which may itself still be null.
  if (!parent) parent = g_main_frame;
  const wxString title = caption_text(caption);
  // A box given no icon shows none (the toolkit would otherwise pick one by its buttons).
  if (!(style & wxICON_MASK)) style |= wxICON_NONE;
  wxMessageDialog dialog(parent, text, title, style);
  // The buttons speak the program's language whatever the locale.
  set_chinese_button_labels(&dialog);
  // The width from caption_room is handed over before ShowModal, which does not return until the
  // box closes.
  set_message_box_min_width(caption_room(title, parent));
  show_message_box_icons();
  return dialog.ShowModal();
}

int message_box_utf8(const char* text, MessageCaption caption, long style, wxWindow* parent) {
  return message_box(wxString::FromUTF8(text), caption, style, parent);
}

void install_engine_message_handler() {
  set_message_handler([](const std::string& text) {
    wxString wtext = wxString::FromUTF8(text.c_str());
    if (wxThread::IsMain()) {
      message_box(wtext, MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
      return;
    }
    // A worker thread needs the application's event queue to reach the GUI thread.
    wxAppConsole* app = wxApp::GetInstance();
    if (!app) {
      std::fprintf(stderr, "信息: %s\n", text.c_str());
      return;
    }
    g_pending_engine_messages.fetch_add(1, std::memory_order_acq_rel);
    // A shared pointer holds the promise so that this thread and the copied CallAfter lambda share
    // it; answered.wait() returns once the GUI thread has closed the box and set the value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    app->CallAfter([wtext, done] {
      message_box(wtext, MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
      done->set_value();
    });
    answered.wait();
    // Lowered only after the wait, so the count covers the whole time the box is open.
    g_pending_engine_messages.fetch_sub(1, std::memory_order_acq_rel);
  });
  // Posted messages: shown by the GUI thread when it next handles events; nobody waits for them.
  set_message_poster([](const std::string& text, std::function<void()> closed) {
    wxAppConsole* app = wxApp::GetInstance();
    if (!app) {
      std::fprintf(stderr, "信息: %s\n", text.c_str());
      // closed still runs, so its caller learns the message is finished.
      closed();
      return;
    }
    g_pending_engine_messages.fetch_add(1, std::memory_order_acq_rel);
    app->CallAfter([wtext = wxString::FromUTF8(text.c_str()), closed = std::move(closed)] {
      message_box(wtext, MessageCaption::kInfo, wxOK | wxICON_INFORMATION);
      // The counter drops before closed runs.
      g_pending_engine_messages.fetch_sub(1, std::memory_order_acq_rel);
      closed();
    });
  });
}

void remove_engine_message_handler() {
  set_message_poster({});
  set_message_handler({});
}
