// The packet list's model: the filtered copy of the packet ring for the selected node, its cell texts,
// sorting and the narrowing by content. No window is needed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/packet/packet_record.h"

struct AnalysisNode;
struct PacketRing;

// The columns of the packet list.
constexpr int kPacketColumnCount = 7;
extern const char* const kPacketColumnTitles[kPacketColumnCount];  // 编号 时间 源 目的 协议 大小 内容摘要
extern const int kPacketColumnWidths[kPacketColumnCount];

// True when the record belongs to the node: an IP node (kind 0) or MAC node (kind 1) is the node of the
// record's source or destination address text in the IP or MAC node map, or one of its ancestors; a
// protocol node (kind 2) is the node of the record's protocol path, or an ancestor. The caller holds the
// analysis lock.
bool packet_matches_node(const PacketRecord& record, const AnalysisNode& node);
// The slot of the refresh's match memo that a key text takes (the memo is direct-mapped: texts in one
// slot push each other out).
size_t packet_match_memo_slot(const std::string& text);

// The local time of a record written 2009年03月02日12时00分03秒.000450: the fraction zero-filled to its
// precision, six digits of microseconds (a live capture's record) or nine of nanoseconds (a record read
// from a capture file).
std::string packet_time_text(uint32_t ts_sec, uint32_t ts_frac, bool nanoseconds);
// True for a record whose fraction counts nanoseconds: one read from a capture file (a live capture's
// records carry no encapsulation, and microseconds).
inline bool fraction_in_nanoseconds(int32_t encapsulation) { return encapsulation != 0; }
// The content summary: the bytes after the minimal Ethernet+IPv4+TCP (54) or +UDP (42) headers, or the
// whole stored frame when it is not longer than that; bytes 0x00-0x1F and 0x7F become '.'. These are
// raw bytes (searched and copied as they are); display_text makes them showable.
std::string content_summary(const uint8_t* data, uint16_t stored_length, uint8_t transport);
// The stored bytes as uppercase hexadecimal digits without separators.
std::string hex_text(const uint8_t* data, size_t length);
// A text from wire bytes that is valid UTF-8: valid UTF-8 sequences stay, else GBK text is decoded, and
// any byte that neither makes sense of becomes '.'.
std::string display_text(const std::string& bytes);

// One record of the copy: the fields the list shows and the dissection needs; the texts, the bytes and
// (for records read from a file) the pseudo-header lie in the model's byte store. Nothing points into the
// ring.
struct ListedPacket {
  uint32_t number;
  uint32_t ts_sec;
  uint32_t ts_frac;
  uint32_t captured_length;
  uint32_t wire_length;
  int32_t encapsulation;
  uint64_t offset;  // of the texts (protocol, source, destination, each NUL-ended), then the bytes
  uint16_t src_port;
  uint16_t dst_port;
  uint16_t stored_length;
  uint8_t protocol_length;
  uint8_t src_length;
  uint8_t dst_length;
  uint8_t transport;
  bool has_pseudo_header;  // after the bytes
  uint8_t part;            // the copy part whose store holds the texts and bytes
};

struct PacketCopyPart;

// Start-up makes room for the packet list's copy of a ring of `capacity` records (the index of the copy,
// as address space); the next PacketListModel made (the packet list's) takes it, so that a refresh of a
// full ring never has to find that room while the program runs. False when the room cannot be had.
bool alloc_filtered_packets(int32_t capacity);
// Gives back the room: what no model has taken, and the copy of the model that took it (which is left
// empty, with no memory). The program's exit.
void free_filtered_packets();

class PacketListModel {
 public:
  // One hold of the locks reads at most this many records per part and lasts about kSliceTime at most:
  // the capture thread waits at most for one slice.
  static constexpr int kSliceRecords = 4096;
  static constexpr std::chrono::microseconds kSliceTime{1500};
  // A large ring is read by up to this many threads at once, each its own part of the slots (the copy
  // waits on memory, not on the processor); a ring of fewer than kRecordsPerPart records by one.
  static constexpr int kMostParts = 4;
  static constexpr int kRecordsPerPart = 65536;

  PacketListModel();
  ~PacketListModel();
  PacketListModel(const PacketListModel&) = delete;
  PacketListModel& operator=(const PacketListModel&) = delete;

  // Rebuilds the copy from the ring: every record that belongs to the node, in storage order. The ring is
  // read in slices, each under the ring lock and then the analysis lock; records written after the
  // refresh began are left out, so the copy is one consistent moment of the ring. Also reads the node's
  // packet count for the title. The sort mark is cleared. The copy's memory is kept from one refresh to
  // the next (fresh memory from the system costs far more than the copy itself). `parts` sets how many
  // threads read the ring (at most kMostParts); 0 chooses by the processors and the ring's fill.
  void Refresh(PacketRing& ring, const AnalysisNode& node, int parts = 0);
  void Clear();
  // Clear, and gives the copy's memory back.
  void Free();

  size_t size() const { return order_.size(); }
  // Records the copy holds room for without growing.
  size_t room() const { return std::min(packets_.capacity(), order_.capacity()); }
  const ListedPacket& at(size_t row) const { return packets_[order_[row]]; }
  const char* protocol(const ListedPacket& p) const { return reinterpret_cast<const char*>(text_start(p)); }
  const char* src_addr(const ListedPacket& p) const { return protocol(p) + p.protocol_length + 1; }
  const char* dst_addr(const ListedPacket& p) const { return src_addr(p) + p.src_length + 1; }
  const uint8_t* bytes(const ListedPacket& p) const {
    return text_start(p) + p.protocol_length + p.src_length + p.dst_length + 3;
  }
  // The whole record again (texts, bytes, headers), for the dissection and the detail dialog.
  PacketRecord RecordAt(size_t row) const;
  // First row whose record number is `number`, or -1.
  long FindNumber(uint32_t number) const;
  uint32_t node_packets() const { return node_packets_; }
  // Reads the node's packet count for the title again (under the analysis lock): a capture goes on counting
  // after the refresh.
  void ReadNodePackets(const AnalysisNode& node);
  // "数据包 (%u/%d)": shown rows over the node's packet count.
  std::string Title() const;

  // Cell text of a row. The address columns read the learned names (under the analysis lock).
  std::string CellText(size_t row, int column) const;
  // The summary of a row (raw bytes, as copied to the clipboard).
  std::string Summary(size_t row) const;

  // Sorts by a column. The keys are made once, the texts under the analysis lock, then sorted (ties keep
  // their order). Column -1 or out of range: nothing.
  void Sort(int column, bool ascending);
  int sort_column() const { return sort_column_; }
  int sort_direction() const { return sort_direction_; }

  // Keeps the rows whose summary holds `text` (its bytes, or the text the cell shows, GBK decoded), or
  // whose stored bytes' hexadecimal text does; returns the number kept. An empty text keeps everything.
  size_t NarrowByContent(const std::string& text);

 private:
  const uint8_t* text_start(const ListedPacket& p) const;

  std::vector<ListedPacket> packets_;
  // The parts of the last copy, kept with their memory; each holds the texts and bytes of its records.
  std::vector<std::unique_ptr<PacketCopyPart>> parts_;
  std::vector<uint32_t> order_;
  uint32_t node_packets_ = 0;
  int sort_column_ = -1;
  int sort_direction_ = 1;
};

// The text of an address cell: the learned name of the address (or the address), and ":port alias" when
// the port is not 0. The caller holds the analysis lock.
std::string address_cell_text(const char* address, uint16_t port);
