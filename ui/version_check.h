// Asking the update servers for the newest version of the program: a minimal HTTP client, the answer
// rules and the worker thread that tries the servers in order, once, at start-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <netdb.h>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/work_thread.h"

// The program's own version level.
constexpr int kOwnVersionLevel = 500;
// Bytes of one answer; an answer that fills them is ignored.
constexpr std::size_t kVersionAnswerCapacity = 1024;
// Time allowed to connect, to send and for each wait for more of the answer.
constexpr int kVersionTimeoutMs = 5000;
// The request path on every update server.
extern const char kVersionRequestPath[];  // "kestravolupdate/version.php"

// Results of the check: written by the version-check thread, read by the GUI thread only after
// g_version_answered (stored last with release, read with acquire) is true.
extern std::atomic<bool> g_version_answered;
extern int g_obsolete_level;
extern bool g_new_version_available;
extern char g_new_version_url[1024];
extern char g_news_url[1024];
extern char g_version_help_url[1024];
// Back to the state before any answer (tests; nothing may be checking).
void reset_version_results();

// GET of an http:// URL ("http://host[:port]/path", at most 1024 characters): sends "GET /path\r\n" and
// nothing else, then reads the raw answer into the buffer until the peer closes, the capacity
// (*length on entry) is full, or no data came for timeout_ms. *length gets the bytes received. True when
// the request was sent (whatever arrived); false for a bad URL, a host that does not resolve, and a
// failed socket, connect or send (connect and send are limited to timeout_ms as well).
bool http_get(const char* url, char* buffer, std::size_t* length, int timeout_ms = kVersionTimeoutMs);

// The name look-up http_get uses (getaddrinfo's shape); tests replace it so that no name server is asked.
using HostLookup = int (*)(const char* host, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result);
void set_host_lookup(HostLookup lookup);  // null restores getaddrinfo

// Accepts an answer "true|obsolete level|latest level|new version page|news page|help page" (after
// trimming) of fewer than 1024 bytes and sets the results; anything else leaves them untouched.
void parse_version_answer(const char* buffer, std::size_t length);

// The update servers' host names (each "name" or "name:port"), in the order they are asked. They are
// settings: [UPDATE] SERVER1, SERVER2, SERVER3 of conf/system.cfg; empty or missing ones are not asked,
// so by default no request is sent.
std::vector<std::string> update_server_hosts(const std::filesystem::path& system_cfg);

// Asks each host in order until one answer is accepted. Hosts beyond the third are not asked.
void run_version_check(const std::vector<std::string>& hosts, int timeout_ms = kVersionTimeoutMs,
                       const std::atomic<bool>* keep_running = nullptr);

class CVersionCheckThread : public CWorkThread {
 public:
  // The hosts are read by the creating (GUI) thread; the thread touches no window.
  explicit CVersionCheckThread(std::vector<std::string> hosts, int timeout_ms = kVersionTimeoutMs)
      : hosts_(std::move(hosts)), timeout_ms_(timeout_ms) {}

 protected:
  int Run() override;

 private:
  std::vector<std::string> hosts_;
  int timeout_ms_;
};
