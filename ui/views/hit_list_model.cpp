/*
 * Keeps the rows of the three alert lists and hands them to the GUI. Engine threads call the
 * add-hit methods, which build a key text and pass a filling lambda to UpdateRow. UpdateRow holds
 * the lock while it drops stale generations, finds or makes the row through FindOrAdd (refusing
 * new keys past HIT_LIST_LIMIT), lets the lambda fill the cells and bumps the version. NoteChange
 * records changed rows for TakeChanges, and Reset empties everything while raising the minimum
 * generation.
 */
#include "ui/views/hit_list_model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "engine/config/text_helpers.h"
#include "platform/safe_write.h"

namespace {

// Dynamic-domain names this many bytes long or longer are not keyed by themselves: in AddDynHit
// every such name from one client shares a single row keyed by kLongNameKey.
constexpr size_t kLongNameLength = 68;
constexpr char kLongNameKey[] = "超长随机字符串...";

// Null engine strings become empty text, so neither key building nor the cells read through a null
// pointer.
std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }
std::string number_text(long n) { return std::to_string(n); }

}  // namespace

// The statics are built on the first call and live for the program, so the returned reference
// stays valid; any kind other than kBlack and kDyn gets the trojan columns.
const std::vector<std::pair<const char*, int>>& hit_list_columns(HitListKind kind) {
  static const std::vector<std::pair<const char*, int>> black = {
      {"时间", 180}, {"源IP地址", 150}, {"源端口", 80}, {"域名/IP", 200}, {"访问次数", 80}, {"备注", 100}};
  static const std::vector<std::pair<const char*, int>> dyn = {
      {"时间", 180},       {"源IP地址", 150}, {"源端口", 80}, {"动态域名", 200},
      {"域名IP地址", 150}, {"解析次数", 80},  {"备注", 100}};
  static const std::vector<std::pair<const char*, int>> muma = {
      {"时间", 230},     {"源IP", 150},     {"源端口", 80},   {"目的IP", 150},
      {"目的端口", 80},  {"特征名称", 150}, {"发现次数", 80}};
  return kind == HitListKind::kBlack ? black : kind == HitListKind::kDyn ? dyn : muma;
}

int hit_count_column(HitListKind kind) {
  // These are the positions of the count cell that the add-hit lambdas write: cells[4], cells[5]
  // and cells[6].
  return kind == HitListKind::kBlack ? 4 : kind == HitListKind::kDyn ? 5 : 6;
}

std::string hit_time_text(uint32_t time_sec) {
  time_t t = static_cast<time_t>(time_sec);
  struct tm tm {};
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 below.
  localtime_r(&t, &tm);
  // snprintf cuts any longer text at the buffer's end instead of writing past it.
  char text[80];
  std::snprintf(text, sizeof text, "%04d年%02d月%02d日%02d时%02d分%02d秒", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string hit_list_full_message() {
  char text[512];
  std::snprintf(text, sizeof text,
                "表格中数据已经达到最大记录数(%d条),以后的数据将不再显示!\r\n\r\n(可以执行导出、或清空操作,继续显示以后的数据)",
                HIT_LIST_LIMIT);
  return text;
}

// An existing key returns its row even when the list is full: only new keys are refused. *notify
// is only ever set here, never cleared, so the caller starts it at false. Because full_ stays true
// after a refusal, the notice is raised once per filling, not once per refused hit.
long HitListModel::FindOrAdd(const std::string& key, bool* created, bool* notify) {
  *created = false;
  auto it = keys_.find(key);
  if (it != keys_.end()) return static_cast<long>(it->second);
  if (rows_.size() >= static_cast<size_t>(HIT_LIST_LIMIT)) {
    if (!full_) {
      full_ = true;
      full_notice_ = true;
      *notify = true;
    }
    return -1;
  }
  full_ = false;
  rows_.emplace_back();
  keys_.emplace(key, rows_.size() - 1);
  *created = true;
  return static_cast<long>(rows_.size() - 1);
}

void HitListModel::UpdateRow(const std::string& key, uint64_t generation,
                             const std::function<bool(HitRow& row, bool created)>& update) {
  bool created = false, notify = false, tell = false;
  std::function<void()> full, change;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A hit whose generation is below the minimum that Reset raised is dropped before any row is
    // made for it.
    if (generation < min_generation_) return;
    long index = FindOrAdd(key, &created, &notify);
    // The update lambda runs under the lock, so it must not call back into the model: std::mutex
    // is not recursive.
    if (index >= 0 && update(rows_[index], created)) {
      ++version_;
      // A new row waits for the window's timer; a changed one is redrawn at once.
      if (!created) tell = NoteChange(index);
    }
    // The callbacks are copied while the lock is held, so the call uses the one that was set when
    // the change happened, even if another thread replaces it before the call.
    if (notify) full = full_callback_;
    if (tell) change = change_callback_;
  }
  // The notices are given outside the lock.
  if (full) full();
  if (change) change();
}

// With -1 every row is gone, so the per-row marks are dropped: their indices no longer name rows.
// row_changed_ keeps changed_rows_ free of duplicates.
bool HitListModel::NoteChange(long row) {
  if (row < 0) {
    emptied_ = true;
    row_changed_.clear();
    changed_rows_.clear();
  } else {
    const size_t r = static_cast<size_t>(row);
    // This grows the bitmap to at least the row count, so later changes of lower rows need no
    // resize. For example, with 50 rows, an empty bitmap and row 7, it becomes 50 entries long.
    if (row_changed_.size() <= r) row_changed_.resize(rows_.size() > r ? rows_.size() : r + 1, false);
    if (!row_changed_[r]) {
      row_changed_[r] = true;
      changed_rows_.push_back(r);
    }
  }
  // Only the first change after TakeChanges or SetChangeCallback asks for a notice. For example,
  // hits changing rows 2, 9 and 2 before the window looks give one notice and the changed rows {2,
  // 9}.
  if (change_notice_pending_) return false;
  change_notice_pending_ = true;
  return true;
}

HitListModel::Changes HitListModel::TakeChanges() {
  std::lock_guard<std::mutex> guard(lock_);
  Changes changes;
  changes.emptied = emptied_;
  // The swap leaves changed_rows_ empty for the next round. The rows are sorted because they were
  // recorded in arrival order.
  changes.rows.swap(changed_rows_);
  std::sort(changes.rows.begin(), changes.rows.end());
  emptied_ = false;
  row_changed_.clear();
  change_notice_pending_ = false;
  return changes;
}

void HitListModel::SetChangeCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(lock_);
  change_callback_ = std::move(callback);
  // A new window shows every row as it is now: earlier changes are nothing to it, and its first change
  // gets a notice.
  emptied_ = false;
  row_changed_.clear();
  changed_rows_.clear();
  change_notice_pending_ = false;
}

void HitListModel::AddBlackHit(const char* client, uint16_t port, const char* /*listed*/, const char* name,
                               uint32_t time_sec, int level, uint64_t generation) {
  const std::string c = text_of(client), n = text_of(name);
  const std::string key = c + "^" + n;
  // The key is the client and the name joined by '^'.
  UpdateRow(key, generation, [&](HitRow& row, bool created) {
    if (created) {
      // The last cell reads "IP" when the name parses as an IPv4 address. Level 1 gives yellow,
      // level 3 red, and any other level no colour.
      row.cells = {hit_time_text(time_sec), c, number_text(port), n, "1", is_ipv4_text(n.c_str()) ? "IP" : "域名"};
      row.hits = 1;
      row.last_time = time_sec;
      row.colour = level == 1 ? kHitColourYellow : level == 3 ? kHitColourRed : kHitColourNone;
      return true;
    }
    // A repeat within 10 seconds of the last counted one changes nothing and returns false, so the
    // version stays. For example, with last_time 100, a hit at 110 is ignored and one at 111 is
    // counted. Widening to 64 bits keeps last_time + 10 from wrapping.
    if (static_cast<uint64_t>(time_sec) <= static_cast<uint64_t>(row.last_time) + 10) return false;
    row.last_time = time_sec;
    row.cells[2] = number_text(port);
    row.cells[4] = number_text(++row.hits);
    return true;
  });
}

void HitListModel::AddDynHit(const char* client, uint16_t port, const char* answered, const char* name,
                             const char* remark, uint32_t time_sec, uint64_t generation) {
  const std::string c = text_of(client), n = text_of(name), a = text_of(answered);
  // A 70-byte name and a 100-byte name from the same client land in one row, and its name cell
  // shows whichever came first.
  const std::string key = n.size() >= kLongNameLength ? c + "^" + kLongNameKey : c + "^" + n;
  UpdateRow(key, generation, [&](HitRow& row, bool created) {
    if (created) {
      row.cells = {hit_time_text(time_sec), c, number_text(port), n, a, "1", text_of(remark)};
      row.hits = 1;
      row.last_time = time_sec;
    } else if (!a.empty()) {
      row.cells[4] = a;
    } else {
      row.cells[5] = number_text(++row.hits);
    }
    return true;
  });
}

void HitListModel::AddMumaHit(const char* src, uint16_t src_port, const char* dst, uint16_t dst_port,
                              const char* name, uint32_t time_sec, uint64_t generation) {
  const std::string s = text_of(src), d = text_of(dst), n = text_of(name);
  // The key holds both addresses, both ports and the signature name, so each connection and
  // signature pair gets its own row, keeping the time of its first hit.
  const std::string key = s + "^" + number_text(src_port) + "^" + d + "^" + number_text(dst_port) + "^" + n;
  UpdateRow(key, generation, [&](HitRow& row, bool created) {
    if (created) {
      row.cells = {hit_time_text(time_sec), s, number_text(src_port), d, number_text(dst_port), n, "1"};
      row.hits = 1;
      row.last_time = time_sec;
    } else {
      row.cells[6] = number_text(++row.hits);
    }
    return true;
  });
}

void HitListModel::Reset(uint64_t generation) {
  std::function<void()> change;
  {
    std::lock_guard<std::mutex> guard(lock_);
    rows_.clear();
    keys_.clear();
    full_ = false;
    full_notice_ = false;
    // The minimum is only ever raised, so a Reset with a smaller generation, or with the default
    // 0, keeps the earlier threshold.
    if (generation > min_generation_) min_generation_ = generation;
    ++version_;
    if (NoteChange(-1)) change = change_callback_;
  }
  if (change) change();
}

void HitListModel::Restart() {
  // Reset with its default generation leaves the minimum as it was, so the minimum is set back to
  // zero afterwards, under a second hold of the lock.
  Reset();
  std::lock_guard<std::mutex> guard(lock_);
  min_generation_ = 0;
}

size_t HitListModel::row_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rows_.size();
}

// The row is returned by value, so the caller reads it after the lock is released while engine
// threads go on changing rows; an index out of range gives a row with no cells.
HitRow HitListModel::Row(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < rows_.size() ? rows_[index] : HitRow{};
}

std::string HitListModel::Cell(size_t index, int column) const {
  std::lock_guard<std::mutex> guard(lock_);
  // An index or column out of range gives empty text rather than throwing.
  if (index >= rows_.size() || column < 0 || static_cast<size_t>(column) >= rows_[index].cells.size()) return {};
  return rows_[index].cells[column];
}

int HitListModel::Colour(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < rows_.size() ? rows_[index].colour : kHitColourNone;
}

uint64_t HitListModel::version() const {
  std::lock_guard<std::mutex> guard(lock_);
  return version_;
}

bool HitListModel::TakeFullNotice() {
  std::lock_guard<std::mutex> guard(lock_);
  bool notice = full_notice_;
  full_notice_ = false;
  return notice;
}

void HitListModel::SetFullCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(lock_);
  full_callback_ = std::move(callback);
}

std::string HitListModel::ExportText() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string text;
  // For example, the cells {"x", "a|b"} give the line x|a\124b followed by CR LF.
  for (const HitRow& row : rows_) {
    for (size_t i = 0; i < row.cells.size(); ++i) {
      if (i) text += '|';
      for (char ch : row.cells[i]) {
        if (ch == '|')
          text += "\\124";
        else if (ch == '\r')
          text += "\\013";
        else if (ch == '\n')
          text += "\\010";
        else
          text += ch;
      }
    }
    text += "\r\n";
  }
  return text;
}

bool HitListModel::Export(const std::filesystem::path& path, std::string* error) const {
  // The text is built under the lock; the file is written after ExportText has released it.
  return platform::write_file_atomically(path, ExportText(), error);
}
