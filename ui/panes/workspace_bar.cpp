#include "ui/panes/workspace_bar.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <algorithm>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/config/engine_paths.h"
#include "engine/analysis/stats_tree.h"
#include "ui/art/art.h"
#include "ui/external.h"
#include "ui/tool_menu.h"

AnalysisNode* g_selected_node = nullptr;

namespace {

class NodeData : public wxTreeItemData {
 public:
  explicit NodeData(AnalysisNode* node) : node(node) {}
  AnalysisNode* node;  // not owned: the analysis frees nodes only at a reset, after the items went
};

bool ascii_iequal_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A press on an item's row, which the full-row highlight shows as the item's: its indent, its icon, its
// label or the room right of the label; with `button`, its expand button too (a left press there opens or
// closes the item and chooses nothing).
bool on_item_row(const wxTreeItemId& item, int flags, bool button) {
  int row = wxTREE_HITTEST_ONITEM | wxTREE_HITTEST_ONITEMINDENT | wxTREE_HITTEST_ONITEMRIGHT |
            wxTREE_HITTEST_ONITEMSTATEICON;
  if (button) row |= wxTREE_HITTEST_ONITEMBUTTON;
  return item.IsOk() && (flags & row) && (button || !(flags & wxTREE_HITTEST_ONITEMBUTTON));
}

int default_popup(wxWindow* window, const std::vector<std::string>& labels, const wxPoint& point) {
  wxMenu menu;
  for (size_t i = 0; i < labels.size(); ++i)
    menu.Append(kToolMenuFirstCommand + static_cast<int>(i), wxString::FromUTF8(labels[i].c_str()));
  int chosen = window->GetPopupMenuSelectionFromUser(menu, point);
  if (chosen < kToolMenuFirstCommand) return -1;
  return chosen - kToolMenuFirstCommand;
}

}  // namespace

std::function<int(wxWindow*, const std::vector<std::string>&, const wxPoint&)> CNetTreeCtrl::popup = default_popup;
std::function<bool(const std::vector<std::string>&)> CNetTreeCtrl::launch = start_program;
std::function<std::string()> CNetTreeCtrl::project_number;

CNetTreeCtrl::CNetTreeCtrl(wxWindow* parent, int id, TreeKind kind)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxTR_FULL_ROW_HIGHLIGHT |
                     wxBORDER_NONE),
      kind_(kind) {
  AddRoot(wxEmptyString);
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
    event.Skip();
    int flags = 0;
    wxTreeItemId item = HitTest(event.GetPosition(), flags);
    if (on_item_row(item, flags, false)) OnItemClicked(item);
  });
  Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& event) { OnRightDown(event.GetPosition()); });
  Bind(wxEVT_PAINT, &CNetTreeCtrl::OnPaintShownRows, this);
  // The toolkit's tree redraws its selected rows when it gains or loses the focus by looking at every
  // item it holds; it holds one selected row at most, which alone is redrawn here.
  auto focus_changed = [this](bool focused) {
    m_hasFocus = focused;
    const wxTreeItemId selected = GetSelection();
    wxRect row;
    if (selected.IsOk() && IsItemShown(selected) && GetBoundingRect(selected, row)) RefreshRect(row);
  };
  Bind(wxEVT_SET_FOCUS, [focus_changed](wxFocusEvent&) { focus_changed(true); });
  Bind(wxEVT_KILL_FOCUS, [focus_changed](wxFocusEvent&) { focus_changed(false); });
  // The right button going up raises nothing of the tree's own (no right-click notice, no context menu).
  Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

AnalysisNode* CNetTreeCtrl::NodeOf(const wxTreeItemId& item) const {
  if (!item.IsOk() || item == GetRootItem()) return nullptr;
  auto* data = static_cast<NodeData*>(GetItemData(item));
  return data ? data->node : nullptr;
}

std::vector<wxTreeItemId> CNetTreeCtrl::TopItems() const {
  std::vector<wxTreeItemId> items;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId i = GetFirstChild(GetRootItem(), cookie); i.IsOk(); i = GetNextChild(GetRootItem(), cookie))
    items.push_back(i);
  return items;
}

std::vector<std::string> CNetTreeCtrl::ToolMenuLabels(const wxTreeItemId& item) const {
  std::vector<std::string> labels;
  const std::vector<ToolMenuEntry>& entries = tool_menu();
  if (entries.empty()) return labels;
  std::string address = tool_menu_address(std::string(GetItemText(item).utf8_str()));
  if (address.empty()) return labels;
  for (const ToolMenuEntry& e : entries) labels.push_back(tool_menu_label(e, address));
  return labels;
}

void CNetTreeCtrl::OnItemClicked(const wxTreeItemId& item) {
  // The tree raises no selection change for its own selected item, which may still be highlighted from
  // before another tree's item was chosen: the click makes its node the current one again.
  if (!item.IsOk() || item != GetSelection()) return;
  AnalysisNode* node = NodeOf(item);
  if (!node || node == g_selected_node) return;
  wxTreeEvent event(wxEVT_TREE_SEL_CHANGED, this, item);
  event.SetOldItem(item);
  ProcessWindowEvent(event);
}

bool CNetTreeCtrl::IsItemShown(const wxTreeItemId& item) const {
  const wxTreeItemId root = GetRootItem();
  for (wxTreeItemId p = GetItemParent(item); p.IsOk() && p != root; p = GetItemParent(p))
    if (!IsExpanded(p)) return false;
  return true;
}

wxTreeItemId CNetTreeCtrl::AppendNodeItem(const wxTreeItemId& parent, const wxString& label, int image,
                                          AnalysisNode* node) {
  const bool dirty = m_dirty;
  const bool first_child = GetChildrenCount(parent, false) == 0;
  const wxTreeItemId item = AppendItem(parent, label, image, image, new NodeData(node));
  const bool children_shown = parent == GetRootItem() || (IsExpanded(parent) && IsItemShown(parent));
  if (!children_shown) {
    // The toolkit marks the whole tree for a new layout; nothing shown has moved.
    m_dirty = dirty;
    if (first_child && !dirty && IsItemShown(parent)) {
      wxRect row;
      if (GetBoundingRect(parent, row)) RefreshRect(row);
    }
  }
  return item;
}

void CNetTreeCtrl::ExpandNodeItem(const wxTreeItemId& item) {
  if (IsExpanded(item) || GetChildrenCount(item, false) == 0) return;
  if (!frozen_for_changes_) {
    Freeze();
    frozen_for_changes_ = true;
  }
  Expand(item);
}

void CNetTreeCtrl::EndChanges() {
  if (frozen_for_changes_) {
    frozen_for_changes_ = false;
    Thaw();  // lays the rows out when they moved
  } else if (m_dirty) {
    DoDirtyProcessing();  // now rather than when the window is next idle
  }
}

void CNetTreeCtrl::SelectNodeItem(const wxTreeItemId& item) {
  if (!item.IsOk()) return;
  // The toolkit lays the tree out again for each parent it opens: the parents are opened in one batch.
  for (wxTreeItemId p = GetItemParent(item); p.IsOk() && p != GetRootItem(); p = GetItemParent(p))
    ExpandNodeItem(p);
  EndChanges();
  if (GetSelection() == item)
    EnsureVisible(item);
  else
    SelectItem(item);
  OnItemClicked(item);
}

namespace {

// The child of a tree item at an index: the toolkit's generic tree counts its children with the cookie.
wxTreeItemId child_at(const wxTreeCtrl* tree, const wxTreeItemId& parent, size_t index) {
  wxTreeItemIdValue cookie = reinterpret_cast<wxTreeItemIdValue>(index);
  return tree->GetNextChild(parent, cookie);
}

}  // namespace

int CNetTreeCtrl::RowY(const wxTreeItemId& item) const {
  wxRect row;
  GetBoundingRect(item, row);
  return CalcUnscrolledPosition(row.GetPosition()).y;
}

void CNetTreeCtrl::OnPaintShownRows(wxPaintEvent& event) {
  const wxTreeItemId root = GetRootItem();
  if (m_dirty || !root.IsOk() || GetChildrenCount(root, false) == 0 || !HasFlag(wxTR_HIDE_ROOT)) {
    event.Skip();  // the toolkit's painting lays the rows out as it goes
    return;
  }
  wxPaintDC dc(this);
  PrepareDC(dc);
  dc.SetFont(m_normalFont);
  dc.SetPen(m_dottedPen);
  const wxRect box = GetUpdateRegion().GetBox();
  const int top = CalcUnscrolledPosition(box.GetTopLeft()).y;
  const int bottom = CalcUnscrolledPosition(box.GetBottomLeft()).y;
  const int h = m_lineHeight;

  // The first row reaching into the box, found by halving each open item's children, and the items above
  // it: each level an open item, its child's index, its number of children and the level of the children.
  struct Level {
    wxTreeItemId parent;
    size_t index;
    size_t count;
    int level;
  };
  std::vector<Level> path;
  std::vector<Level> opened;  // every open item whose children's line is drawn
  for (wxTreeItemId parent = root;;) {
    const size_t count = GetChildrenCount(parent, false);
    const int level = static_cast<int>(path.size()) + 1;
    size_t lo = 0, hi = count - 1;
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      if (RowY(child_at(this, parent, mid)) <= top)
        lo = mid;
      else
        hi = mid - 1;
    }
    path.push_back({parent, lo, count, level});
    opened.push_back(path.back());
    const wxTreeItemId item = child_at(this, parent, lo);
    if (RowY(item) + h > top || !IsExpanded(item) || GetChildrenCount(item, false) == 0) break;
    parent = item;
  }
  // The rows, one after another as the tree shows them, until the box ends.
  while (!path.empty()) {
    Level& at = path.back();
    const wxTreeItemId item = child_at(this, at.parent, at.index);
    const int y = RowY(item);
    if (y > bottom) break;
    if (y + h > top) PaintRow(dc, item, at.level, y);
    const size_t children = IsExpanded(item) ? GetChildrenCount(item, false) : 0;
    if (children > 0) {
      path.push_back({item, 0, children, at.level + 1});
      opened.push_back(path.back());
      continue;
    }
    while (!path.empty() && ++path.back().index >= path.back().count) path.pop_back();
  }
  // The lines down each open item's children (the top level's at x 3), within the box.
  dc.SetPen(m_dottedPen);
  for (const Level& o : opened) {
    if (HasFlag(wxTR_NO_LINES)) break;
    const wxTreeItemId last = child_at(this, o.parent, o.count - 1);
    int from = 0;
    int x = 3;
    if (o.parent == root) {
      if (!HasFlag(wxTR_LINES_AT_ROOT)) continue;
      from = RowY(child_at(this, root, 0)) + h / 2;
    } else {
      x = (o.level - 1) * m_indent;
      from = RowY(o.parent) + h / 2 + (HasButtons() ? 5 : 0);
    }
    const int to = std::min(RowY(last) + h / 2, bottom + 1);
    from = std::max(from, top - 1);
    if (from < to) dc.DrawLine(x, from, x, to);
  }
}

void CNetTreeCtrl::PaintRow(wxDC& dc, const wxTreeItemId& item, int level, int y) {
  auto* const generic = static_cast<wxGenericTreeItem*>(item.GetID());
  const int x = level * m_indent;
  const int y_mid = y + m_lineHeight / 2;
  const bool selected = IsSelected(item);
  if (selected)
    dc.SetTextForeground(wxSystemSettings::GetColour(m_hasFocus ? wxSYS_COLOUR_HIGHLIGHTTEXT
                                                                : wxSYS_COLOUR_LISTBOXHIGHLIGHTTEXT));
  else
    dc.SetTextForeground(GetForegroundColour());
  dc.SetPen(selected && m_hasFocus ? *wxBLACK_PEN : *wxTRANSPARENT_PEN);
  PaintItem(generic, dc);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.SetPen(m_dottedPen);
  dc.SetTextForeground(*wxBLACK);
  if (!HasFlag(wxTR_NO_LINES)) {
    int x_start = x;
    if (x > static_cast<int>(m_indent))
      x_start -= m_indent;
    else if (HasFlag(wxTR_LINES_AT_ROOT))
      x_start = 3;
    dc.DrawLine(x_start, y_mid, x + static_cast<int>(m_spacing), y_mid);
  }
  if (ItemHasChildren(item) && HasButtons()) {
    int flags = 0;
    if (IsExpanded(item)) flags |= wxCONTROL_EXPANDED;
    if (generic == m_underMouse) flags |= wxCONTROL_CURRENT;
    wxRendererNative::Get().DrawTreeItemButton(this, dc, wxRect(x - 4, y_mid - 4, 9, 9), flags);
  }
}

void CNetTreeCtrl::OnRightDown(const wxPoint& point) {
  // The first right press anywhere in a tree reads conf/menu.cfg, on an item or not.
  (void)tool_menu();
  int flags = 0;
  wxTreeItemId item = HitTest(point, flags);
  if (!on_item_row(item, flags, true)) return;
  SetFocus();
  OnItemClicked(item);
  SelectItem(item);
  Refresh();
  std::vector<std::string> labels = ToolMenuLabels(item);
  if (labels.empty()) return;
  // What the menu names is taken now: while it is open, a reset (a project opened from outside, the end
  // of the program) may delete the item, and this tree with it.
  const std::string address = tool_menu_address(std::string(GetItemText(item).utf8_str()));
  const std::string project = project_number ? project_number() : std::string();
  const int chosen = popup ? popup(this, labels, point) : -1;
  if (chosen < 0 || chosen >= static_cast<int>(tool_menu().size())) return;
  if (launch) launch(tool_arguments(external_tool_path(g_install_dir), tool_menu()[chosen].item, project, address));
}

CWorkspaceBar::CWorkspaceBar(wxWindow* parent, TreeKind kind, int tree_id) : wxPanel(parent, wxID_ANY) {
  tree_ = new CNetTreeCtrl(this, tree_id, kind);
  tree_->AssignImageList(make_tree_images());
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    PlaceTree();
  });
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    // A one-pixel frame in the button-shadow colour around the tree.
    wxPaintDC dc(this);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(tree_->GetRect().Inflate(1));
  });
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& event) {
    event.Skip();
    wxTreeItemId item = tree_->GetSelection();
    if (!item.IsOk()) return;
    AnalysisNode* node = tree_->NodeOf(item);
    if (!node) return;
    if (on_select) on_select(node);
  });
}

void CWorkspaceBar::PlaceTree() {
  wxSize size = GetClientSize();
  tree_->SetSize(1, 1, std::max(size.x - 2, 0), std::max(size.y - 2, 0));
}

void CWorkspaceBar::DeleteAll() { tree_->DeleteChildren(tree_->GetRootItem()); }

wxImageList* make_tree_images() {
  // 0 network card, 1 protocol layer, 2 folder (group or location), 3 computer, 4-6 used by the lists only.
  auto* images = new wxImageList(16, 16, true, 7);
  for (int i = 0; i < 7; ++i) images->Add(strip_image(ImageStrip::kTree, i, 16));
  return images;
}

bool apply_tree_op(CWorkspaceBar* const panes[3], const TreeOp& op, uint64_t current_generation) {
  if (op.generation != current_generation || !op.node) return false;
  CWorkspaceBar* pane = panes[static_cast<int>(op.tree)];
  if (!pane) return false;
  CNetTreeCtrl* tree = pane->tree();
  switch (op.kind) {
    case TreeOp::kNew: {
      if (op.node->tree_item) return false;  // made already by a repair of the tree
      wxTreeItemId parent = tree->GetRootItem();
      if (op.parent) {
        if (!op.parent->tree_item) return false;  // the parent's own operation was dropped
        parent = wxTreeItemId(op.parent->tree_item);
      }
      wxTreeItemId item = tree->AppendNodeItem(parent, wxString::FromUTF8(op.label.c_str()), op.image, op.node);
      op.node->tree_item = item.GetID();
      return true;
    }
    case TreeOp::kExpand:
      if (!op.node->tree_item) return false;
      tree->ExpandNodeItem(wxTreeItemId(op.node->tree_item));
      return true;
    case TreeOp::kRelabel:
      if (!op.node->tree_item) return false;
      tree->SetItemText(wxTreeItemId(op.node->tree_item), wxString::FromUTF8(op.label.c_str()));
      return true;
    case TreeOp::kNotice:  // for the output pane, not a tree
      return false;
  }
  return false;
}

namespace {

// The tree a node of the engine's list belongs to (its kind).
int tree_of(const AnalysisNode* node) {
  switch (node->kind) {
    case kNodeIp:
      return static_cast<int>(TreeKind::kIp);
    case kNodeMac:
      return static_cast<int>(TreeKind::kMac);
    default:
      return static_cast<int>(TreeKind::kProtocol);
  }
}

}  // namespace

void TreeRepair::Begin(TreeOpQueue& queue, std::vector<TreeOp>* backlog, size_t* next, uint64_t generation) {
  if (generation_ != generation) Reset();
  unsigned trees = queue.Overflowed(generation);
  for (int t = 0; t < 3; ++t)
    if (active_[t]) trees &= ~(1u << t);
  if (trees == 0) return;
  generation_ = generation;
  for (int t = 0; t < 3; ++t) {
    if (!(trees & (1u << t))) continue;
    active_[t] = true;
    next_[t] = 0;
  }
  std::vector<TreeOp> kept;
  auto keep = [&](TreeOp& op) {
    if (!Covers(op)) {
      kept.push_back(std::move(op));
    } else if (op.kind == TreeOp::kExpand) {
      expands_[static_cast<int>(op.tree)].push_back(op.node);
    }
  };
  for (size_t i = *next; i < backlog->size(); ++i) keep((*backlog)[i]);
  std::vector<TreeOp> waiting = queue.TakeAll();
  for (TreeOp& op : waiting) keep(op);
  backlog->swap(kept);
  *next = 0;
}

bool TreeRepair::Covers(const TreeOp& op) const {
  return op.kind != TreeOp::kNotice && op.generation == generation_ && active_[static_cast<int>(op.tree)];
}

size_t TreeRepair::Step(CWorkspaceBar* const panes[3], TreeOpQueue& queue, size_t budget,
                        const AnalysisNode* until) {
  if (!active()) return 0;
  if (generation_ != analysis_generation()) {
    Reset();
    return 0;
  }
  std::vector<Made> slice;
  size_t walked = 0;
  int32_t stop_at = -1;  // with no budget: the nodes that stood at the start
  for (int t = 0; t < 3; ++t) {
    CNetTreeCtrl* tree = panes[t] ? panes[t]->tree() : nullptr;
    while (active_[t] && (budget == 0 || walked < budget) && !(until && until->tree_item)) {
      slice.clear();
      bool whole = false;
      std::vector<AnalysisNode*> expands;
      {
        std::lock_guard<std::mutex> lock(analysis_lock());
        if (generation_ != analysis_generation()) {
          Reset();
          return walked;
        }
        const int32_t count = g_node_list.count();
        if (stop_at < 0) stop_at = count;
        int32_t stop = std::min(count, next_[t] + kSlice);
        if (budget != 0) stop = std::min<int64_t>(stop, next_[t] + static_cast<int64_t>(budget - walked));
        if (budget == 0 && next_[t] >= stop_at) break;
        for (int32_t i = next_[t]; i < stop; ++i) {
          AnalysisNode* node = g_node_list.at(i);
          if (tree_of(node) == t) slice.push_back({node, node_label(node), static_cast<int>(node->image)});
        }
        walked += static_cast<size_t>(stop - next_[t]);
        next_[t] = stop;
        if (stop == count) {
          // Nothing is made while the lock is held: from here on the tree's operations are queued again.
          expands = queue.EndOverflow(static_cast<TreeKind>(t), generation_);
          whole = true;
        }
      }
      for (const Made& m : slice) {
        if (!tree) break;
        const wxString label = wxString::FromUTF8(m.label.c_str());
        if (m.node->tree_item) {
          const wxTreeItemId item(m.node->tree_item);
          if (tree->GetItemText(item) != label) tree->SetItemText(item, label);
          continue;
        }
        wxTreeItemId parent = tree->GetRootItem();
        if (m.node->parent) {
          if (!m.node->parent->tree_item) continue;  // never: a parent comes before its children
          parent = wxTreeItemId(m.node->parent->tree_item);
        }
        m.node->tree_item = tree->AppendNodeItem(parent, label, m.image, m.node).GetID();
      }
      if (whole) {
        expands.insert(expands.end(), expands_[t].begin(), expands_[t].end());
        for (AnalysisNode* node : expands)
          if (tree && node->tree_item) tree->ExpandNodeItem(wxTreeItemId(node->tree_item));
        expands_[t].clear();
        active_[t] = false;
      }
    }
  }
  return walked;
}

bool TreeRepair::MakeNow(CWorkspaceBar* const panes[3], AnalysisNode* node) {
  if (!active() || generation_ != analysis_generation()) return false;
  std::vector<Made> chain;  // the node, then its parents without items
  int t = 0;
  {
    // What the analysis writes of a node (its label's kind) shares a word with its kind and image.
    std::lock_guard<std::mutex> lock(analysis_lock());
    t = tree_of(node);
    if (!active_[t]) return false;
    for (AnalysisNode* n = node; n && !n->tree_item; n = n->parent)
      chain.push_back({n, node_label(n), static_cast<int>(n->image)});
  }
  CNetTreeCtrl* tree = panes[t] ? panes[t]->tree() : nullptr;
  if (!tree) return false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    AnalysisNode* n = it->node;
    const wxTreeItemId parent = n->parent ? wxTreeItemId(n->parent->tree_item) : tree->GetRootItem();
    n->tree_item = tree->AppendNodeItem(parent, wxString::FromUTF8(it->label.c_str()), it->image, n).GetID();
  }
  return true;
}

void TreeRepair::Reset() {
  for (int t = 0; t < 3; ++t) {
    active_[t] = false;
    next_[t] = 0;
    expands_[t].clear();
  }
}

wxTreeItemId find_tree_item(const wxTreeCtrl* tree, const wxTreeItemId& start, const std::string& text) {
  if (!start.IsOk()) return wxTreeItemId();
  if (ascii_iequal_text(std::string(tree->GetItemText(start).utf8_str()), text)) return start;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(start, cookie); child.IsOk(); child = tree->GetNextChild(start, cookie)) {
    wxTreeItemId found = find_tree_item(tree, child, text);
    if (found.IsOk()) return found;
  }
  return wxTreeItemId();
}

wxTreeItemId find_tree_item_in_roots(const CNetTreeCtrl* tree, const std::string& text) {
  for (const wxTreeItemId& top : tree->TopItems()) {
    wxTreeItemId found = find_tree_item(tree, top, text);
    if (found.IsOk()) return found;
  }
  return wxTreeItemId();
}
