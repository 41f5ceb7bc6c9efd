// The ribbon's widgets, made from the ribbon model: a strip with the main button, the quick-access
// buttons, the style button and the About button, above a wxRibbonBar with the categories. Every element
// sends wxEVT_MENU with its command id to the frame; enabling and check marks come from wxEVT_UPDATE_UI.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

#include "ui/ribbon_model.h"

class wxButton;
class wxCheckBox;
class wxFileHistory;
class wxMenu;
class wxRibbonBar;
class wxRibbonButtonBar;
struct VisualStyle;

class RibbonView : public wxPanel {
 public:
  // `after_first_category` runs once the first category (操作) is built and before the next one.
  RibbonView(wxWindow* parent, const RibbonModel& model, wxFileHistory* history,
             const std::function<void()>& after_first_category = {});

  wxRibbonBar* bar() const { return bar_; }
  void ApplyStyle(const VisualStyle& style);

  // The status-bar prompt of the element under the pointer (or of the highlighted menu item); an empty
  // text when the pointer has left it. The frame shows it in the message pane.
  std::function<void(const wxString& prompt)> on_prompt;
  // The prompt of a command: its description, else the first part of its string-table text; empty when
  // it has neither.
  wxString PromptOf(int id) const;

  // Key tips: Alt with the letter of a main control ("f" the main button, "a" the About button) works
  // that control. True when the key was one of them.
  bool HandleKeyTip(int key_code);
  // The main button's menu, opened as a click or its key tip opens it.
  void OpenMainMenu();

  // A popup menu whose items stand for commands. Menu item ids must stay below the toolkit's id limit,
  // so the items carry small ids of their own and the menu maps them to the command ids.
  struct CommandMenu {
    std::unique_ptr<wxMenu> menu;
    std::map<int, int> commands;  // item id -> command id
    // Enables and checks the items by the target's update rules (wxEVT_UPDATE_UI with the command id).
    void UpdateUI(wxEvtHandler* target) const;
    // The command of a chosen item; 0 for none.
    int Command(int item_id) const;
  };
  // The main button's menu (the model's items, the recent list and the exit item).
  CommandMenu CreateMainMenu() const;
  // The style menu: ten radio items in menu order.
  static CommandMenu CreateStyleMenu();

  // Widgets by command id, for the frame and for tests.
  wxRibbonButtonBar* FindButtonBar(int id) const;
  wxCheckBox* FindCheckBox(int id) const;
  wxWindow* FindStripButton(int id) const;  // main, quick-access, style and About buttons
  wxWindow* main_button() const { return main_button_; }
  int PageOf(int id) const;  // the ribbon page that holds the element, -1 when none

  // Enables and checks the strip buttons and check boxes by the target's update rules (wxEVT_UPDATE_UI
  // with the command id); called while the GUI is idle.
  void UpdateControls(wxEvtHandler* target);

 private:
  void BuildStrip(const RibbonModel& model);
  void BuildPages(const RibbonModel& model, const std::function<void()>& after_first_category);
  void SendCommand(int id);
  // Shows the menu below the window (its left edge at the window's, or with right_aligned its right
  // edge at the window's right edge) and sends the chosen command.
  void PopupCommandMenu(wxWindow* below, const CommandMenu& menu, bool right_aligned = false);
  // Shows the command's prompt while the pointer is over the window.
  void FollowPointer(wxWindow* window, int id);
  void ShowPrompt(const wxString& prompt);
  void LeaveStripButton();
  // Leaves the bar's buttons as the pointer leaving them would (no highlight, tooltip or prompt).
  void LeaveButtonBar(wxRibbonButtonBar* bar);

  wxFileHistory* history_;
  std::vector<MainMenuItem> main_menu_;
  wxPanel* strip_ = nullptr;
  wxRibbonBar* bar_ = nullptr;
  wxWindow* main_button_ = nullptr;
  std::map<int, wxRibbonButtonBar*> button_bars_;
  std::map<int, int> pages_;
  std::map<int, wxCheckBox*> check_boxes_;
  std::map<int, wxWindow*> strip_buttons_;
  struct Control {
    wxWindow* window;
    int command;
    bool checkable;
  };
  std::vector<Control> controls_;
  std::vector<wxWindow*> check_holders_;
  std::map<int, wxString> descriptions_;
  int hovered_button_ = 0;
  int hovered_strip_ = 0;
  wxWindow* hovered_strip_window_ = nullptr;
  wxTimer leave_timer_;
};

// The horizontal place of a popup menu below a button: left edges together, or right edges together.
int popup_menu_x(int button_width, int menu_width, bool right_aligned);


// The ribbon image list (panel icons and the About button) by index; the other strips are in ui/art/art.h.
wxBitmap ribbon_image(int index, int size);
