// The rows of the three alert lists (blacklist hits, dynamic domains, trojan signatures), kept apart from
// any window: the engine's threads add hits under the list's lock, the GUI reads the rows on its redraw
// timer. Rows are keyed by their full key text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

enum class HitListKind { kBlack, kDyn, kMuma };

constexpr int HIT_LIST_LIMIT = 10000;
// Level colours of the blacklist's "域名/IP" cell.
constexpr int kHitColourNone = 0;
constexpr int kHitColourYellow = 1;
constexpr int kHitColourRed = 3;

struct HitRow {
  std::vector<std::string> cells;
  int32_t hits = 1;
  uint32_t last_time = 0;
  int colour = kHitColourNone;  // of the blacklist's "域名/IP" cell
};

// Column titles and nominal widths of a list; the count column's index.
const std::vector<std::pair<const char*, int>>& hit_list_columns(HitListKind kind);
int hit_count_column(HitListKind kind);

// "%04d年%02d月%02d日%02d时%02d分%02d秒" of a time in local time.
std::string hit_time_text(uint32_t time_sec);
// A time text at least as wide as any (the width the time column keeps).
constexpr char kHitTimeWidest[] = "8888年88月88日88时88分88秒";

class HitListModel {
 public:
  explicit HitListModel(HitListKind kind) : kind_(kind) {}
  HitListKind kind() const { return kind_; }

  // The engine's add-hit operations; any thread. Hits stamped with a generation older than the last
  // Reset's are dropped.
  void AddBlackHit(const char* client, uint16_t port, const char* listed, const char* name, uint32_t time_sec,
                   int level, uint64_t generation = 0);
  void AddDynHit(const char* client, uint16_t port, const char* answered, const char* name, const char* remark,
                 uint32_t time_sec, uint64_t generation = 0);
  void AddMumaHit(const char* src, uint16_t src_port, const char* dst, uint16_t dst_port, const char* name,
                  uint32_t time_sec, uint64_t generation = 0);

  // Empties the rows and the key table (the clear entry). With a generation, hits stamped before it are
  // dropped from now on (the project reset).
  void Reset(uint64_t generation = 0);
  // Empties the model as it is at program start: the rows, and the generation below which hits are
  // dropped (which Reset only ever raises). For a new start of the shared models in tests.
  void Restart();

  size_t row_count() const;
  HitRow Row(size_t index) const;
  std::string Cell(size_t index, int column) const;
  int Colour(size_t index) const;
  // Grows with every change of the rows; the redraw timer compares it with what it showed.
  uint64_t version() const;

  // True once after a new key was refused because the list is full: the GUI then shows the row-cap
  // message. The callback (set by the window) is called, outside the lock, when that happens.
  bool TakeFullNotice();
  void SetFullCallback(std::function<void()> callback);

  // What changed since the window last took the changes: the rows emptied (clear or reset), and the
  // existing rows whose cells changed (new rows are not listed: the window shows them on its timer).
  struct Changes {
    bool emptied = false;
    std::vector<size_t> rows;  // ascending, each once
  };
  Changes TakeChanges();
  // Called, outside the lock, on the first change after the window took the last ones, so that a flood
  // of hits gives the window one notice until it has looked.
  void SetChangeCallback(std::function<void()> callback);

  // The export text: every row's cells joined by '|', each line ended by CR LF. '|', CR and LF inside a
  // cell are written as \124, \013 and \010.
  std::string ExportText() const;
  // Writes the export text to the file through a temporary file; false with the reason on failure.
  bool Export(const std::filesystem::path& path, std::string* error) const;

 private:
  // Under the lock: finds or makes the key's row; returns the row index, or -1 when the list is full.
  long FindOrAdd(const std::string& key, bool* created, bool* notify);
  // Finds or adds the row of the key under the lock and lets `update` fill it, which says whether it
  // changed the row (hits of an older reset generation are dropped); gives the full-list and change
  // notices after the lock is released.
  void UpdateRow(const std::string& key, uint64_t generation,
                 const std::function<bool(HitRow& row, bool created)>& update);

  HitListKind kind_;
  mutable std::mutex lock_;
  std::vector<HitRow> rows_;
  std::unordered_map<std::string, size_t> keys_;
  bool full_ = false;
  bool full_notice_ = false;
  uint64_t version_ = 0;
  uint64_t min_generation_ = 0;
  std::function<void()> full_callback_;
  // Changes the window has not taken yet.
  bool emptied_ = false;
  std::vector<bool> row_changed_;
  std::vector<size_t> changed_rows_;
  bool change_notice_pending_ = false;
  std::function<void()> change_callback_;
  // Under the lock: notes a change of the row (or of all rows, with -1); true when the window must be told.
  bool NoteChange(long row);
};

// The row-cap message.
std::string hit_list_full_message();
