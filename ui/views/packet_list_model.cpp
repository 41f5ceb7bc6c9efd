#include "ui/views/packet_list_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <latch>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/names/name_map.h"
#include "engine/analysis/stats_tree.h"
#include "engine/base/text_codec.h"

const char* const kPacketColumnTitles[kPacketColumnCount] = {"编号", "时间", "源",      "目的",
                                                             "协议", "大小", "内容摘要"};
const int kPacketColumnWidths[kPacketColumnCount] = {80, 250, 180, 180, 70, 70, 180};

namespace {

const char* node_text(AnalysisNode* node) { return node->name; }

bool is_or_below(const AnalysisNode* found, const AnalysisNode& node) {
  for (const AnalysisNode* n = found; n; n = n->parent)
    if (n == &node) return true;
  return false;
}

// Remembers, during one refresh, which key texts (addresses, protocol paths) belong to the node: a ring of
// a million records holds only some thousands of distinct texts, and a look-up in a tree's map costs more
// than the copy of the record. Direct-mapped; a text longer than kLongest is not remembered. An answer
// holds for one node at one moment of the trees only: Begin() forgets every answer before a refresh
// (entries of an older round are stale, so nothing needs to be cleared).
class MatchMemo {
 public:
  static constexpr size_t kLongest = 118;
  static constexpr size_t kEntries = 8192;

  // Every byte of the text reaches every bit of the hash (texts that differ in their last byte only,
  // such as the addresses of one subnet, land in different slots).
  static uint64_t Hash(const char* text, size_t length) {
    uint64_t h = (length + 1) * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < length; i += 8) {
      uint64_t word = 0;
      memcpy(&word, text + i, std::min<size_t>(8, length - i));
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
  }
  static size_t Slot(uint64_t hash) { return hash % kEntries; }

  void Begin() {
    if (++round_ == 0) {  // the stamps wrapped: clear them once
      for (Entry& e : entries_) e.round = 0;
      round_ = 1;
    }
  }
  // 1 or 0 when the text was seen in this round, else -1.
  int Find(const char* text, size_t length, uint64_t hash) const {
    const Entry& e = entries_[Slot(hash)];
    if (e.round != round_ || e.length != length || e.hash != hash || length > kLongest ||
        memcmp(e.text, text, length) != 0)
      return -1;
    return e.match;
  }
  void Store(const char* text, size_t length, uint64_t hash, bool match) {
    if (length == 0 || length > kLongest) return;
    Entry& e = entries_[Slot(hash)];
    e.hash = hash;
    e.round = round_;
    e.length = static_cast<uint8_t>(length);
    e.match = match;
    memcpy(e.text, text, length);
  }

 private:
  struct Entry {
    uint64_t hash;
    uint32_t round = 0;  // 0: never written
    uint8_t length;
    bool match;
    char text[kLongest];
  };
  uint32_t round_ = 1;
  std::vector<Entry> entries_ = std::vector<Entry>(kEntries);
};

bool address_matches(const NameMap& map, const char* text, const AnalysisNode& node, MatchMemo* memo) {
  const size_t length = strnlen(text, 63);
  if (length == 0) return false;
  uint64_t memo_hash = 0;
  if (memo) {
    memo_hash = MatchMemo::Hash(text, length);
    if (int known = memo->Find(text, length, memo_hash); known >= 0) return known;
  }
  const bool match =
      is_or_below(map.find<AnalysisNode>(map.hash_of(text, length), text, length, node_text), node);
  if (memo) memo->Store(text, length, memo_hash, match);
  return match;
}

int record_depth(const PacketRecord& r) { return std::clamp<int>(r.depth, 0, kMaxLevels); }

}  // namespace

namespace {

bool matches_node(const PacketRecord& record, const AnalysisNode& node, MatchMemo* memo) {
  switch (node.kind) {
    case kNodeIp:
      return address_matches(g_ip_node_map, record.src_addr, node, memo) ||
             address_matches(g_ip_node_map, record.dst_addr, node, memo);
    case kNodeMac:
      return address_matches(g_mac_node_map, record.src_addr, node, memo) ||
             address_matches(g_mac_node_map, record.dst_addr, node, memo);
    case kNodeProtocol: {
      // The tree is keyed by all level names joined (never cut), the node named by the last level. The
      // record's path key and leaf name are those texts unless they were cut to their fields (a cut leaves
      // at most 3 bytes free, to end on a character boundary); when whole they spare the reading of the
      // levels, which lie far from the texts. The memo key tells the two ways apart and keeps paths that
      // join alike apart.
      char memo_key[kMaxLevels * kLevelNameSize + sizeof record.leaf_name + 1];
      char joined[kMaxLevels * kLevelNameSize + 1];
      const char* key;
      const char* leaf;
      size_t key_length, leaf_length, memo_length;
      const size_t path_length = strnlen(record.path_key, sizeof record.path_key - 1);
      const size_t leaf_name_length = strnlen(record.leaf_name, sizeof record.leaf_name - 1);
      if (path_length > 0 && path_length + 4 < sizeof record.path_key && leaf_name_length > 0 &&
          leaf_name_length + 4 < sizeof record.leaf_name) {
        key = record.path_key;
        key_length = path_length;
        leaf = record.leaf_name;
        leaf_length = leaf_name_length;
        memo_key[0] = 'k';
        memcpy(memo_key + 1, key, key_length);
        memo_key[1 + key_length] = '\0';
        memcpy(memo_key + 2 + key_length, leaf, leaf_length);
        memo_length = 2 + key_length + leaf_length;
      } else {
        const int depth = record_depth(record);
        if (depth == 0) return false;
        key_length = 0;
        memo_key[0] = 'l';
        memo_length = 1;
        for (int i = 0; i < depth; ++i) {
          size_t n = strnlen(record.levels[i], kLevelNameSize - 1);
          memcpy(joined + key_length, record.levels[i], n);
          key_length += n;
          memcpy(memo_key + memo_length, record.levels[i], n);
          memo_key[memo_length + n] = '\0';
          memo_length += n + 1;
        }
        joined[key_length] = '\0';
        key = joined;
        leaf = record.levels[depth - 1];
        leaf_length = strnlen(leaf, kLevelNameSize - 1);
      }
      uint64_t memo_hash = 0;
      if (memo) {
        memo_hash = MatchMemo::Hash(memo_key, memo_length);
        if (int known = memo->Find(memo_key, memo_length, memo_hash); known >= 0) return known;
      }
      AnalysisNode* found = g_protocol_node_map.find<AnalysisNode>(g_protocol_node_map.hash_of(key, key_length),
                                                                   leaf, leaf_length, node_text);
      const bool match = is_or_below(found, node);
      if (memo) memo->Store(memo_key, memo_length, memo_hash, match);
      return match;
    }
    default:
      return false;
  }
}

}  // namespace

bool packet_matches_node(const PacketRecord& record, const AnalysisNode& node) {
  return matches_node(record, node, nullptr);
}

size_t packet_match_memo_slot(const std::string& text) {
  return MatchMemo::Slot(MatchMemo::Hash(text.data(), text.size()));
}

std::string packet_time_text(uint32_t ts_sec, uint32_t ts_frac, bool nanoseconds) {
  time_t t = static_cast<time_t>(ts_sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d年%02d月%02d日%02d时%02d分%02d秒.%0*u", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanoseconds ? 9 : 6, ts_frac);
  return text;
}

std::string content_summary(const uint8_t* data, uint16_t stored_length, uint8_t transport) {
  const size_t skip = transport == kTransportTcp ? 54 : transport == kTransportUdp ? 42 : 0;
  size_t length = std::min<size_t>(stored_length, kMaxStoredBytes);
  size_t start = 0;
  if (length > skip) {
    start = skip;
    length -= skip;
  }
  length = std::min<size_t>(length, 10240);
  std::string text(reinterpret_cast<const char*>(data + start), length);
  for (char& c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '.';
  }
  return text;
}

std::string hex_text(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return text;
}

namespace {

// Length of the valid UTF-8 sequence at text[i] (2..4), or 0.
size_t utf8_sequence(const std::string& text, size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string display_text(const std::string& bytes) {
  bool valid_utf8 = true;
  for (size_t i = 0; i < bytes.size() && valid_utf8;) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) valid_utf8 = false;
    i += n;
  }
  std::string text = valid_utf8 ? bytes : gbk_to_utf8(bytes);
  // gbk_to_utf8 marks bytes it cannot read with '?'; anything still not UTF-8 becomes '.'.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b < 0x20 || b == 0x7F ? '.' : static_cast<char>(b));
      ++i;
    } else if (size_t n = utf8_sequence(text, i)) {
      // C1 controls, private-use characters (what GBK's user-defined areas decode to) and the
      // replacement character have no glyph worth showing: they become '.' like other bytes.
      uint32_t cp = static_cast<unsigned char>(text[i]) & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      const bool blank = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFD ||
                         cp >= 0xF0000;
      if (blank) out.push_back('.'); else out.append(text, i, n);
      i += n;
    } else {
      out.push_back('.');
      ++i;
    }
  }
  return out;
}

std::string address_cell_text(const char* address, uint16_t port) {
  const char* name = find_name_value(g_learned_name_map, address);
  std::string text = (name && *name) ? name : address;
  if (port != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%d", port);
    const char* alias = port_alias(digits);
    text += ':';
    text += (alias && *alias) ? alias : digits;
  }
  return text;
}

namespace {

// Fresh memory costs a fault per page when first written, and faults are dear on virtual machines: the
// pages of [start, start + size) are made present at once, in the system, where it can (Linux 5.14 on),
// else by writing a byte of each. Either way this happens before the locks are taken, never under them.
void make_present(uint8_t* start, size_t size) {
  if (size == 0) return;
  const uintptr_t page = 4096;
  const uintptr_t from = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size + page - 1) & ~(page - 1);
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
  for (size_t at = 0; at < size; at += page) start[at] = 0;
  start[size - 1] = 0;
}

// Room for n elements, its pages made present at once.
template <typename T>
void reserve_present(std::vector<T>* v, size_t n) {
  if (v->capacity() >= n) return;
  v->reserve(n);
  make_present(reinterpret_cast<uint8_t*>(v->data()), n * sizeof(T));
}

// Between two slices: a thread of the packet road that waited for the ring or analysis lock during the
// slice gets it before the next slice (within reason: a thread that is not given the processor soon is
// waited for no longer than the goal of a capture thread's wait).
void let_waiting_threads_in(const PacketRing& ring) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  while ((ring.waiting.load(std::memory_order_relaxed) > 0 ||
          analysis_lock_waiting().load(std::memory_order_relaxed) > 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

// The copy's threads meet at each step of a round. They wait by yielding the processor, never by sleeping:
// a sleeping thread can take milliseconds to be woken, and the locks are held while the others wait for it.
class SpinBarrier {
 public:
  explicit SpinBarrier(int parties) : parties_(parties) {}
  void arrive_and_wait() {
    const int phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
      arrived_.store(0, std::memory_order_relaxed);
      phase_.store(phase + 1, std::memory_order_release);
      return;
    }
    while (phase_.load(std::memory_order_acquire) == phase) std::this_thread::yield();
  }

 private:
  const int parties_;
  std::atomic<int> arrived_{0};
  std::atomic<int> phase_{0};
};

}  // namespace

// One thread's share of a copy: a run of ring slots, the records of it that belong to the node, and their
// texts and bytes one after another (the first store_size bytes in use; not zero-filled, every byte is
// written before it is read).
struct PacketCopyPart {
  int32_t next = 0;
  int32_t end = 0;
  std::vector<ListedPacket> packets;  // the first packet_count in use
  size_t packet_count = 0;
  std::unique_ptr<uint8_t[]> store;
  size_t store_size = 0;
  size_t store_capacity = 0;
  MatchMemo memo;

  size_t store_touched = 0;  // bytes of the store made present
  static constexpr size_t kMostPerRecord = kMaxStoredBytes + kPseudoHeaderSize + 3 * 64;

  // Before the first slice: room for every record of the part at its largest. Only the address space is
  // taken here; a page becomes memory when a slice first needs it. A copy begins empty, so nothing moves.
  void ReservePart() {
    memo.Begin();
    const size_t records = static_cast<size_t>(std::max(end - next, 0));
    if (packets.size() < records) {
      reserve_present(&packets, records);
      packets.resize(records);
    }
    const size_t size = records * kMostPerRecord;
    if (store_capacity < size) {
      store.reset();
      store.reset(new uint8_t[size]);
      store_capacity = size;
      store_touched = 0;
    }
  }

  // Before each slice, with no lock held: the pages of the slice's room are made present.
  void ReserveSlice(int records) {
    const size_t size = std::min(store_capacity, store_size + records * kMostPerRecord);
    if (size > store_touched) make_present(store.get() + store_touched, size - store_touched);
    store_touched = std::max(store_touched, size);
  }

  // Copies the records of the next slots that belong to the node, until the slice's count or the
  // deadline. The caller holds the ring and analysis locks.
  void CopySlice(const PacketRing& ring, const AnalysisNode& node, uint32_t last_number, uint8_t part,
                 std::chrono::steady_clock::time_point deadline) {
    const int32_t stop = std::min(end, next + PacketListModel::kSliceRecords);
    for (int32_t read = 0; next < stop; ++next, ++read) {
      if (read % 64 == 63 && std::chrono::steady_clock::now() > deadline) break;
      const PacketRecord& r = ring.slots[next];
      // A slot rewritten since the refresh began holds a newer packet: leave it out.
      if (static_cast<int32_t>(r.number - last_number) > 0) continue;
      if (!matches_node(r, node, &memo)) continue;
      ListedPacket p;
      p.number = r.number;
      p.ts_sec = r.ts_sec;
      p.ts_frac = r.ts_frac;
      p.captured_length = r.captured_length;
      p.wire_length = r.wire_length;
      p.encapsulation = r.encapsulation;
      p.src_port = r.src_port;
      p.dst_port = r.dst_port;
      p.stored_length = std::min<uint16_t>(r.stored_length, kMaxStoredBytes);
      p.transport = r.transport;
      p.protocol_length = static_cast<uint8_t>(strnlen(r.protocol, sizeof r.protocol - 1));
      p.src_length = static_cast<uint8_t>(strnlen(r.src_addr, sizeof r.src_addr - 1));
      p.dst_length = static_cast<uint8_t>(strnlen(r.dst_addr, sizeof r.dst_addr - 1));
      p.has_pseudo_header = r.encapsulation != 0;  // live frames have none
      p.part = part;
      p.offset = store_size;
      store_size += p.protocol_length + p.src_length + p.dst_length + 3 + p.stored_length +
                    (p.has_pseudo_header ? kPseudoHeaderSize : 0);
      uint8_t* out = store.get() + p.offset;
      auto put_text = [&out](const char* text, size_t n) {
        memcpy(out, text, n);
        out[n] = 0;
        out += n + 1;
      };
      put_text(r.protocol, p.protocol_length);
      put_text(r.src_addr, p.src_length);
      put_text(r.dst_addr, p.dst_length);
      memcpy(out, r.data, p.stored_length);
      out += p.stored_length;
      if (p.has_pseudo_header) memcpy(out, r.pseudo_header, kPseudoHeaderSize);
      packets[packet_count++] = p;
    }
  }
};

namespace {

// The room start-up made for the packet list's copy, until the packet list's model takes it.
struct FilteredPacketsRoom {
  std::mutex lock;
  std::vector<ListedPacket> packets;
  std::vector<uint32_t> order;
  PacketListModel* holder = nullptr;  // the model that took the room, while it lives
};

FilteredPacketsRoom& filtered_packets_room() {
  static FilteredPacketsRoom room;
  return room;
}

}  // namespace

bool alloc_filtered_packets(int32_t capacity) {
  FilteredPacketsRoom& room = filtered_packets_room();
  std::lock_guard<std::mutex> guard(room.lock);
  const size_t records = static_cast<size_t>(std::max(capacity, 0));
  try {
    // Address space only: a page becomes memory when a refresh first writes it.
    room.packets.reserve(records);
    room.order.reserve(records);
  } catch (const std::exception&) {
    std::vector<ListedPacket>().swap(room.packets);
    std::vector<uint32_t>().swap(room.order);
    return false;
  }
  return true;
}

void free_filtered_packets() {
  FilteredPacketsRoom& room = filtered_packets_room();
  std::lock_guard<std::mutex> guard(room.lock);
  std::vector<ListedPacket>().swap(room.packets);
  std::vector<uint32_t>().swap(room.order);
  if (room.holder) room.holder->Free();
}

PacketListModel::PacketListModel() {
  FilteredPacketsRoom& room = filtered_packets_room();
  std::lock_guard<std::mutex> guard(room.lock);
  if (room.packets.capacity() == 0 && room.order.capacity() == 0) return;
  packets_.swap(room.packets);
  order_.swap(room.order);
  room.holder = this;
}

PacketListModel::~PacketListModel() {
  FilteredPacketsRoom& room = filtered_packets_room();
  std::lock_guard<std::mutex> guard(room.lock);
  if (room.holder == this) room.holder = nullptr;
}

void PacketListModel::Free() {
  Clear();
  std::vector<ListedPacket>().swap(packets_);
  std::vector<uint32_t>().swap(order_);
  parts_.clear();
}

const uint8_t* PacketListModel::text_start(const ListedPacket& p) const {
  return parts_[p.part]->store.get() + p.offset;
}

void PacketListModel::Clear() {
  packets_.clear();
  for (auto& part : parts_) {
    part->packet_count = 0;
    part->store_size = 0;
  }
  order_.clear();
  node_packets_ = 0;
  sort_column_ = -1;
  sort_direction_ = 1;
}

void PacketListModel::Refresh(PacketRing& ring, const AnalysisNode& node, int parts) {
  Clear();
  int32_t fill = 0;
  uint32_t last_number = 0;
  const PacketRecord* slots = nullptr;
  {
    std::lock_guard<std::mutex> ring_guard(ring.lock);
    slots = ring.slots;
    fill = slots ? std::clamp(ring.fill_count, 0, ring.capacity) : 0;
    last_number = g_packet_count.load();
  }
  if (parts <= 0) parts = std::min(static_cast<int>(std::thread::hardware_concurrency()), fill / kRecordsPerPart);
  parts = std::clamp(std::min(parts, fill), 1, kMostParts);

  // Every thread goes through the same rounds; this one takes and lets go of the locks, the others read
  // their parts while it holds them:
  //   make room for a slice (no lock held) | this thread takes the locks | every part copies a slice |
  //   this thread lets go of the locks and sees whether the copy is done.
  std::optional<SpinBarrier> step;
  bool finished = fill == 0;
  bool ring_gone = false;
  std::chrono::steady_clock::time_point deadline;
  auto run = [&](int index, std::unique_lock<std::mutex>* ring_guard, std::unique_lock<std::mutex>* analysis_guard) {
    PacketCopyPart& part = *parts_[index];
    part.ReservePart();
    for (bool first = true;; first = false) {
      part.ReserveSlice(kSliceRecords);
      step->arrive_and_wait();
      if (finished) return;
      if (index == 0) {
        if (!first) let_waiting_threads_in(ring);
        ring_guard->lock();
        analysis_guard->lock();
        ring_gone = ring.slots != slots || ring.capacity < fill;  // freed or made anew meanwhile
        deadline = std::chrono::steady_clock::now() + kSliceTime;
      }
      step->arrive_and_wait();
      if (!ring_gone) part.CopySlice(ring, node, last_number, static_cast<uint8_t>(index), deadline);
      step->arrive_and_wait();
      if (index == 0) {
        analysis_guard->unlock();
        ring_guard->unlock();
        finished = ring_gone;
        if (!finished) {
          finished = true;
          for (int i = 0; i < parts; ++i) finished = finished && parts_[i]->next >= parts_[i]->end;
        }
      }
    }
  };
  {
    // The helpers start once the parts are known: as many as the system gives, the parts cut to them.
    std::latch go(1);
    std::vector<std::thread> helpers;
    for (int i = 1; i < parts; ++i) {
      try {
        helpers.emplace_back([&run, &go, i] {
          go.wait();
          run(i, nullptr, nullptr);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    parts = static_cast<int>(helpers.size()) + 1;
    while (static_cast<int>(parts_.size()) < parts) parts_.push_back(std::make_unique<PacketCopyPart>());
    for (int i = 0; i < parts; ++i) {
      parts_[i]->next = static_cast<int32_t>(int64_t(fill) * i / parts);
      parts_[i]->end = static_cast<int32_t>(int64_t(fill) * (i + 1) / parts);
    }
    step.emplace(parts);
    go.count_down();
    std::unique_lock<std::mutex> ring_guard(ring.lock, std::defer_lock);
    std::unique_lock<std::mutex> analysis_guard(analysis_lock(), std::defer_lock);
    run(0, &ring_guard, &analysis_guard);
    for (std::thread& t : helpers) t.join();
  }

  size_t total = 0;
  for (int i = 0; i < parts; ++i) total += parts_[i]->packet_count;
  reserve_present(&packets_, total);
  for (int i = 0; i < parts; ++i)
    packets_.insert(packets_.end(), parts_[i]->packets.begin(), parts_[i]->packets.begin() + parts_[i]->packet_count);
  ReadNodePackets(node);
  reserve_present(&order_, packets_.size());
  order_.resize(packets_.size());
  std::iota(order_.begin(), order_.end(), 0u);
}

void PacketListModel::ReadNodePackets(const AnalysisNode& node) {
  std::lock_guard<std::mutex> analysis_guard(analysis_lock());
  settle_counts();
  node_packets_ = node.stats.packets;
}

PacketRecord PacketListModel::RecordAt(size_t row) const {
  PacketRecord r;
  memset(&r, 0, sizeof r);
  const ListedPacket& p = at(row);
  r.number = p.number;
  r.ts_sec = p.ts_sec;
  r.ts_frac = p.ts_frac;
  r.captured_length = p.captured_length;
  r.wire_length = p.wire_length;
  r.encapsulation = p.encapsulation;
  r.src_port = p.src_port;
  r.dst_port = p.dst_port;
  r.stored_length = p.stored_length;
  r.transport = p.transport;
  memcpy(r.protocol, protocol(p), p.protocol_length);
  memcpy(r.leaf_name, protocol(p), std::min<size_t>(p.protocol_length, sizeof r.leaf_name - 1));
  memcpy(r.src_addr, src_addr(p), p.src_length);
  memcpy(r.dst_addr, dst_addr(p), p.dst_length);
  memcpy(r.data, bytes(p), p.stored_length);
  if (p.has_pseudo_header) memcpy(r.pseudo_header, bytes(p) + p.stored_length, kPseudoHeaderSize);
  return r;
}

long PacketListModel::FindNumber(uint32_t number) const {
  for (size_t row = 0; row < order_.size(); ++row)
    if (at(row).number == number) return static_cast<long>(row);
  return -1;
}

std::string PacketListModel::Title() const {
  char text[64];
  std::snprintf(text, sizeof text, "数据包 (%u/%d)", static_cast<unsigned>(order_.size()),
                static_cast<int>(node_packets_));
  return text;
}

std::string PacketListModel::Summary(size_t row) const {
  const ListedPacket& p = at(row);
  return content_summary(bytes(p), p.stored_length, p.transport);
}

std::string PacketListModel::CellText(size_t row, int column) const {
  const ListedPacket& p = at(row);
  switch (column) {
    case 0:
      return std::to_string(p.number);
    case 1:
      return packet_time_text(p.ts_sec, p.ts_frac, fraction_in_nanoseconds(p.encapsulation));
    case 2: {
      std::lock_guard<std::mutex> guard(analysis_lock());
      return address_cell_text(src_addr(p), p.src_port);
    }
    case 3: {
      std::lock_guard<std::mutex> guard(analysis_lock());
      return address_cell_text(dst_addr(p), p.dst_port);
    }
    case 4:
      return protocol(p);
    case 5:
      return std::to_string(p.captured_length);
    case 6:
      return display_text(Summary(row));
    default:
      return {};
  }
}

void PacketListModel::Sort(int column, bool ascending) {
  if (column < 0 || column >= kPacketColumnCount) return;
  sort_column_ = column;
  sort_direction_ = ascending ? 1 : -1;
  const size_t n = order_.size();
  auto sort_by = [&](auto keys) {
    std::vector<uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
    });
    std::vector<uint32_t> sorted(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = order_[idx[i]];
    order_.swap(sorted);
  };
  if (column == 0 || column == 5) {
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = column == 0 ? at(i).number : at(i).captured_length;
    sort_by(std::move(keys));
  } else if (column == 1) {
    std::vector<std::pair<int32_t, int32_t>> keys(n);
    for (size_t i = 0; i < n; ++i)
      keys[i] = {static_cast<int32_t>(at(i).ts_sec), static_cast<int32_t>(at(i).ts_frac)};
    sort_by(std::move(keys));
  } else {
    // Text columns: the texts the cells show (raw summary bytes), made once, the learned names read under
    // one hold of the analysis lock. std::string compares as unsigned bytes.
    std::vector<std::string> keys(n);
    if (column == 2 || column == 3) {
      std::lock_guard<std::mutex> guard(analysis_lock());
      for (size_t i = 0; i < n; ++i)
        keys[i] = column == 2 ? address_cell_text(src_addr(at(i)), at(i).src_port)
                              : address_cell_text(dst_addr(at(i)), at(i).dst_port);
    } else {
      for (size_t i = 0; i < n; ++i) keys[i] = column == 4 ? std::string(protocol(at(i))) : Summary(i);
    }
    sort_by(std::move(keys));
  }
}

size_t PacketListModel::NarrowByContent(const std::string& text) {
  if (text.empty()) return order_.size();
  size_t kept = 0;
  for (size_t row = 0; row < order_.size(); ++row) {
    const ListedPacket& p = at(row);
    // The summary as stored (its bytes) and as the cell shows it (GBK text decoded), then the hex text.
    const std::string summary = Summary(row);
    bool match = summary.find(text) != std::string::npos ||
                 display_text(summary).find(text) != std::string::npos ||
                 hex_text(bytes(p), p.stored_length).find(text) != std::string::npos;
    if (match) order_[kept++] = order_[row];
  }
  order_.resize(kept);
  return kept;
}
