/*
 * Asks the configured update servers for the newest version and publishes the answer through
 * process-wide results. run_version_check builds each server's URL. http_get resolves the host
 * through the replaceable look-up, connects with a time limit, sends one request line with no
 * version or headers, and reads the raw reply. parse_version_answer then fills the result fields
 * and sets g_version_answered last, with release, so the GUI thread, reading it with acquire, sees
 * complete results. CVersionCheckThread runs this once off the GUI thread.
 */
#include "ui/version_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/config/text_helpers.h"
#include "platform/ini_file.h"

const char kVersionRequestPath[] = "kestravolupdate/version.php";

std::atomic<bool> g_version_answered{false};
int g_obsolete_level = 0;
bool g_new_version_available = false;
char g_new_version_url[1024] = {};
char g_news_url[1024] = {};
char g_version_help_url[1024] = {};

// Clears the flag first; the header requires that no check runs meanwhile.
void reset_version_results() {
  g_version_answered.store(false, std::memory_order_release);
  g_obsolete_level = 0;
  g_new_version_available = false;
  g_new_version_url[0] = '\0';
  g_news_url[0] = '\0';
  g_version_help_url[0] = '\0';
}

namespace {

// Defaults to getaddrinfo; set_host_lookup(nullptr) goes back to it.
HostLookup g_host_lookup = ::getaddrinfo;

constexpr std::size_t kUrlMax = 1024;

// Owns the descriptor so every early return of http_get closes it; copying is deleted so it is
// closed once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until the socket is ready for the events or the time is up; false on time-out or error.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    // A signal interruption repeats the poll with the whole time-out; r == 0 is a time-out.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool connect_with_timeout(int fd, const sockaddr* address, socklen_t size, int timeout_ms) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  // The socket stays non-blocking afterwards, so send and recv report EAGAIN instead of blocking
  // and rely on wait_ready.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(fd, address, size) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!wait_ready(fd, POLLOUT, timeout_ms)) return false;
    int error = 0;
    socklen_t n = sizeof error;
    // Writability only means the connect finished; SO_ERROR tells whether it succeeded or was
    // refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0 || error != 0) return false;
  }
  return true;
}

bool send_all(int fd, const char* data, std::size_t size, int timeout_ms) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error rather than a SIGPIPE for the
    // process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_ready(fd, POLLOUT, timeout_ms)) return false;
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Decimal number of the whole text, or -1.
long parse_decimal(const char* text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > 65535) return -1;
  }
  return value;
}

}  // namespace

void set_host_lookup(HostLookup lookup) { g_host_lookup = lookup ? lookup : ::getaddrinfo; }

bool http_get(const char* url, char* buffer, std::size_t* length, int timeout_ms) {
  // The capacity is taken before *length is zeroed, so every failure reports zero bytes.
  const std::size_t capacity = *length;
  *length = 0;
  if (!url) return false;
  const std::size_t url_length = std::strlen(url);
  if (url_length > kUrlMax || strncasecmp(url, "http://", 7) != 0) return false;
  const char* rest = url + 7;
  const char* slash = std::strchr(rest, '/');
  if (!slash) return false;
  std::string host(rest, slash);
  const char* path = slash + 1;
  std::string port = "80";
  if (std::size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.erase(colon);
    long value = parse_decimal(port.c_str());
    if (value <= 0) return false;
  }
  if (host.empty()) return false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that does not resolve fails here (getaddrinfo also takes a dotted address text).
  if (g_host_lookup(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  // SOCK_CLOEXEC keeps the socket out of programs started by exec.
  Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  bool connected = socket.fd() >= 0 && connect_with_timeout(socket.fd(), found->ai_addr, found->ai_addrlen, timeout_ms);
  ::freeaddrinfo(found);
  if (!connected) return false;

  // For the version check this is "GET /kestravolupdate/version.php\r\n".
  std::string request = "GET /";
  request += path;
  request += "\r\n";
  if (!send_all(socket.fd(), request.data(), request.size(), timeout_ms)) return false;

  std::size_t received = 0;
  while (received < capacity) {
    // Each wait gets the whole time-out. Going silent ends the read but still returns true with
    // whatever arrived.
    if (!wait_ready(socket.fd(), POLLIN, timeout_ms)) break;
    ssize_t n = ::recv(socket.fd(), buffer + received, capacity - received, 0);
    if (n < 0 && errno == EINTR) continue;
    // A wake-up with nothing to read loops back to poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // n == 0 is the peer closing; other errors also end the read.
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  *length = received;
  return true;
}

void parse_version_answer(const char* buffer, std::size_t length) {
  // An answer of 1024 bytes or more is dropped, which also leaves room for the terminator in text.
  if (!buffer || length >= kVersionAnswerCapacity) return;
  char text[kVersionAnswerCapacity];
  std::memcpy(text, buffer, length);
  text[length] = '\0';
  trim_text(text);
  // Every field fits: the whole answer is shorter than each target.
  char f1[kVersionAnswerCapacity], f2[kVersionAnswerCapacity], f3[kVersionAnswerCapacity];
  char f4[kVersionAnswerCapacity], f5[kVersionAnswerCapacity], f6[kVersionAnswerCapacity];
  // Anything other than exactly six fields leaves every result untouched.
  if (scan_fields(text, "%s|%s|%s|%s|%s|%s", f1, f2, f3, f4, f5, f6) != 6) return;
  if (strcasecmp(f1, "true") != 0) return;
  g_obsolete_level = std::atoi(f2);
  // Compared with 500: "true|0|501|…" sets the flag and URL, while "true|0|500|…" changes neither,
  // though the news and help pages are still stored.
  if (std::atoi(f3) > kOwnVersionLevel) {
    g_new_version_available = true;
    std::snprintf(g_new_version_url, sizeof g_new_version_url, "%s", f4);
  }
  std::snprintf(g_news_url, sizeof g_news_url, "%s", f5);
  std::snprintf(g_version_help_url, sizeof g_version_help_url, "%s", f6);
  // Stored last so a reader that sees true also sees every field written above.
  g_version_answered.store(true, std::memory_order_release);
}

std::vector<std::string> update_server_hosts(const std::filesystem::path& system_cfg) {
  std::vector<std::string> hosts;
  for (const char* key : {"SERVER1", "SERVER2", "SERVER3"})
    hosts.push_back(platform::ini_read_string(system_cfg, "UPDATE", key, "", 256));
  return hosts;
}

void run_version_check(const std::vector<std::string>& hosts, int timeout_ms, const std::atomic<bool>* keep_running) {
  // At most three hosts; the stop flag is checked only between hosts, not during a request.
  for (std::size_t i = 0; i < hosts.size() && i < 3; ++i) {
    if (keep_running && !keep_running->load()) return;
    if (hosts[i].empty()) continue;
    // A host text may carry ":port", which http_get splits off.
    std::string url = "http://" + hosts[i] + "/" + kVersionRequestPath;
    // One byte more for the terminator of the parser.
    char answer[kVersionAnswerCapacity + 1];
    std::size_t length = kVersionAnswerCapacity;
    if (http_get(url.c_str(), answer, &length, timeout_ms)) parse_version_answer(answer, length);
    // A rejected or empty answer moves on to the next host; the first accepted one ends the loop.
    if (g_version_answered.load(std::memory_order_acquire)) return;
  }
}

int CVersionCheckThread::Run() {
  // Always returns 0; callers learn the outcome only through the result globals.
  run_version_check(hosts_, timeout_ms_);
  return 0;
}
