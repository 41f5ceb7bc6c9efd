/*
 * Turns the ribbon model into widgets: a strip of plain buttons above a wxRibbonBar with one page
 * per category, where panels hold a button bar, a check box holder or both. Every control, and
 * every popup menu item through CommandMenu's item-to-command map, ends in SendCommand, which
 * hands wxEVT_MENU with the command id to the top-level window. While building, the view fills
 * maps from command id to widget, page and description; the Find and PageOf lookups, PromptOf and
 * UpdateControls read those maps later. Hover over a control feeds on_prompt, tracked by motion
 * and leave events plus a polling timer for strip buttons. ApplyStyle needs the strip, the bar and
 * the check box holders already built by the constructor.
 */
#include "ui/ribbon_view.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/docview.h>
#include <wx/filehistory.h>
#include <wx/menu.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/art/art.h"
#include "ui/command_ids.h"
#include "ui/gtk_native.h"
#include "ui/visual_styles.h"

namespace {

// UTF-8 to wxString: model texts and the fixed Chinese literals here are UTF-8.
wxString U(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
wxString U(const char* s) { return wxString::FromUTF8(s); }

// Unpacks 0xRRGGBB, ignoring the top byte; for example 0x336699 gives (51, 102, 153).
wxColour rgb(uint32_t v) { return wxColour((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

}  // namespace

wxBitmap ribbon_image(int index, int size) { return strip_image(ImageStrip::kRibbon, index, size); }

RibbonView::RibbonView(wxWindow* parent, const RibbonModel& model, wxFileHistory* history,
                       const std::function<void()>& after_first_category)
    : wxPanel(parent, wxID_ANY), history_(history), main_menu_(model.main_menu) {
  // Timer events come to this panel, where the handler below receives them.
  leave_timer_.SetOwner(this);
  // Polls every 150 ms while a strip prompt shows: the prompt stays while the pointer is still
  // inside the hovered window and that window is on screen, otherwise it is cleared and the timer
  // stopped.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (hovered_strip_window_ &&
        hovered_strip_window_->GetScreenRect().Contains(wxGetMousePosition()) &&
        hovered_strip_window_->IsShownOnScreen())
      return;
    LeaveStripButton();
  });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Creates strip_, which must exist before it is added; being added first puts it above the bar.
  BuildStrip(model);
  sizer->Add(strip_, 0, wxEXPAND);
  bar_ = new wxRibbonBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS |
                             wxRIBBON_BAR_SHOW_PANEL_MINIMISE_BUTTONS | wxRIBBON_BAR_ALWAYS_SHOW_TABS);
  // A double click on a category tab must not minimise the ribbon.
  bar_->Bind(wxEVT_LEFT_DCLICK, [](wxMouseEvent&) {});
  // Needs bar_ to exist; ends with Realize.
  BuildPages(model, after_first_category);
  sizer->Add(bar_, 0, wxEXPAND);
  SetSizer(sizer);
}

void RibbonView::SendCommand(int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  // The frame is the top-level parent: the command is handled there as any menu command would be.
  wxWindow* top = wxGetTopLevelParent(this);
  (top ? top : this)->GetEventHandler()->ProcessEvent(event);
}

void RibbonView::BuildStrip(const RibbonModel& model) {
  strip_ = new wxPanel(this, wxID_ANY);
  auto* row = new wxBoxSizer(wxHORIZONTAL);

  // Not added to controls_, so UpdateControls never enables or disables it.
  auto* main = new wxBitmapButton(strip_, wxID_ANY, logo_image(24));
  main->SetToolTip(U("工程控制"));
  main->SetName(wxS("main_button"));
  main->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenMainMenu(); });
  main_button_ = main;
  row->Add(main, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);

  // The nth quick-access button takes main-strip image n, except close-project which takes 9; the
  // counter still advances for it, so {A, close, B} uses 0, 9, 2.
  int image = 0;
  for (int id : model.quick_access) {
    const CommandPrompt* prompt = find_command_prompt(id);
    const wxBitmap picture = strip_image(ImageStrip::kMain, id == cmd::kCloseProject ? 9 : image, 16);
    auto* b = new wxBitmapButton(strip_, wxID_ANY, picture, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    ++image;
    // A command without a prompt entry gets no tooltip.
    if (prompt) b->SetToolTip(U(prompt->tooltip));
    b->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { SendCommand(id); });
    FollowPointer(b, id);
    strip_buttons_[id] = b;
    row->Add(b, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  }
  row->AddStretchSpacer();

  auto* style = new wxButton(strip_, wxID_ANY, U(model.style_button.label), wxDefaultPosition,
                             wxDefaultSize, wxBU_EXACTFIT);
  // Tooltip then description on a second line; PromptOf later joins them into one line.
  style->SetToolTip(U(model.style_button.tooltip) + wxS("\n") + U(model.style_button.description));
  // The style menu opens below the button, aligned to its right edge.
  style->Bind(wxEVT_BUTTON, [this, style](wxCommandEvent&) { PopupCommandMenu(style, CreateStyleMenu(), true); });
  // Lets PromptOf find the style button's text, which find_command_prompt is not asked for here.
  descriptions_[cmd::kStyleButton] = U(model.style_button.description);
  FollowPointer(style, cmd::kStyleButton);
  strip_buttons_[cmd::kStyleButton] = style;
  row->Add(style, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);

  auto* about = new wxBitmapButton(strip_, wxID_ANY, ribbon_image(model.about_button.small_image, 16),
                                   wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  about->SetToolTip(U(model.about_button.tooltip));
  about->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SendCommand(cmd::kAbout); });
  FollowPointer(about, cmd::kAbout);
  strip_buttons_[cmd::kAbout] = about;
  row->Add(about, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  // Key 0 makes FindStripButton(0) return the main button.
  strip_buttons_[0] = main;
  // Strip buttons are never checkable; a repeated quick-access id yields two entries for the last
  // button made, since the map keeps the last one.
  for (int id : model.quick_access) controls_.push_back({strip_buttons_[id], id, false});
  controls_.push_back({style, cmd::kStyleButton, false});
  controls_.push_back({about, cmd::kAbout, false});

  strip_->SetSizer(row);
}

void RibbonView::BuildPages(const RibbonModel& model, const std::function<void()>& after_first_category) {
  // Counts categories: the value PageOf reports and the index that picks each page's image strip.
  int page_index = 0;
  for (const RibbonCategory& category : model.categories) {
    auto* page = new wxRibbonPage(bar_, wxID_ANY, U(category.label));
    for (const RibbonPanel& panel : category.panels) {
      auto* rpanel = new wxRibbonPanel(page, wxID_ANY, U(panel.label), ribbon_image(panel.icon, 16),
                                       wxDefaultPosition, wxDefaultSize, wxRIBBON_PANEL_DEFAULT_STYLE);
      bool has_buttons = false, has_checks = false;
      // A panel with both kinds gets a button bar and then a check box holder.
      for (const auto& e : panel.elements) (e.kind == RibbonElementKind::kButton ? has_buttons : has_checks) = true;
      if (has_buttons) {
        auto* bar = new wxRibbonButtonBar(rpanel);
        for (const RibbonElement& e : panel.elements) {
          if (e.kind != RibbonElementKind::kButton) continue;
          wxString help = U(e.tooltip);
          // Tooltip "T" with description "D" gives "T\nD"; with only a description it is just "D".
          if (!e.description.empty()) help += (help.empty() ? wxS("") : wxS("\n")) + U(e.description);
          const ImageStrip images = category_strip(page_index);
          bar->AddButton(e.id, U(e.label), strip_image(images, e.large_image, 32),
                         strip_image(images, e.large_image, 16), wxNullBitmap, wxNullBitmap, wxRIBBON_BUTTON_NORMAL,
                         help);
          // emplace keeps the first entry, so buttons sharing an id resolve to the first one's
          // bar, page and description.
          button_bars_.emplace(e.id, bar);
          pages_.emplace(e.id, page_index);
          if (!e.description.empty()) descriptions_.emplace(e.id, U(e.description));
        }
        bar->Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, [this, bar](wxRibbonButtonBarEvent& ev) {
          // A command may open a modal dialog, which takes the pointer's events from the bar until it
          // closes: the bar would keep the button highlighted and its tooltip drawn meanwhile and after.
          LeaveButtonBar(bar);
          SendCommand(ev.GetId());
        });
        // The prompt of the button under the pointer.
        bar->Bind(wxEVT_MOTION, [this, bar](wxMouseEvent& ev) {
          // Skipped so the bar's own motion handling still runs.
          ev.Skip();
          // The bar learns which button is under the pointer in its own handler, after this one.
          CallAfter([this, bar] {
            wxRibbonButtonBarButtonBase* item = bar->GetHoveredItem();
            int id = item ? bar->GetItemId(item) : 0;
            // Id 0 means no button; the same id as before sends no repeated prompt.
            if (id == hovered_button_) return;
            hovered_button_ = id;
            ShowPrompt(id ? PromptOf(id) : wxString());
          });
        });
        bar->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& ev) {
          ev.Skip();
          // Reset so returning to the same button shows its prompt again.
          hovered_button_ = 0;
          ShowPrompt(wxString());
        });
      }
      if (has_checks) {
        // One plain child holds the check boxes: the panel sizes itself to its single child.
        auto* holder = new wxPanel(rpanel, wxID_ANY);
        // Kept so ApplyStyle can colour these plain panels, which the ribbon art does not draw.
        check_holders_.push_back(holder);
        // Columns of three, filled top to bottom.
        auto* grid = new wxBoxSizer(wxHORIZONTAL);
        wxBoxSizer* column_of_three = nullptr;
        int in_column = 0;
        for (const RibbonElement& e : panel.elements) {
          if (e.kind != RibbonElementKind::kCheckBox) continue;
          auto* box = new wxCheckBox(holder, wxID_ANY, U(e.label));
          // The id is captured by value; the box's shown state is then set by UpdateControls when
          // the update rules give one.
          box->Bind(wxEVT_CHECKBOX, [this, id = e.id](wxCommandEvent&) { SendCommand(id); });
          // Unlike pages_, a repeated check box id keeps the last box here.
          check_boxes_[e.id] = box;
          controls_.push_back({box, e.id, true});
          pages_.emplace(e.id, page_index);
          // A new column on the first box and after every third; seven boxes make columns of 3, 3
          // and 1.
          if (!column_of_three || in_column == 3) {
            column_of_three = new wxBoxSizer(wxVERTICAL);
            grid->Add(column_of_three, 0, wxRIGHT, 12);
            in_column = 0;
          }
          column_of_three->Add(box, 0, wxALIGN_LEFT | wxBOTTOM, 2);
          ++in_column;
        }
        auto* column = new wxBoxSizer(wxHORIZONTAL);
        column->Add(grid, 0, wxALL, 4);
        // Fits the holder to its content with a 4-pixel border.
        holder->SetSizerAndFit(column);
      }
    }
    ++page_index;
    // Runs once, after the first category and before the second; never when there are no
    // categories.
    if (page_index == 1 && after_first_category) after_first_category();
  }
  // Lays the pages out; needed once all panels exist.
  bar_->Realize();
}

void RibbonView::CommandMenu::UpdateUI(wxEvtHandler* target) const {
  for (const auto& [item_id, command] : commands) {
    wxMenuItem* item = menu->FindItem(item_id);
    if (!item) continue;
    wxUpdateUIEvent event(command);
    event.SetEventObject(menu.get());
    // Items whose command has no update handler keep their state.
    if (!target->ProcessEvent(event)) continue;
    if (event.GetSetEnabled()) item->Enable(event.GetEnabled());
    // Only checkable items, such as the style menu's radio items, take a check.
    if (event.GetSetChecked() && item->IsCheckable()) item->Check(event.GetChecked());
  }
}

int RibbonView::CommandMenu::Command(int item_id) const {
  auto it = commands.find(item_id);
  // Unmapped ids, such as the disabled recent-list title or the dismissed-menu result, give 0.
  return it == commands.end() ? 0 : it->second;
}

int popup_menu_x(int button_width, int menu_width, bool right_aligned) {
  // Button 80 wide, menu 200 wide, right aligned: -120, so the right edges meet; an unknown width
  // of 0 falls back to left alignment.
  return right_aligned && menu_width > 0 ? button_width - menu_width : 0;
}

void RibbonView::PopupCommandMenu(wxWindow* below, const CommandMenu& menu, bool right_aligned) {
  wxWindow* top = wxGetTopLevelParent(this);
  // States are set before the menu shows.
  menu.UpdateUI((top ? top : this)->GetEventHandler());
  // The highlighted item's prompt goes to the status bar while the menu is open.
  menu.menu->Bind(wxEVT_MENU_HIGHLIGHT, [this, &menu](wxMenuEvent& event) {
    const wxMenuItem* item = menu.menu->FindItem(event.GetMenuId());
    ShowPrompt(item ? item->GetHelp() : wxString());
  });
  const int x = popup_menu_x(below->GetSize().x, right_aligned ? native_menu_width(menu.menu.get()) : 0, right_aligned);
  // Placed at the button's height so the menu opens just below it; the call returns once an item
  // is chosen or the menu is dismissed.
  int chosen = below->GetPopupMenuSelectionFromUser(*menu.menu, wxPoint(x, below->GetSize().y));
  // Clears the last highlighted item's prompt after the menu closes.
  ShowPrompt(wxString());
  if (int command = menu.Command(chosen)) SendCommand(command);
}

void RibbonView::OpenMainMenu() { PopupCommandMenu(main_button_, CreateMainMenu()); }

void RibbonView::ShowPrompt(const wxString& prompt) {
  // With no receiver set, prompts are dropped.
  if (on_prompt) on_prompt(prompt);
}

void RibbonView::FollowPointer(wxWindow* window, int id) {
  // GTK does not always report the pointer's entry into a button; its first move there serves as well.
  auto enter = [this, id, window](wxMouseEvent& ev) {
    ev.Skip();
    // Repeated motion over the same button neither resets the prompt nor restarts the timer.
    if (hovered_strip_ == id) return;
    hovered_strip_ = id;
    hovered_strip_window_ = window;
    ShowPrompt(PromptOf(id));
    // Nor its leaving: the pointer's place is looked at while the prompt shows.
    leave_timer_.Start(150);
  };
  window->Bind(wxEVT_ENTER_WINDOW, enter);
  window->Bind(wxEVT_MOTION, enter);
  window->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& ev) {
    ev.Skip();
    LeaveStripButton();
  });
}

void RibbonView::LeaveButtonBar(wxRibbonButtonBar* bar) {
  // The tooltip is removed and a leave event fed to the bar's own handler, which clears its
  // highlight; the view's leave binding on the bar also clears the prompt.
  bar->UnsetToolTip();
  wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
  leave.SetEventObject(bar);
  bar->GetEventHandler()->ProcessEvent(leave);
}

void RibbonView::LeaveStripButton() {
  // The timer stops even when nothing was hovered.
  leave_timer_.Stop();
  // With nothing hovered, a prompt shown by another control is left as is.
  if (!hovered_strip_) return;
  hovered_strip_ = 0;
  hovered_strip_window_ = nullptr;
  ShowPrompt(wxString());
}

wxString RibbonView::PromptOf(int id) const {
  wxString text;
  // A stored description wins over the command's string-table prompt.
  auto it = descriptions_.find(id);
  if (it != descriptions_.end()) {
    text = it->second;
  } else if (const CommandPrompt* prompt = find_command_prompt(id)) {
    text = U(prompt->prompt);
  }
  // The status bar shows one line.
  text.Replace(wxS("\r\n"), wxS(" "));
  text.Replace(wxS("\n"), wxS(" "));
  return text;
}

bool RibbonView::HandleKeyTip(int key_code) {
  switch (key_code) {
    case 'F':
    case 'f':
      // After the key's own handling: the menu runs its own loop.
      CallAfter([this] { OpenMainMenu(); });
      return true;
    case 'A':
    case 'a':
      SendCommand(cmd::kAbout);
      return true;
  }
  return false;
}

RibbonView::CommandMenu RibbonView::CreateMainMenu() const {
  CommandMenu out;
  out.menu = std::make_unique<wxMenu>();
  wxMenu* menu = out.menu.get();
  // Item ids start at 1 in each menu and are mapped to commands by add.
  int next_id = 1;
  auto add = [&](int command, const wxString& label, const wxString& help, int image = -1) {
    int id = next_id++;
    out.commands[id] = command;
    auto* item = new wxMenuItem(menu, id, label, help);
    // The image goes on before the item is in the menu: GTK makes an image item only then.
    if (image >= 0) item->SetBitmap(strip_image(ImageStrip::kMain, image, 16));
    return menu->Append(item);
  };
  for (const MainMenuItem& item : main_menu_) {
    switch (item.kind) {
      case MainMenuItem::kSeparator:
        menu->AppendSeparator();
        break;
      case MainMenuItem::kRecentList: {
        menu->AppendSeparator();
        // The title takes an item id without a command, so it maps to 0.
        auto* title = menu->Append(next_id++, U(item.label));
        title->Enable(false);
        if (history_) {
          for (size_t i = 0; i < history_->GetCount(); ++i) {
            // The third recent file gets command GetBaseId() + 2 and the label "&3 path", mnemonic
            // 3.
            add(static_cast<int>(history_->GetBaseId() + i),
                wxString::Format(wxS("&%d %s"), static_cast<int>(i + 1), history_->GetHistoryFile(i)),
                U("打开这个工程"));
          }
        }
        menu->AppendSeparator();
        break;
      }
      case MainMenuItem::kCommand: {
        const CommandPrompt* prompt = find_command_prompt(item.id);
        // The prompt becomes the item's help, shown through the highlight binding in
        // PopupCommandMenu.
        add(item.id, U(item.label), prompt ? U(prompt->prompt) : wxString(), item.image);
        break;
      }
    }
  }
  return out;
}

RibbonView::CommandMenu RibbonView::CreateStyleMenu() {
  CommandMenu out;
  out.menu = std::make_unique<wxMenu>();
  int next_id = 1;
  for (int id : kStyleMenuOrder) {
    out.commands[next_id] = id;
    // Radio marks come from UpdateUI with the style command ids.
    out.menu->AppendRadioItem(next_id++, U(find_visual_style(id)->menu_text));
  }
  return out;
}

wxRibbonButtonBar* RibbonView::FindButtonBar(int id) const {
  auto it = button_bars_.find(id);
  // Unknown ids give null, as in the two lookups below; PageOf gives -1.
  return it == button_bars_.end() ? nullptr : it->second;
}

wxCheckBox* RibbonView::FindCheckBox(int id) const {
  auto it = check_boxes_.find(id);
  return it == check_boxes_.end() ? nullptr : it->second;
}

wxWindow* RibbonView::FindStripButton(int id) const {
  auto it = strip_buttons_.find(id);
  return it == strip_buttons_.end() ? nullptr : it->second;
}

int RibbonView::PageOf(int id) const {
  auto it = pages_.find(id);
  return it == pages_.end() ? -1 : it->second;
}

void RibbonView::ApplyStyle(const VisualStyle& style) {
  wxRibbonArtProvider* art = style.ribbon_art == RibbonArtKind::kAui
                                 ? static_cast<wxRibbonArtProvider*>(new wxRibbonAUIArtProvider)
                                 : static_cast<wxRibbonArtProvider*>(new wxRibbonMSWArtProvider);
  art->SetColourScheme(rgb(style.primary), rgb(style.secondary), rgb(style.tertiary));
  // The bar takes ownership of the provider; Realize then lays it out again with the new art's
  // metrics.
  bar_->SetArtProvider(art);
  bar_->Realize();
  strip_->SetBackgroundColour(rgb(style.caption_active));
  // Colours are read from the art after its scheme is set, so holders and labels match the page.
  for (wxWindow* holder : check_holders_) holder->SetBackgroundColour(art->GetColour(wxRIBBON_ART_PAGE_BACKGROUND_COLOUR));
  for (auto& [id, w] : check_boxes_) w->SetForegroundColour(art->GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR));
  strip_->Refresh();
  Layout();
}

void RibbonView::UpdateControls(wxEvtHandler* target) {
  // Window ids cannot carry the command numbers (they lie above the toolkit's id range), so the update
  // events of these controls are made here with the command's id and applied to the control.
  for (const Control& c : controls_) {
    // Controls not on screen, such as those on pages not shown, are skipped.
    if (!c.window->IsShownOnScreen()) continue;
    wxUpdateUIEvent event(c.command);
    event.SetEventObject(c.window);
    // When no handler sets a state, both checks below stay false and the control is left
    // unchanged.
    target->ProcessEvent(event);
    // Changed only on a real difference, so frequent calls touch nothing that is already right.
    if (event.GetSetEnabled() && c.window->IsEnabled() != event.GetEnabled()) c.window->Enable(event.GetEnabled());
    if (c.checkable && event.GetSetChecked()) {
      // checkable is true only for the entries BuildPages made for check boxes.
      auto* box = static_cast<wxCheckBox*>(c.window);
      if (box->GetValue() != event.GetChecked()) box->SetValue(event.GetChecked());
    }
  }
}
