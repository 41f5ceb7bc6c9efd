#include "engine/capture/capture_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wiretap/wtap.h>
#include <wsutil/buffer.h>

#include "engine/capture/dissection.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/live_capture.h"
#include "engine/base/messages.h"
#include "engine/base/ui_hooks.h"
#include "engine/project/project.h"


namespace {

constexpr uint32_t kDefaultRollSize = 0x10000000;
constexpr size_t kWriteBufferSize = 1 << 20;
// Records wait in the buffer at most this long: the capture loop calls flush_capture_file_if_due at least
// every 200 ms, so no packet older than about 0.7 s is only in memory when the process dies.
constexpr auto kFlushAfter = std::chrono::milliseconds(500);
// After a failed open or write no new file is tried for this long: a full disk fails every attempt, and
// trying again for every packet would only turn the capture thread into a loop of opens and deletions.
// Packets that arrive meanwhile are not saved; the next attempt after the pause either ends the episode
// (a record reaches the disk) or continues it without a second message.
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);

void put_u32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}
void put_u16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

// The 24-byte libpcap file header, little-endian: magic, version 2.4, zone 0, accuracy 0, snaplen, link.
void build_file_header(uint8_t out[24], int snaplen, int link_type) {
  put_u32(out, 0xA1B2C3D4u);
  put_u16(out + 4, 2);
  put_u16(out + 6, 4);
  put_u32(out + 8, 0);
  put_u32(out + 12, 0);
  put_u32(out + 16, static_cast<uint32_t>(snaplen));
  put_u32(out + 20, static_cast<uint32_t>(link_type));
}

void build_record_header(uint8_t out[16], const CaptureHeader& h) {
  put_u32(out, h.ts_sec);
  put_u32(out + 4, h.ts_frac);
  put_u32(out + 8, h.captured_length);
  put_u32(out + 12, h.wire_length);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The capture file being written. Records are buffered whole, so that after a failed write the file can be
// cut back to its last complete record.
struct CaptureWriter {
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;
  size_t used = 0;
  off_t flushed = 0;        // bytes of the file on disk (whole records only)
  uint32_t bytes_written = 0;  // record bytes of the current file (headers of 16 + captured bytes)
  int32_t sequence = 0;        // the file's number
  std::chrono::steady_clock::time_point first_buffered{};  // when the oldest buffered record came
  std::filesystem::path path;
};

CaptureWriter g_writer;
std::filesystem::path g_capture_folder;
int g_capture_folder_fd = -1;  // the capture folder, held open: files are made in it, never through its path
bool g_folder_ready = false;
bool g_failure_reported = false;  // within the current failure episode
std::chrono::steady_clock::time_point g_retry_after{};
std::atomic<CaptureClock> g_clock{nullptr};

std::chrono::steady_clock::time_point clock_now() {
  CaptureClock clock = g_clock.load(std::memory_order_relaxed);
  return clock ? clock() : std::chrono::steady_clock::now();
}
std::atomic<int32_t> g_file_sequence{0};
std::atomic<uint32_t> g_roll_size{kDefaultRollSize};

// The failure box is posted: the capture thread goes on with the next packet while the operator reads it.
PostedMessageKind g_failure_message;

// Reported once per failure episode: an episode starts with a failed open or write and ends when a record
// reaches the disk again, so a disk that fills up a second time is reported a second time (while the box
// of the first episode is still open, only on standard error).
void report_failure_once(const char* what, const std::filesystem::path& path, int error) {
  if (g_failure_reported) return;
  g_failure_reported = true;
  post_message(g_failure_message, "抓包文件%s失败: %s (%s)", what, path.c_str(), std::strerror(error));
}

void note_failure() { g_retry_after = clock_now() + kRetryAfterFailure; }

void note_success() { g_failure_reported = false; }

// A file that never received a record is deleted, so that a failure leaves no header-only files. Its
// number is not given back: file numbers only grow, across runs and projects.
void discard_empty_file() { ::unlinkat(g_capture_folder_fd, g_writer.path.filename().c_str(), 0); }

constexpr off_t kFileHeaderSize = 24;

// After a failed write: cuts the file back to the records already on disk (or deletes it when it has
// none), closes it and reports the episode.
void fail_writer(int error) {
  if (g_writer.flushed <= kFileHeaderSize) {
    ::close(g_writer.fd);
    discard_empty_file();
  } else {
    if (::ftruncate(g_writer.fd, g_writer.flushed) != 0) {
      // Nothing more can be done; the reader stops at the cut record.
    }
    ::close(g_writer.fd);
  }
  g_writer.fd = -1;
  g_writer.used = 0;
  report_failure_once("写入", g_writer.path, error);
  note_failure();
}

// Writes the buffered records; on failure cuts the file back to the records already on disk and closes it.
bool flush_writer() {
  if (g_writer.fd < 0 || g_writer.used == 0) return true;
  if (write_all(g_writer.fd, g_writer.buffer.get(), g_writer.used)) {
    g_writer.flushed += static_cast<off_t>(g_writer.used);
    g_writer.used = 0;
    note_success();
    return true;
  }
  fail_writer(errno);
  return false;
}

void close_writer() {
  if (g_writer.fd < 0) return;
  if (!flush_writer()) return;
  if (::close(g_writer.fd) != 0) report_failure_once("写入", g_writer.path, errno);
  g_writer.fd = -1;
}

std::filesystem::path build_capture_name(int32_t sequence) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "_%d%02d%02d%02d%02d%02d_%08d.cap", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sequence);
  return g_capture_folder / (g_capture_folder.filename().string() + name);
}

bool open_writer(const LiveCaptureInfo& live) {
  // An existing file is never overwritten: the name moves on to the next sequence number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int32_t sequence = g_file_sequence.fetch_add(1) + 1;
    std::filesystem::path path = build_capture_name(sequence);
    // Captured traffic is the operator's alone.
    int fd = ::openat(g_capture_folder_fd, path.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      report_failure_once("打开", path, error);
      note_failure();
      return false;
    }
    uint8_t header[24];
    build_file_header(header, live.snaplen, live.link_type);
    if (!write_all(fd, header, sizeof header)) {
      int error = errno;
      ::close(fd);
      ::unlinkat(g_capture_folder_fd, path.filename().c_str(), 0);
      report_failure_once("写入", path, error);
      note_failure();
      return false;
    }
    if (!g_writer.buffer) g_writer.buffer.reset(new uint8_t[kWriteBufferSize]);
    g_writer.fd = fd;
    g_writer.used = 0;
    g_writer.flushed = sizeof header;
    g_writer.bytes_written = 0;
    g_writer.sequence = sequence;
    g_writer.path = path;
    return true;
  }
  report_failure_once("打开", g_capture_folder, EEXIST);
  note_failure();
  return false;
}

std::atomic<bool> g_wiretap_ready{false};

}  // namespace

bool prepare_capture_folder(const char* project_number) {
  g_failure_reported = false;
  g_retry_after = {};
  g_folder_ready = false;
  if (g_capture_folder_fd >= 0) ::close(g_capture_folder_fd);
  g_capture_folder_fd = -1;
  if (project_number == nullptr || !is_valid_project_number(project_number)) {
    g_capture_folder.clear();
    const std::filesystem::path root = data_root();
    report_failure_once("目录创建", (root.empty() ? private_fallback_root() : root) / "data" /
                                        (project_number ? project_number : ""), EINVAL);
    return false;
  }
  // Captured traffic goes only into folders that are the operator's alone (made 0700 when missing): in a
  // folder another user made, or may write, he could take the files or replace them while they are
  // written. Where the usual folder is not, the private fallback is used and the operator told where.
  PrivateDataFolder folder = open_private_data_folder({"data", project_number});
  if (folder.fd < 0) {
    g_capture_folder = folder.usual;
    g_failure_reported = true;
    post_message(g_failure_message, "抓包文件目录创建失败: %s; %s; 本次抓包不保存抓包文件",
                 folder.usual_refused.c_str(), folder.refused.c_str());
    return false;
  }
  if (!folder.usual_refused.empty()) {
    const std::string notice = "抓包文件不能存入[" + folder.usual.string() + "]: " + folder.usual_refused +
                               "; 改存入[" + folder.path.string() + "]";
    ui_hooks().AnalysisNotice(analysis_generation(), notice.c_str());
  }
  g_capture_folder = folder.path;
  g_capture_folder_fd = folder.fd;
  folder.fd = -1;
  g_folder_ready = true;
  return true;
}

const std::filesystem::path& capture_folder() { return g_capture_folder; }
int32_t capture_file_sequence() { return g_file_sequence.load(); }
void set_capture_roll_size(uint32_t bytes) { g_roll_size.store(bytes ? bytes : kDefaultRollSize); }
std::filesystem::path current_capture_path() {
  return g_writer.fd >= 0 ? g_writer.path : std::filesystem::path();
}

void save_packet(const CaptureHeader* header, const uint8_t* bytes) {
  if (!live_capture_open() || !g_folder_ready) return;
  if (g_writer.fd < 0 || g_writer.bytes_written > g_roll_size.load(std::memory_order_relaxed)) {
    close_writer();
    if (g_retry_after.time_since_epoch().count() != 0 && clock_now() < g_retry_after) return;
    if (!open_writer(live_capture_info())) return;
  }
  const uint32_t length = header->captured_length;
  const size_t record = 16 + static_cast<size_t>(length);
  if (g_writer.used + record > kWriteBufferSize) {
    if (!flush_writer()) return;
  }
  if (record > kWriteBufferSize) {
    // Larger than the whole buffer (never with libpcap's snapshot lengths): write it directly.
    uint8_t head[16];
    build_record_header(head, *header);
    if (!write_all(g_writer.fd, head, sizeof head) || !write_all(g_writer.fd, bytes, length)) {
      fail_writer(errno);
      return;
    }
    g_writer.flushed += static_cast<off_t>(record);
    note_success();
  } else {
    if (g_writer.used == 0) g_writer.first_buffered = clock_now();
    build_record_header(g_writer.buffer.get() + g_writer.used, *header);
    if (length) std::memcpy(g_writer.buffer.get() + g_writer.used + 16, bytes, length);
    g_writer.used += record;
  }
  uint64_t total = uint64_t{g_writer.bytes_written} + record;
  g_writer.bytes_written = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void flush_capture_file_if_due() {
  if (g_writer.fd < 0 || g_writer.used == 0) return;
  if (clock_now() - g_writer.first_buffered >= kFlushAfter) flush_writer();
}

void flush_capture_file() { flush_writer(); }

void set_capture_clock(CaptureClock clock) { g_clock.store(clock); }

void close_capture() {
  close_writer();
  g_writer.buffer.reset();
  g_writer.path.clear();
}

uint32_t get_captured_count() {
  if (!live_capture_open()) return 0;
  return live_capture_statistics().received;
}

// ---------------------------------------------------------------------------------------------------------
// The temporary one-packet file.

struct TempCaptureReader::Storage {
  wtap_rec rec;
  Buffer buf;
};

TempCaptureReader::TempCaptureReader() : storage_(new Storage) {
  wtap_rec_init(&storage_->rec);
  ws_buffer_init(&storage_->buf, 2048);
}

TempCaptureReader::~TempCaptureReader() {
  wtap_rec_cleanup(&storage_->rec);
  ws_buffer_free(&storage_->buf);
  if (wth_) wtap_close(wth_);
  delete storage_;
}

const void* TempCaptureReader::record() const { return &storage_->rec; }
const union wtap_pseudo_header* TempCaptureReader::pseudo_header() const {
  return &storage_->rec.rec_header.packet_header.pseudo_header;
}
const uint8_t* TempCaptureReader::data() const { return ws_buffer_start_ptr(&storage_->buf); }
int TempCaptureReader::encapsulation() const { return storage_->rec.rec_header.packet_header.pkt_encap; }
CaptureHeader TempCaptureReader::header() const {
  const wtap_rec& rec = storage_->rec;
  CaptureHeader h{};
  h.ts_sec = static_cast<uint32_t>(rec.ts.secs);
  h.ts_frac = rec.ts.nsecs < 0 ? 0u : static_cast<uint32_t>(rec.ts.nsecs);
  h.captured_length = rec.rec_header.packet_header.caplen;
  h.wire_length = rec.rec_header.packet_header.len;
  return h;
}

TempCaptureReader* open_temp_reader(const std::filesystem::path& path) {
  int err = 0;
  gchar* err_info = nullptr;
  wtap* wth = wtap_open_offline(path.c_str(), WTAP_TYPE_AUTO, &err, &err_info, FALSE);
  g_free(err_info);
  if (!wth) return nullptr;
  auto* reader = new TempCaptureReader;
  reader->wth_ = wth;
  gint64 offset = 0;
  err_info = nullptr;
  bool ok = wtap_read(wth, &reader->storage_->rec, &reader->storage_->buf, &err, &err_info, &offset);
  g_free(err_info);
  if (!ok || reader->storage_->rec.rec_type != REC_TYPE_PACKET) {
    delete reader;
    return nullptr;
  }
  return reader;
}

namespace {
TempCaptureReader* g_temp_reader = nullptr;

void close_temp_reader() {
  delete g_temp_reader;
  g_temp_reader = nullptr;
}
}  // namespace

namespace {
// Where the temporary file is (empty: none), and its folder, held open while it is there.
std::filesystem::path g_temp_path;
int g_temp_folder_fd = -1;

// Deletes the temporary file, if any, and lets its folder go.
void drop_temp_file() {
  if (g_temp_folder_fd >= 0) {
    ::unlinkat(g_temp_folder_fd, "temp.cap", 0);
    ::close(g_temp_folder_fd);
  }
  g_temp_folder_fd = -1;
  g_temp_path.clear();
}
}  // namespace

std::filesystem::path temp_capture_path() {
  if (!g_temp_path.empty()) return g_temp_path;
  const std::filesystem::path root = data_root();
  return (root.empty() ? private_fallback_root() : root) / "tmp" / "temp.cap";
}

void set_wiretap_ready(bool ready) { g_wiretap_ready.store(ready); }

TempCaptureReader* write_temp_capture(const CaptureHeader* header, const uint8_t* bytes) {
  close_temp_reader();
  LiveCaptureInfo live = live_capture_info();
  if (!live.open || header == nullptr) return nullptr;
  if (!g_wiretap_ready.load() && !wait_for_dissection_engine(60000)) return nullptr;
  // The file goes only into a folder that is the operator's alone, as the capture files do.
  drop_temp_file();
  PrivateDataFolder folder = open_private_data_folder({"tmp"});
  if (folder.fd < 0) return nullptr;
  g_temp_folder_fd = folder.fd;
  folder.fd = -1;
  g_temp_path = folder.path / "temp.cap";
  // The file is made anew, never through a link planted at its name.
  if (::unlinkat(g_temp_folder_fd, "temp.cap", 0) != 0 && errno != ENOENT) {
    drop_temp_file();
    return nullptr;
  }
  int fd = ::openat(g_temp_folder_fd, "temp.cap", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    drop_temp_file();
    return nullptr;
  }
  uint8_t file_header[24];
  uint8_t record_header[16];
  build_file_header(file_header, live.snaplen, live.link_type);
  build_record_header(record_header, *header);
  bool ok = write_all(fd, file_header, sizeof file_header) && write_all(fd, record_header, sizeof record_header) &&
            (header->captured_length == 0 || write_all(fd, bytes, header->captured_length));
  if (::close(fd) != 0) ok = false;
  // The reader opens the file by a name: the one under the folder held, not the folder's path.
  if (ok) g_temp_reader = open_temp_reader("/proc/self/fd/" + std::to_string(g_temp_folder_fd) + "/temp.cap");
  if (!g_temp_reader) drop_temp_file();
  return g_temp_reader;
}

void remove_temp_capture() {
  close_temp_reader();
  drop_temp_file();
}
