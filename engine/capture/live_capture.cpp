#include "engine/capture/live_capture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/base/messages.h"
#include "engine/alerts/net_filter.h"
#include "engine/packet/packet_record.h"
#include "engine/project/project.h"
#include "platform/privileges.h"


pcap_t* g_capture_handle = nullptr;
std::mutex g_capture_handle_lock;

namespace {

std::atomic<bool> g_stop_requested{false};

std::mutex g_end_reason_lock;
std::string g_end_reason;  // why the last capture ended by itself, until taken

// Wakes the capture loop's wait at a stop (made once, kept for the life of the program).
int wake_fd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void drain_wake_fd() {
  uint64_t value;
  while (::read(wake_fd(), &value, sizeof value) > 0) {
  }
}

std::mutex g_published_lock;
LiveCaptureInfo g_published;
LiveCaptureStatistics g_published_stats;
std::atomic<bool> g_live_open{false};

constexpr auto kStatisticsInterval = std::chrono::milliseconds(200);
// At most this many packets per read: under a sustained flood libpcap's ring never runs dry, and a read
// of "all there is" would never return to publish the statistics or flush the capture file.
constexpr int kPacketsPerDispatch = 1024;

void publish_statistics(pcap_t* handle) {
  struct pcap_stat stats {};
  if (pcap_stats(handle, &stats) != 0) return;
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_published_stats.received = stats.ps_recv;
  g_published_stats.dropped = stats.ps_drop;
  g_published_stats.interface_dropped = stats.ps_ifdrop;
}

// libpcap's header becomes the engine's own header, field by field.
void on_packet(u_char*, const struct pcap_pkthdr* h, const u_char* bytes) {
  CaptureHeader header;
  header.ts_sec = static_cast<uint32_t>(h->ts.tv_sec);
  header.ts_frac = static_cast<uint32_t>(h->ts.tv_usec);
  header.captured_length = h->caplen;
  header.wire_length = h->len;
  handle_captured_packet(nullptr, &header, bytes);
}

// Why an adapter did not open (or opened with a warning) is posted: nothing waits for the operator's OK.
PostedMessageKind g_adapter_message;

pcap_t* open_adapter(const char* device_name, int snaplen, int promiscuous) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create(device_name, errbuf);
  if (handle == nullptr) {
    post_message(g_adapter_message, "网卡[%s]打开失败: %s", device_name, errbuf);
    return nullptr;
  }
  pcap_set_snaplen(handle, snaplen);
  pcap_set_promisc(handle, promiscuous != 0 ? 1 : 0);
  pcap_set_timeout(handle, kCaptureReadTimeoutMs);
  pcap_set_buffer_size(handle, kCaptureBufferBytes);
  int status;
  {
    // The capture capabilities are effective in this thread only while the adapter is opened.
    platform::CaptureCapabilities capabilities;
    status = pcap_activate(handle);
  }
  if (status < 0) {
    const char* detail = pcap_geterr(handle);
    if (status == PCAP_ERROR && detail && *detail) {
      post_message(g_adapter_message, "网卡[%s]打开失败: %s", device_name, detail);
    } else if (detail && *detail) {
      post_message(g_adapter_message, "网卡[%s]打开失败: %s (%s)", device_name, pcap_statustostr(status), detail);
    } else {
      post_message(g_adapter_message, "网卡[%s]打开失败: %s", device_name, pcap_statustostr(status));
    }
    pcap_close(handle);
    return nullptr;
  }
  // Every analysis reads Ethernet frames: an adapter of another link type ("any", nflog, nfqueue, bus and
  // Bluetooth monitors) would fill the trees with addresses read from the wrong bytes.
  const int link_type = pcap_datalink(handle);
  if (link_type != DLT_EN10MB) {
    const char* name = pcap_datalink_val_to_name(link_type);
    post_message(g_adapter_message, "网卡[%s]的链路类型(%s)不是以太网, 不能抓包", device_name, name ? name : std::to_string(link_type).c_str());
    pcap_close(handle);
    return nullptr;
  }
  if (status > 0) {
    const char* detail = pcap_geterr(handle);
    post_message(g_adapter_message, "网卡[%s]: %s%s%s", device_name, pcap_statustostr(status), detail && *detail ? " - " : "",
                 detail ? detail : "");
  }
  return handle;
}

// Compiles and installs the filter; true when it is in force. The two messages are shown once per start.
bool install_filter(pcap_t* handle, const char* device_name, const std::string& expression) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  bpf_u_int32 net = 0;
  bpf_u_int32 mask = 0;
  if (pcap_lookupnet(device_name, &net, &mask, errbuf) < 0) {
    net = 0;
    mask = 0x00FFFFFF;
  }
  struct bpf_program program {};
  if (pcap_compile(handle, &program, expression.c_str(), 1, mask) < 0) {
    show_message("过滤器配置不正确，忽略...!");
    return false;
  }
  int installed = pcap_setfilter(handle, &program);
  pcap_freecode(&program);
  if (installed < 0) {
    show_message("过滤器未能生效...");
    return false;
  }
  return true;
}

}  // namespace

std::string build_filter_expression(const PtrList* filters) {
  std::string expression;
  if (filters == nullptr) return expression;
  for (uint8_t kind = kFilterAddress; kind <= kFilterSize; ++kind) {
    std::string clause;
    for (FilterRecord* record : filters->items<FilterRecord>()) {
      if (record == nullptr || record->kind != kind) continue;
      if (!clause.empty()) clause += " or ";
      clause.append(record->expression, strnlen(record->expression, sizeof record->expression));
    }
    if (clause.empty()) continue;
    if (!expression.empty()) expression += " and ";
    expression += "(" + clause + ")";
  }
  return expression;
}

void arm_capture() {
  {
    std::lock_guard<std::mutex> lock(g_end_reason_lock);
    g_end_reason.clear();
  }
  g_stop_requested.store(false);
  drain_wake_fd();
}

void request_capture_stop() {
  std::lock_guard<std::mutex> lock(g_capture_handle_lock);
  g_stop_requested.store(true);
  if (g_capture_handle != nullptr) pcap_breakloop(g_capture_handle);
  uint64_t one = 1;
  if (::write(wake_fd(), &one, sizeof one) < 0) {
    // The counter is full: a wake-up is pending anyway.
  }
}

bool capture_stop_requested() { return g_stop_requested.load(); }

std::string take_capture_end_reason() {
  std::lock_guard<std::mutex> lock(g_end_reason_lock);
  std::string reason;
  reason.swap(g_end_reason);
  return reason;
}

void close_live_capture() {
  withdraw_live_capture();
  std::lock_guard<std::mutex> lock(g_capture_handle_lock);
  if (g_capture_handle != nullptr) {
    pcap_close(g_capture_handle);
    g_capture_handle = nullptr;
  }
}

void publish_live_capture(int link_type, int snaplen) {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_published.open = true;
  g_published.link_type = link_type;
  g_published.snaplen = snaplen;
  g_published_stats = {};
  g_live_open.store(true, std::memory_order_release);
}

void withdraw_live_capture() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_live_open.store(false, std::memory_order_release);
  g_published = {};
  g_published_stats = {};
}

LiveCaptureInfo live_capture_info() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  return g_published;
}

bool live_capture_open() { return g_live_open.load(std::memory_order_acquire); }

LiveCaptureStatistics live_capture_statistics() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  return g_published_stats;
}

int run_capture(const char* device_name, int promiscuous) {
  load_performance_settings();
  g_filter_in_force.store(false);
  if (g_stop_requested.load()) return 0;

  const ProjectInfo* project = g_project;
  const int snaplen = (project != nullptr && project->analysis_method == kMethodFastIpOnly) ? 96 : 65535;
  pcap_t* handle = open_adapter(device_name, snaplen, promiscuous);
  if (handle == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(g_capture_handle_lock);
    if (g_stop_requested.load()) {
      // The stop came while the adapter was being opened: the capture never starts.
      pcap_close(handle);
      return 0;
    }
    g_capture_handle = handle;
  }
  publish_live_capture(pcap_datalink(handle), pcap_snapshot(handle));

  std::string expression = build_filter_expression(project ? project->filters : nullptr);
  if (!expression.empty() && install_filter(handle, device_name, expression)) g_filter_in_force.store(true);

  prepare_capture_folder(project ? project->number : nullptr);
  reload_netdatafilter();

  // The loop reads without blocking and waits in poll, so that it wakes at least every 200 ms to publish
  // the statistics (the counter the status row shows stays current on an idle link) and at once at a stop.
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  const bool polling = pcap_setnonblock(handle, 1, errbuf) == 0 && pcap_get_selectable_fd(handle) >= 0;
  pollfd waits[2] = {{pcap_get_selectable_fd(handle), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
  auto next_statistics = std::chrono::steady_clock::now();
  bool adapter_lost = false;
  while (!g_stop_requested.load(std::memory_order_relaxed)) {
    int result = pcap_dispatch(handle, kPacketsPerDispatch, on_packet, nullptr);
    auto now = std::chrono::steady_clock::now();
    if (now >= next_statistics || result < 0) {
      publish_statistics(handle);
      next_statistics = now + kStatisticsInterval;
    }
    flush_capture_file_if_due();
    if (result == PCAP_ERROR_BREAK) break;
    if (result == PCAP_ERROR) {
      adapter_lost = true;
      break;
    }
    if (result == 0 && polling) {
      int ready = ::poll(waits, 2, static_cast<int>(kStatisticsInterval.count()));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(waits[0].revents & POLLIN)) {
        // The adapter went away: the next read reports the library's reason.
        result = pcap_dispatch(handle, kPacketsPerDispatch, on_packet, nullptr);
        if (result == PCAP_ERROR) {
          adapter_lost = true;
          break;
        }
        if (result == 0) sleep_ms(static_cast<unsigned>(kStatisticsInterval.count()));
      }
    }
  }
  // What was captured reaches the disk before anything else happens: the service thread closes the file
  // when it takes the ended capture down.
  flush_capture_file();
  if (adapter_lost) {
    // The live handle is withdrawn at once, so that the status row no longer shows a capture running. The
    // reason is told once the service thread has taken the capture down (a message box waits for the
    // operator, and the file must not stay open meanwhile).
    publish_statistics(handle);
    withdraw_live_capture();
    std::lock_guard<std::mutex> lock(g_end_reason_lock);
    g_end_reason = std::string("网卡[") + device_name + "]抓包中止: " + pcap_geterr(handle);
    return 0;
  }
  publish_statistics(handle);
  return 0;
}
