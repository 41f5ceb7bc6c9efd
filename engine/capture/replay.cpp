// Capture-file replay through libwiretap 4.0.
#include "engine/capture/replay.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <wiretap/wtap.h>
#include <wsutil/buffer.h>
#include <unistd.h>

#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "engine/capture/wiretap_start.h"
#include "engine/project/project.h"
#include "platform/regular_file.h"

std::atomic<int32_t> g_replayed_packets{0};

void count_replayed_packet() { g_replayed_packets.fetch_add(1, std::memory_order_relaxed); }

namespace {

// One open capture file read packet by packet; closes itself.
class CaptureReader {
 public:
  explicit CaptureReader(const char* file_name) {
    ensure_wiretap();
    // libwiretap opens by name and would wait in open for a FIFO's writer: the file is opened here, as a
    // regular file only, and libwiretap given the very file behind the descriptor.
    const int fd = file_name && *file_name ? platform::open_regular_file(file_name) : -1;
    if (fd >= 0) {
      int err = 0;
      gchar* err_info = nullptr;
      wth_ = wtap_open_offline(platform::descriptor_path(fd).c_str(), WTAP_TYPE_AUTO, &err, &err_info, FALSE);
      g_free(err_info);
      ::close(fd);
    }
    wtap_rec_init(&rec_);
    ws_buffer_init(&buf_, 2048);
  }
  ~CaptureReader() {
    ws_buffer_free(&buf_);
    wtap_rec_cleanup(&rec_);
    if (wth_) wtap_close(wth_);
  }
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  bool is_open() const { return wth_ != nullptr; }
  // The reading ended at a record that could not be read: cut short, or refused by the reader (such as a
  // header that claims more captured bytes than any record holds).
  bool cut() const { return cut_; }

  // The next packet record; false at the end of the file or on a read error. Records that are not
  // packets are skipped.
  bool next_packet() {
    for (;;) {
      wtap_rec_reset(&rec_);
      int err = 0;
      gchar* err_info = nullptr;
      gint64 offset = 0;
      bool ok = wtap_read(wth_, &rec_, &buf_, &err, &err_info, &offset);
      g_free(err_info);
      if (!ok) {
        cut_ = err != 0;  // 0: the end of the file
        return false;
      }
      if (rec_.rec_type == REC_TYPE_PACKET) return true;
    }
  }

  // The engine's own header, field by field from the wiretap record (wtap_read has made room in the
  // buffer for the captured length).
  CaptureHeader header() const {
    CaptureHeader h{};
    const time_t secs = rec_.ts.secs;
    h.ts_sec = secs < 0 ? 0u : secs > time_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(secs);
    h.ts_frac = rec_.ts.nsecs < 0 ? 0u : static_cast<uint32_t>(rec_.ts.nsecs);
    const wtap_packet_header& ph = rec_.rec_header.packet_header;
    h.captured_length = ph.caplen;
    h.wire_length = ph.len;
    return h;
  }
  int32_t encapsulation() const { return rec_.rec_header.packet_header.pkt_encap; }
  const uint8_t* pseudo_header() const {
    return reinterpret_cast<const uint8_t*>(&rec_.rec_header.packet_header.pseudo_header);
  }
  const uint8_t* data() const { return ws_buffer_start_ptr(const_cast<Buffer*>(&buf_)); }

 private:
  wtap* wth_ = nullptr;
  wtap_rec rec_;
  Buffer buf_;
  bool cut_ = false;
};

static_assert(sizeof(union wtap_pseudo_header) == kPseudoHeaderSize,
              "the record keeps the whole of the reader's pseudo-header");

template <typename HandOn>
int64_t replay(const char* file_name, const ReplayRunTest& keep_running, HandOn hand_on) {
  CaptureReader reader(file_name);
  if (!reader.is_open()) return -1;
  int64_t handed = 0;
  while (!keep_running || keep_running()) {
    if (!reader.next_packet()) break;
    // The file was surveyed before; a frame of another link type is never read as Ethernet.
    if (reader.encapsulation() != WTAP_ENCAP_ETHERNET) continue;
    hand_on(reader);
    ++handed;
    count_replayed_packet();
  }
  return handed;
}

}  // namespace

int count_capture_file_packets(const char* file_name) { return survey_capture_file(file_name).packets; }

CaptureFileSurvey survey_capture_file(const char* file_name) {
  CaptureFileSurvey survey;
  CaptureReader reader(file_name);
  if (!reader.is_open()) return survey;
  int count = 0;
  while (count < INT_MAX && reader.next_packet()) {
    if (survey.foreign_encapsulation == 0 && reader.encapsulation() != WTAP_ENCAP_ETHERNET) {
      // WTAP_ENCAP_UNKNOWN is 0: any value that is no Ethernet is kept as a value that is not 0.
      survey.foreign_encapsulation = reader.encapsulation() == 0 ? WTAP_ENCAP_PER_PACKET : reader.encapsulation();
    }
    ++count;
  }
  survey.packets = count;
  survey.cut = reader.cut();
  return survey;
}

std::string encapsulation_text(int encapsulation) {
  const char* text = encapsulation > 0 ? wtap_encap_description(encapsulation) : nullptr;
  return text && *text ? text : "未知";
}

int64_t replay_file_light(const char* file_name, const ReplayRunTest& keep_running) {
  return replay(file_name, keep_running, [](const CaptureReader& reader) {
    const CaptureHeader header = reader.header();
    handle_captured_packet(nullptr, &header, reader.data());
  });
}

int64_t replay_file_full(const char* file_name, const ReplayRunTest& keep_running) {
  return replay(file_name, keep_running, [](const CaptureReader& reader) {
    uint8_t pseudo[kPseudoHeaderSize];
    std::memcpy(pseudo, reader.pseudo_header(), kPseudoHeaderSize);
    build_file_record(reader.data(), pseudo, reader.header(), reader.encapsulation());
  });
}

CReplayThread::CReplayThread(const char* file_name, int analysis_method) : analysis_method_(analysis_method) {
  if (file_name) {
    std::strncpy(file_name_, file_name, sizeof file_name_ - 1);
  }
}

CReplayThread::CReplayThread(const char* file_name)
    : CReplayThread(file_name, g_project ? g_project->analysis_method : 0) {}

int CReplayThread::Run() {
  auto keep_running = [this] { return ShouldRun(); };
  int64_t n = is_high_speed_method(analysis_method_) ? replay_file_light(file_name_, keep_running)
                                                     : replay_file_full(file_name_, keep_running);
  replayed_.store(n < 0 ? 0 : n);
  if (n < 0) SetError("the file %s cannot be read as a capture file", file_name_);
  return 0;
}
