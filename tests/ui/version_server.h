// Small TCP servers on 127.0.0.1 for the version check: each answers every connection with a fixed
// byte string (or stays silent) and records what it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves from its own thread from construction until destruction, so requests() may be read by the
// test while clients connect.
class VersionServer {
 public:
  // With kSilent, connections are accepted and recorded but never answered; they stay open until
  // the server stops.
  enum class Mode { kAnswer, kSilent };

  // The zeroed address asks for port 0, so the kernel picks a free port; getsockname reads it back
  // before the thread starts, so port() is valid at once.
  explicit VersionServer(std::string answer, Mode mode = Mode::kAnswer) : answer_(std::move(answer)), mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ before the join ends the loop within one poll timeout, after any connection
  // being handled; the socket closes only after the thread is gone.
  ~VersionServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so the caller can keep it while the thread appends.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }

  // A port on which nothing listens (connections are refused).
  static int RefusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop recheck stop_ even when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The request: read until CR LF or a short pause.
      std::string got;
      char buf[256];
      // A client that never sends CR LF is still recorded and answered after about half a second.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        ssize_t k = ::recv(c, buf, sizeof buf, 0);
        // Zero or a negative value means the client closed or failed; what had arrived is kept.
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
      }
      // Anything the client sends after the line would also be recorded.
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) > 0) {
        ssize_t k = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (k > 0) got.append(buf, static_cast<size_t>(k));
      }
      {
        std::lock_guard<std::mutex> l(m_);
        requests_.push_back(got);
      }
      if (mode_ == Mode::kAnswer) {
        size_t off = 0;
        while (off < answer_.size()) {
          // MSG_NOSIGNAL turns a hung-up client into an error instead of SIGPIPE; the loop resends
          // what a partial send left.
          ssize_t k = ::send(c, answer_.data() + off, answer_.size() - off, MSG_NOSIGNAL);
          if (k <= 0) break;
          off += static_cast<size_t>(k);
        }
        ::close(c);
      } else {
        silent_.push_back(c);  // kept open, never answered
      }
    }
    // Silent connections are closed only here, when the server stops.
    for (int c : silent_) ::close(c);
  }

  std::string answer_;
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::vector<int> silent_;
};
