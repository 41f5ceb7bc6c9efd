// The three tree panes (protocol, IP, MAC): a CNetTreeCtrl inside a CWorkspaceBar each, the image strip,
// the selection that makes a node the subject of the lists, the external-tool menu on address items,
// and the application of the engine's queued tree operations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/treectrl.h>

#include "engine/base/ui_hooks.h"
#include "ui/panes/tree_ops.h"

struct AnalysisNode;
class wxImageList;

// The node chosen last in any of the three trees (null after a reset); what the list windows show.
extern AnalysisNode* g_selected_node;

class CNetTreeCtrl : public wxTreeCtrl {
 public:
  CNetTreeCtrl(wxWindow* parent, int id, TreeKind kind);

  TreeKind kind() const { return kind_; }
  // The node an item shows (null when none is attached).
  AnalysisNode* NodeOf(const wxTreeItemId& item) const;
  // Items under the hidden root, in order.
  std::vector<wxTreeItemId> TopItems() const;

  // The right button going down at a point of the client area: selects the item whose row is there (its
  // indent, its expand button, its icon, its label or the room right of the label) and offers the
  // external-tool menu when the item's label begins with an IPv4 address. The menu's choice acts on the
  // address and project of the moment it opened.
  void OnRightDown(const wxPoint& point);
  // A click on an item: when it is the tree's selected item but its node is not the current one (another
  // tree's item was chosen since), the selection notice is given again.
  void OnItemClicked(const wxTreeItemId& item);
  // The menu's entries for an item ("<text> [<address>]"); empty when it gets no menu.
  std::vector<std::string> ToolMenuLabels(const wxTreeItemId& item) const;

  // Changes of the engine's operations, made in batches. The tree lays out every row it shows again after
  // a change, which costs as much as the rows shown; these spare that where nothing shown moves.
  // Appends the node's item as the last child of `parent`. An item below a parent whose children are not
  // shown moves no row: only the parent's row is redrawn, when the item gives it its button.
  wxTreeItemId AppendNodeItem(const wxTreeItemId& parent, const wxString& label, int image, AnalysisNode* node);
  // Opens an item (laid out once, at the end of the batch).
  void ExpandNodeItem(const wxTreeItemId& item);
  // The end of a batch: the rows are laid out again at once when a change moved them.
  void EndChanges();
  // Selects the item, opening its parents with one layout, and makes its node the current one, also when
  // the item was selected already (the tree raises no selection change then).
  void SelectNodeItem(const wxTreeItemId& item);
  // Whether the item's row is in the tree's rows (every parent open; not whether it is scrolled into view).
  bool IsItemShown(const wxTreeItemId& item) const;

  // How the menu is shown: returns the index of the chosen entry or -1 (tests replace it).
  static std::function<int(wxWindow* window, const std::vector<std::string>& labels, const wxPoint& point)> popup;
  // How the tool is started with its argument vector (tests replace it).
  static std::function<bool(const std::vector<std::string>& argv)> launch;
  // The current project's number for the tool's arguments.
  static std::function<std::string()> project_number;

 private:
  // Paints the rows in the part of the window to be drawn, as the toolkit's tree paints them; the
  // toolkit's own painting walks every row the tree shows.
  void OnPaintShownRows(wxPaintEvent& event);
  void PaintRow(wxDC& dc, const wxTreeItemId& item, int level, int y);
  // The row's top in the tree's own coordinates (scrolling left out).
  int RowY(const wxTreeItemId& item) const;

  TreeKind kind_;
  bool frozen_for_changes_ = false;
};

class CWorkspaceBar : public wxPanel {
 public:
  CWorkspaceBar(wxWindow* parent, TreeKind kind, int tree_id);

  CNetTreeCtrl* tree() const { return tree_; }
  // Removes every item.
  void DeleteAll();
  // Called with the node of a newly selected item (items without a node change nothing).
  std::function<void(AnalysisNode* node)> on_select;

 private:
  void PlaceTree();
  CNetTreeCtrl* tree_;
};

// The seven 16 x 16 tree images (0 MAC address, 1 protocol level, 2 group or location, 3 IP address).
wxImageList* make_tree_images();

// Applies one queued operation to the pane of its tree. Operations of another generation than the
// current one, operations whose node or parent has no item, and a new item for a node that has one, are
// skipped. True when applied.
bool apply_tree_op(CWorkspaceBar* const panes[3], const TreeOp& op, uint64_t current_generation);

// Makes the items of the trees the queue reports overflowed whole from the engine's trees. The engine's
// list of nodes (in the order they were made: a parent before its children) is walked in slices under the
// analysis lock: a node without an item gets one, appended below its parent's item, with the label and
// image the analysis gives it now (node_label); an item whose text differs from the node's label gets the
// label. Once a tree is walked to the end, its overflow ends (its operations are queued again) and the
// expansions that were not applied are made. A reset drops the walk.
class TreeRepair {
 public:
  // Nodes of the engine's list read under the analysis lock at a time.
  static constexpr int32_t kSlice = 2000;

  // Starts the repair of each tree overflowed in the generation and not under repair yet. The tree's
  // operations still waiting, in the queue and in `backlog` from `next` on, are dropped (the walk gives
  // what they would have, and newer), but for the expansions among them, kept for the end. `backlog` is
  // left holding the operations still to apply, `next` 0.
  void Begin(TreeOpQueue& queue, std::vector<TreeOp>* backlog, size_t* next, uint64_t generation);
  // Whether the operation is of a tree under repair (it is not to be applied).
  bool Covers(const TreeOp& op) const;
  // Walks the engine's list for each tree under repair: up to `budget` nodes, or with 0 up to the nodes
  // that stood when the call began; with `until`, no further once that node has its item. Returns the
  // nodes walked.
  size_t Step(CWorkspaceBar* const panes[3], TreeOpQueue& queue, size_t budget,
              const AnalysisNode* until = nullptr);
  bool active() const { return active_[0] || active_[1] || active_[2]; }
  // A node of a tree under repair that is wanted at once (a search found it): its item and those of its
  // parents that have none are made now, each after the items its parent has so far (so it may stand
  // before older siblings the walk has not reached yet). False when its tree is not under repair.
  bool MakeNow(CWorkspaceBar* const panes[3], AnalysisNode* node);
  void Reset();

 private:
  // A node met by the walk, with what it shows (read under the analysis lock).
  struct Made {
    AnalysisNode* node;
    std::string label;
    int image;
  };
  uint64_t generation_ = 0;
  bool active_[3] = {false, false, false};
  int32_t next_[3] = {0, 0, 0};               // the next node of the engine's list to look at
  std::vector<AnalysisNode*> expands_[3];     // expansions taken out of the waiting operations
};

// The first item at or below `start` whose text equals the text (ASCII case ignored), depth first.
wxTreeItemId find_tree_item(const wxTreeCtrl* tree, const wxTreeItemId& start, const std::string& text);
// The same over every top-level item in turn.
wxTreeItemId find_tree_item_in_roots(const CNetTreeCtrl* tree, const std::string& text);
