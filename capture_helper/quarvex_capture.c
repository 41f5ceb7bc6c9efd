/* quarvex-capture: the only program of the system that holds the capture capabilities. The window program
 * starts it for each live run; it opens one adapter and hands the frames over on its standard output
 * (capture_protocol.h), and pcap_stats every 200 ms on descriptor 3, until its standard input ends or
 * carries a byte (the stop), or its parent dies.
 *
 *   quarvex-capture <device> <capture length> <promiscuous 0|1> <read time-out ms> <parent pid>
 *
 * and the filter expression on descriptor 4 (a regular file of at most 1 MiB). Links the C library and
 * libpcap only. At its start it forgets its environment, closes every descriptor but 0 to 4, sets
 * no-new-privs and a parent-death signal, and keeps cap_net_raw and cap_net_admin in its permitted set
 * only; they are effective only while pcap_activate opens the adapter, and then leave every set. The device must be an Ethernet or loopback
 * interface of the system. The filter is compiled here, in a child process bounded in memory and time,
 * once before the adapter is opened and once more for the open adapter; the stop is heard meanwhile.
 * Every refusal is a text for the operator. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "capture_protocol.h"

extern char** environ;

/* ---- the statistics ---- */

static pcap_t* g_handle; /* the open adapter, NULL before */
static int64_t g_next_statistics;
static const int64_t kStatisticsMs = 200;

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Every 200 ms pcap_stats goes out on the statistics pipe, whatever the frames' pipe holds: the window
 * program's counters keep moving while it works through a backlog. A figure that does not fit is dropped
 * (the next one follows). */
static void statistics_tick(void) {
  if (g_handle == NULL) return;
  const int64_t now = now_ms();
  if (now < g_next_statistics) return;
  g_next_statistics = now + kStatisticsMs;
  struct pcap_stat stats;
  memset(&stats, 0, sizeof stats);
  if (pcap_stats(g_handle, &stats) != 0) return;
  struct CaptureStatistics body = {stats.ps_recv, stats.ps_drop, stats.ps_ifdrop};
  ssize_t n = write(kHelperStatisticsFd, &body, sizeof body);
  (void)n;
}

/* ---- the output stream ---- */

static unsigned char g_out[1 << 20];
static size_t g_out_used;

/* Writes what is buffered. The record pipe does not block: while it is full the statistics still go out. */
static void flush_out(void) {
  size_t done = 0;
  while (done < g_out_used) {
    ssize_t n = write(STDOUT_FILENO, g_out + done, g_out_used - done);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, (int)kStatisticsMs);
      statistics_tick();
      continue;
    }
    _exit(3); /* the window program is gone */
  }
  g_out_used = 0;
}

static void emit(uint32_t type, const void* first, size_t first_length, const void* second, size_t second_length) {
  struct CaptureRecordHead head = {type, (uint32_t)(first_length + second_length)};
  if (g_out_used + sizeof head + first_length + second_length > sizeof g_out) flush_out();
  memcpy(g_out + g_out_used, &head, sizeof head);
  g_out_used += sizeof head;
  if (first_length) memcpy(g_out + g_out_used, first, first_length);
  g_out_used += first_length;
  if (second_length) memcpy(g_out + g_out_used, second, second_length);
  g_out_used += second_length;
}

static void emit_text(uint32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void emit_text(uint32_t type, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if ((size_t)n >= sizeof text) n = (int)sizeof text - 1;
  emit(type, text, (size_t)n, NULL, 0);
}

/* A refusal ends the helper: the text, then the end. */
static void refuse(const char* format, ...) __attribute__((format(printf, 1, 2), noreturn));
static void refuse(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  emit(kRecordRefused, text, strlen(text), NULL, 0);
  emit(kRecordEnd, NULL, 0, NULL, 0);
  flush_out();
  _exit(2);
}

/* ---- capabilities ---- */

static int get_caps(struct __user_cap_data_struct data[2]) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return (int)syscall(SYS_capget, &header, data);
}

static int set_caps(struct __user_cap_data_struct data[2]) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return (int)syscall(SYS_capset, &header, data);
}

static const uint32_t kCaptureBits = (1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN); /* both in word 0 */

/* Keeps cap_net_raw and cap_net_admin in the permitted set only (not effective), nothing else anywhere. */
static int keep_capture_caps_permitted(void) {
  struct __user_cap_data_struct data[2];
  if (get_caps(data) != 0) return -1;
  data[0].permitted &= kCaptureBits;
  data[0].effective = 0;
  data[0].inheritable = 0;
  data[1].permitted = data[1].effective = data[1].inheritable = 0;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return set_caps(data);
}

static void raise_capture_caps(void) {
  struct __user_cap_data_struct data[2];
  if (get_caps(data) != 0) return;
  data[0].effective = data[0].permitted & kCaptureBits;
  set_caps(data);
}

/* No capability in any set afterwards; 0 when that holds. */
static int drop_all_caps(void) {
  struct __user_cap_data_struct data[2];
  memset(data, 0, sizeof data);
  if (set_caps(data) != 0) return -1;
  if (get_caps(data) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (data[i].permitted || data[i].effective || data[i].inheritable) return -1;
  }
  return 0;
}

/* ---- start ---- */

static int parse_number(const char* text, long low, long high, long* value) {
  if (text == NULL || *text == '\0') return -1;
  char* end = NULL;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return -1;
  *value = v;
  return 0;
}

static int device_name_is_plain(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n >= IFNAMSIZ || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p <= 0x20 || *p == 0x7F || *p == '/' || *p == ':') return 0;
  }
  return 1;
}

static const char* hardware_type_name(int type) {
  switch (type) {
    case ARPHRD_TUNNEL: return "IPIP";
    case ARPHRD_TUNNEL6: return "IP6IP6";
    case ARPHRD_SIT: return "SIT";
    case ARPHRD_IPGRE: return "GRE";
    case 824: return "NETLINK"; /* ARPHRD_NETLINK: nlmon */
    case ARPHRD_NONE: return "NONE";
    case ARPHRD_PPP: return "PPP";
    case ARPHRD_IEEE80211: return "IEEE802_11";
    case ARPHRD_IEEE80211_RADIOTAP: return "IEEE802_11_RADIO";
    case 280: return "CAN"; /* ARPHRD_CAN */
    case ARPHRD_INFINIBAND: return "INFINIBAND";
    case ARPHRD_IEEE802154: return "IEEE802_15_4";
    case 519: return "RAW"; /* ARPHRD_RAWIP */
    default: return NULL;
  }
}

/* The device must be an interface of this network namespace carrying Ethernet frames (or loopback). */
static void check_device(const char* device) {
  if (!device_name_is_plain(device)) refuse("网卡名称不正确, 不能抓包");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) refuse("网卡[%s]打开失败: %s", device, strerror(errno));
  struct ifreq request;
  memset(&request, 0, sizeof request);
  memcpy(request.ifr_name, device, strlen(device));
  int rc = ioctl(fd, SIOCGIFHWADDR, &request);
  int saved = errno;
  close(fd);
  if (rc != 0) {
    if (saved == ENODEV) refuse("网卡[%s]打开失败: 系统中没有这个网卡", device);
    refuse("网卡[%s]打开失败: %s", device, strerror(saved));
  }
  const int type = request.ifr_hwaddr.sa_family;
  if (type == ARPHRD_ETHER || type == ARPHRD_LOOPBACK) return;
  const char* name = hardware_type_name(type);
  if (name) refuse("网卡[%s]的链路类型(%s)不是以太网, 不能抓包", device, name);
  refuse("网卡[%s]的链路类型(ARPHRD %d)不是以太网, 不能抓包", device, type);
}

/* The reason libpcap gives for a status: its detail when that already says the status (libpcap often puts
 * the status text itself there), else the status text followed by the detail in brackets. */
static void describe_status(char* out, size_t size, int status, const char* detail) {
  const char* text = pcap_statustostr(status);
  if (detail == NULL || *detail == '\0') snprintf(out, size, "%s", text);
  else if (strstr(detail, text) != NULL) snprintf(out, size, "%s", detail);
  else snprintf(out, size, "%s (%s)", text, detail);
}

static pcap_t* open_adapter(const char* device, int snaplen, int promiscuous, int timeout_ms) {
  char errbuf[PCAP_ERRBUF_SIZE] = {0};
  pcap_t* handle = pcap_create(device, errbuf);
  if (handle == NULL) refuse("网卡[%s]打开失败: %s", device, errbuf);
  pcap_set_snaplen(handle, snaplen);
  pcap_set_promisc(handle, promiscuous);
  pcap_set_timeout(handle, timeout_ms);
  /* Enough to ride out a pause of the window program's capture thread (a slow disk). */
  pcap_set_buffer_size(handle, 64 * 1024 * 1024);
  raise_capture_caps();
  int status = pcap_activate(handle);
  if (drop_all_caps() != 0) refuse("网卡[%s]打开失败: 抓包程序不能放弃它的权限", device);
  if (status < 0) {
    const char* detail = pcap_geterr(handle);
    if (status == PCAP_ERROR && detail && *detail) refuse("网卡[%s]打开失败: %s", device, detail);
    char reason[2 * PCAP_ERRBUF_SIZE];
    describe_status(reason, sizeof reason, status, detail);
    refuse("网卡[%s]打开失败: %s", device, reason);
  }
  const int link_type = pcap_datalink(handle);
  if (link_type != DLT_EN10MB) {
    const char* name = pcap_datalink_val_to_name(link_type);
    if (name) refuse("网卡[%s]的链路类型(%s)不是以太网, 不能抓包", device, name);
    refuse("网卡[%s]的链路类型(%d)不是以太网, 不能抓包", device, link_type);
  }
  if (status > 0) {
    const char* text = pcap_statustostr(status);
    const char* detail = pcap_geterr(handle);
    if (detail == NULL || *detail == '\0' || strstr(detail, text) != NULL) {
      emit_text(kRecordWarning, "网卡[%s]: %s", device, detail && *detail ? detail : text);
    } else {
      emit_text(kRecordWarning, "网卡[%s]: %s - %s", device, text, detail);
    }
  }
  return handle;
}

/* ---- the filter ---- */

/* The bounds of one compile of the filter. libpcap's optimiser grows fast with the number of alternatives:
 * some hundred host terms take seconds, some thousand would take gigabytes and hours. */
#define kCompileMemoryBytes (512L * 1024 * 1024)
#define kCompileSeconds 30

/* The filter expression from its descriptor: a regular file of at most kHelperFilterMaxBytes, read from its
 * start. Anything else (a pipe, a FIFO, a device, a longer file), and an expression with a NUL inside (it
 * would silently cut the expression), is refused as a wrong argument at once: a read from it could block
 * or fill the helper's memory before any stop is heard. */
static char* read_filter(void) {
  struct stat info;
  if (fstat(kHelperFilterFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      info.st_size > kHelperFilterMaxBytes) {
    refuse("抓包程序的参数不正确");
  }
  /* One byte more than the bound: a file that grew since fstat is noticed too. */
  char* text = malloc((size_t)kHelperFilterMaxBytes + 2);
  if (text == NULL) refuse("抓包程序的参数不正确");
  size_t size = 0;
  while (size <= (size_t)kHelperFilterMaxBytes) {
    ssize_t n = pread(kHelperFilterFd, text + size, (size_t)kHelperFilterMaxBytes + 1 - size, (off_t)size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse("抓包程序的参数不正确");
    if (n == 0) break;
    size += (size_t)n;
  }
  close(kHelperFilterFd);
  text[size] = '\0';
  if (size > (size_t)kHelperFilterMaxBytes || strlen(text) != size) refuse("抓包程序的参数不正确");
  return text;
}

/* A byte on standard input, or its end, is the stop. */
static int stop_asked(struct pollfd* control, int timeout_ms) {
  control->revents = 0;
  if (poll(control, 1, timeout_ms) <= 0) return 0;
  return (control->revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

/* The child that compiles: bounded, with no capability and no descriptor of the helper's streams; writes
 * the instruction count and the instructions on its pipe. */
static void compile_child(pcap_t* handle, const char* expression, bpf_u_int32 mask, int result_fd, pid_t helper) {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != helper) _exit(4);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  close(kHelperStatisticsFd);
  if (drop_all_caps() != 0) _exit(4);
  struct rlimit memory = {(rlim_t)kCompileMemoryBytes, (rlim_t)kCompileMemoryBytes};
  struct rlimit processor = {(rlim_t)kCompileSeconds, (rlim_t)kCompileSeconds + 1};
  if (setrlimit(RLIMIT_DATA, &memory) != 0 || setrlimit(RLIMIT_CPU, &processor) != 0) _exit(4);
  struct bpf_program program;
  memset(&program, 0, sizeof program);
  if (pcap_compile(handle, &program, expression, 1, mask) < 0) _exit(1);
  const uint32_t count = program.bf_len;
  const char* bytes = (const char*)program.bf_insns;
  size_t left = (size_t)count * sizeof(struct bpf_insn);
  if (write(result_fd, &count, sizeof count) != (ssize_t)sizeof count) _exit(3);
  while (left > 0) {
    ssize_t n = write(result_fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    bytes += n;
    left -= (size_t)n;
  }
  _exit(0);
}

enum { kCompileStopped = -1, kCompileFailed = 0, kCompiled = 1 };

/* Compiles the expression for the handle (one opened dead or the open adapter) in a child process limited to
 * kCompileMemoryBytes of data and kCompileSeconds of processor and of wall-clock time, while the helper
 * listens for the stop. kCompiled with the program filled (pcap_freecode frees it); kCompileFailed when the
 * expression does not compile within those bounds; kCompileStopped when the stop came (the child is gone). */
static int compile_bounded(pcap_t* handle, const char* expression, bpf_u_int32 mask, struct bpf_program* program) {
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) return kCompileFailed;
  const pid_t helper = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(result[0]);
    close(result[1]);
    return kCompileFailed;
  }
  if (child == 0) {
    close(result[0]);
    compile_child(handle, expression, mask, result[1], helper);
  }
  close(result[1]);

  const int64_t deadline = now_ms() + (int64_t)kCompileSeconds * 1000;
  unsigned char* bytes = NULL;
  size_t size = 0, capacity = 0;
  int outcome = kCompileFailed;
  int stopped = 0;
  struct pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {result[0], POLLIN, 0}};
  for (;;) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    waits[0].revents = waits[1].revents = 0;
    const int ready = poll(waits, 2, left > 1000 ? 1000 : (int)left);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (waits[0].revents) {
      stopped = 1;
      break;
    }
    if (size == capacity) {
      size_t grown_capacity = capacity ? capacity * 2 : 65536;
      if (grown_capacity > (size_t)kCompileMemoryBytes) break;
      unsigned char* grown = realloc(bytes, grown_capacity);
      if (grown == NULL) break;
      bytes = grown;
      capacity = grown_capacity;
    }
    const ssize_t n = read(result[0], bytes + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome = kCompiled; /* the child is done: its exit status and what it wrote tell the rest */
      break;
    }
    size += (size_t)n;
  }
  close(result[0]);
  kill(child, SIGKILL); /* gone already unless a bound or the stop ended the wait */
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) {
    free(bytes);
    return kCompileStopped;
  }
  uint32_t count = 0;
  if (outcome == kCompiled && WIFEXITED(status) && WEXITSTATUS(status) == 0 && size >= sizeof count) {
    memcpy(&count, bytes, sizeof count);
    if (count > 0 && size == sizeof count + (size_t)count * sizeof(struct bpf_insn)) {
      struct bpf_insn* instructions = malloc((size_t)count * sizeof(struct bpf_insn));
      if (instructions != NULL) {
        memcpy(instructions, bytes + sizeof count, (size_t)count * sizeof(struct bpf_insn));
        program->bf_len = count;
        program->bf_insns = instructions;
        free(bytes);
        return kCompiled;
      }
    }
  }
  free(bytes);
  return kCompileFailed;
}

static bpf_u_int32 filter_mask(const char* device) {
  char errbuf[PCAP_ERRBUF_SIZE] = {0};
  bpf_u_int32 net = 0, mask = 0;
  if (pcap_lookupnet(device, &net, &mask, errbuf) < 0) mask = 0x00FFFFFF;
  return mask;
}

/* Before the adapter is opened: does the expression compile within the bounds? The adapters the helper
 * accepts (Ethernet and loopback) all carry Ethernet frames, so the check compiles for that link type. 1
 * when it does; tells the operator when it does not; ends the helper on a stop. */
static int check_filter(const char* expression, int snaplen, bpf_u_int32 mask) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, snaplen);
  struct bpf_program program;
  memset(&program, 0, sizeof program);
  const int outcome = dead ? compile_bounded(dead, expression, mask, &program) : kCompileFailed;
  if (dead) pcap_close(dead);
  if (outcome == kCompileStopped) {
    emit(kRecordEnd, NULL, 0, NULL, 0);
    flush_out();
    _exit(0);
  }
  if (outcome == kCompiled) {
    pcap_freecode(&program);
    return 1;
  }
  emit_text(kRecordMessage, "过滤器配置不正确，忽略...!");
  flush_out();
  return 0;
}

/* Compiles the expression again for the open adapter (libpcap's code for Linux's sockets differs from the
 * one for a file: VLAN tags) and installs it. kCompiled when the filter is in force, kCompileFailed when it
 * is not (the operator is told), kCompileStopped on a stop. */
static int install_filter(pcap_t* handle, const char* expression, bpf_u_int32 mask) {
  struct bpf_program program;
  memset(&program, 0, sizeof program);
  const int outcome = compile_bounded(handle, expression, mask, &program);
  if (outcome == kCompileStopped) return kCompileStopped;
  if (outcome != kCompiled) {
    emit_text(kRecordMessage, "过滤器配置不正确，忽略...!");
    return kCompileFailed;
  }
  int installed = pcap_setfilter(handle, &program);
  pcap_freecode(&program);
  if (installed < 0) {
    emit_text(kRecordMessage, "过滤器未能生效...");
    return kCompileFailed;
  }
  return kCompiled;
}

/* ---- the capture ---- */

static void on_packet(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  (void)user;
  struct CapturePacketHead head = {(uint32_t)h->ts.tv_sec, (uint32_t)h->ts.tv_usec, h->caplen, h->len};
  emit(kRecordPacket, &head, sizeof head, bytes, h->caplen);
}

/* The last figures go in the record stream, after the last frame. */
static void emit_statistics(pcap_t* handle) {
  struct pcap_stat stats;
  memset(&stats, 0, sizeof stats);
  if (pcap_stats(handle, &stats) != 0) return;
  struct CaptureStatistics body = {stats.ps_recv, stats.ps_drop, stats.ps_ifdrop};
  emit(kRecordStatistics, &body, sizeof body, NULL, 0);
}

int main(int argc, char** argv) {
  /* Nothing of the caller's environment or descriptors comes along. */
  environ = NULL;
  if (syscall(SYS_close_range, (unsigned)kHelperFilterFd + 1, ~0u, 0u) != 0) {
    for (long fd = sysconf(_SC_OPEN_MAX) - 1; fd > kHelperFilterFd; --fd) close((int)fd);
  }
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  fcntl(kHelperStatisticsFd, F_SETFL, fcntl(kHelperStatisticsFd, F_GETFL) | O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (keep_capture_caps_permitted() != 0) refuse("抓包程序不能设置它的权限");

  long snaplen = 0, promiscuous = 0, timeout_ms = 0, parent = 0;
  if (argc != kHelperArgCount || parse_number(argv[kHelperArgSnaplen], 1, kCaptureMaxSnaplen, &snaplen) != 0 ||
      parse_number(argv[kHelperArgPromiscuous], 0, 1, &promiscuous) != 0 ||
      parse_number(argv[kHelperArgTimeout], 1, 60000, &timeout_ms) != 0 ||
      parse_number(argv[kHelperArgParent], 1, INT_MAX, &parent) != 0) {
    refuse("抓包程序的参数不正确");
  }
  /* The parent may have died before the parent-death signal was set. */
  if (getppid() != (pid_t)parent) _exit(4);
  const char* device = argv[kHelperArgDevice];
  char* filter = read_filter();

  check_device(device);
  /* The filter is compiled before any adapter is opened: one that does not compile within the bounds never
     has an adapter opened (in promiscuous mode) while it is tried. The capture then runs without it. */
  int filtered = 0;
  bpf_u_int32 mask = 0;
  if (*filter != '\0') {
    mask = filter_mask(device);
    filtered = check_filter(filter, (int)snaplen, mask);
  }
  pcap_t* handle = open_adapter(device, (int)snaplen, (int)promiscuous, (int)timeout_ms);
  struct CaptureOpened opened;
  opened.link_type = pcap_datalink(handle);
  opened.snaplen = pcap_snapshot(handle);
  opened.filter_in_force = 0;
  if (filtered) {
    const int outcome = install_filter(handle, filter, mask);
    if (outcome == kCompileStopped) {
      emit(kRecordEnd, NULL, 0, NULL, 0);
      flush_out();
      pcap_close(handle);
      return 0;
    }
    opened.filter_in_force = outcome == kCompiled;
  }
  free(filter);
  emit(kRecordOpened, &opened, sizeof opened, NULL, 0);
  flush_out();
  g_handle = handle;

  char errbuf[PCAP_ERRBUF_SIZE] = {0};
  const int selectable = pcap_setnonblock(handle, 1, errbuf) == 0 ? pcap_get_selectable_fd(handle) : -1;
  struct pollfd control = {STDIN_FILENO, POLLIN, 0};
  struct pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {selectable, POLLIN, 0}};
  int lost = 0;
  for (;;) {
    int result = pcap_dispatch(handle, 1024, on_packet, NULL);
    statistics_tick();
    if (result == PCAP_ERROR) {
      lost = 1;
      break;
    }
    if (result > 0) {
      flush_out();
      if (stop_asked(&control, 0)) break;
      continue;
    }
    flush_out();
    if (selectable < 0) {
      if (stop_asked(&control, (int)kStatisticsMs)) break;
      continue;
    }
    waits[0].revents = waits[1].revents = 0;
    int ready = poll(waits, 2, (int)kStatisticsMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (waits[0].revents) break;
    if ((waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(waits[1].revents & POLLIN)) {
      /* The adapter went away: the next read gives libpcap's reason. */
      result = pcap_dispatch(handle, 1024, on_packet, NULL);
      if (result == PCAP_ERROR) {
        lost = 1;
        break;
      }
      if (result == 0 && stop_asked(&control, (int)kStatisticsMs)) break;
    }
  }
  emit_statistics(handle);
  if (lost) emit_text(kRecordLost, "%s", pcap_geterr(handle));
  emit(kRecordEnd, NULL, 0, NULL, 0);
  flush_out();
  pcap_close(handle);
  return 0;
}
