#include "ui/views/packet_list_model.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>

#include "engine/analysis.h"
#include "engine/intake.h"
#include "engine/name_map.h"
#include "engine/stats_tree.h"
#include "engine/text_codec.h"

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

bool address_matches(const NameMap& map, const char* text, const AnalysisNode& node) {
  const size_t length = strnlen(text, 63);
  if (length == 0) return false;
  return is_or_below(map.find<AnalysisNode>(map.hash_of(text, length), text, length, node_text), node);
}

// Makes room for `size` elements, at least doubling, so that a copy made slice by slice moves its
// elements only a logarithmic number of times.
template <typename T>
void grow(std::vector<T>* v, size_t size) {
  if (v->capacity() >= size) return;
  v->reserve(std::max(size, v->capacity() * 2));
}

int record_depth(const PacketRecord& r) { return std::clamp<int>(r.depth, 0, kMaxLevels); }

}  // namespace

bool packet_matches_node(const PacketRecord& record, const AnalysisNode& node) {
  switch (node.kind) {
    case kNodeIp:
      return address_matches(g_ip_node_map, record.src_addr, node) ||
             address_matches(g_ip_node_map, record.dst_addr, node);
    case kNodeMac:
      return address_matches(g_mac_node_map, record.src_addr, node) ||
             address_matches(g_mac_node_map, record.dst_addr, node);
    case kNodeProtocol: {
      // The tree is keyed by all level names joined (never cut), the node named by the last level.
      const int depth = record_depth(record);
      if (depth == 0) return false;
      char key[kMaxLevels * kLevelNameSize + 1];
      size_t used = 0;
      for (int i = 0; i < depth; ++i) {
        size_t n = strnlen(record.levels[i], kLevelNameSize - 1);
        memcpy(key + used, record.levels[i], n);
        used += n;
      }
      key[used] = '\0';
      const char* leaf = record.levels[depth - 1];
      AnalysisNode* found = g_protocol_node_map.find<AnalysisNode>(g_protocol_node_map.hash_of(key, used), leaf,
                                                                   strnlen(leaf, kLevelNameSize - 1), node_text);
      return is_or_below(found, node);
    }
    default:
      return false;
  }
}

std::string packet_time_text(uint32_t ts_sec, uint32_t ts_frac) {
  time_t t = static_cast<time_t>(ts_sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d年%02d月%02d日%02d时%02d分%02d秒.%u", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts_frac);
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

void PacketListModel::Clear() {
  packets_.clear();
  store_.clear();
  order_.clear();
  node_packets_ = 0;
  sort_column_ = -1;
  sort_direction_ = 1;
}

void PacketListModel::Refresh(PacketRing& ring, const AnalysisNode& node) {
  Clear();
  int32_t fill = 0;
  uint32_t last_number = 0;
  {
    std::lock_guard<std::mutex> ring_guard(ring.lock);
    fill = ring.slots ? ring.fill_count : 0;
    last_number = g_packet_count.load();
  }
  for (int32_t start = 0; start < fill; start += kSliceRecords) {
    // A thread that waited for the locks during the slice gets them before the next slice: a mutex that is
    // let go and taken again at once would let the capture thread starve.
    if (start > 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    // Room for a whole slice is made before the locks are taken: growing the copy inside them would hold
    // the capture thread for as long as the whole copy takes to move.
    constexpr size_t kMostPerRecord = kMaxStoredBytes + kPseudoHeaderSize + 3 * 64;
    grow(&packets_, packets_.size() + kSliceRecords);
    grow(&store_, store_.size() + kSliceRecords * kMostPerRecord);
    std::lock_guard<std::mutex> ring_guard(ring.lock);
    std::lock_guard<std::mutex> analysis_guard(analysis_lock());
    if (!ring.slots) break;  // freed meanwhile
    const int32_t end = std::min(fill, start + kSliceRecords);
    for (int32_t slot = start; slot < end; ++slot) {
      const PacketRecord& r = ring.slots[slot];
      // A slot rewritten since the refresh began holds a newer packet: leave it out.
      if (static_cast<int32_t>(r.number - last_number) > 0) continue;
      if (!packet_matches_node(r, node)) continue;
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
      p.offset = store_.size();
      const size_t need = p.protocol_length + p.src_length + p.dst_length + 3 + p.stored_length +
                          (p.has_pseudo_header ? kPseudoHeaderSize : 0);
      store_.resize(store_.size() + need);
      uint8_t* out = store_.data() + p.offset;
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
      packets_.push_back(p);
    }
  }
  {
    std::lock_guard<std::mutex> analysis_guard(analysis_lock());
    node_packets_ = node.stats.packets;
  }
  order_.resize(packets_.size());
  std::iota(order_.begin(), order_.end(), 0u);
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
      return packet_time_text(p.ts_sec, p.ts_frac);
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
    bool match = Summary(row).find(text) != std::string::npos ||
                 hex_text(bytes(p), p.stored_length).find(text) != std::string::npos;
    if (match) order_[kept++] = order_[row];
  }
  order_.resize(kept);
  return kept;
}
