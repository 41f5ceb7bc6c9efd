// The dissection server's body: a single-threaded process that holds no capability and no descriptor of
// the window program but its socket, starts the library once, and forks one child per dissection from the
// state right after that start.
#include "engine/capture/dissection_server.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/capture/dissection_detail.h"
#include "engine/capture/dissection_wire.h"
#include "platform/privileges.h"

namespace {

namespace wire = dissection_wire;
using dissection_detail::send_all;

// Shared between the server and its children, made before the first fork: the request the server puts
// there for the waiting child, and the answer the child leaves. `done` is set last, so that a child that dies
// half-way leaves no answer that looks whole.
struct Shared {
  wire::Request request;
  uint8_t bytes[wire::kMaxPacketBytes];
  uint32_t taken;  // set by the child once it has the request, before it dissects
  uint32_t done;
  int32_t count;
  PacketDetailItem items[kMaxDetailItems];
};

void say(const char* text) { std::fprintf(stderr, "quarvex-dissect: %s\n", text); }

// An account to dissect as, when the program runs as root.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// A user or group id in decimal, as sudo writes it; false for anything else, and for 0.
bool parse_id(const char* text, unsigned* id) {
  if (text == nullptr || *text < '1' || *text > '9') return false;
  unsigned long long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value >= 0xFFFFFFFFull) return false;  // (uid_t)-1 is no user
  }
  *id = static_cast<unsigned>(value);
  return true;
}

// The user who started the program through sudo (SUDO_UID), when the passwd database knows that user and
// neither its user id nor its group is root's. Its group is SUDO_GID when that is one of the user's groups,
// else the primary group of its passwd entry.
bool sudo_account(Account* account) {
  unsigned uid = 0;
  if (!parse_id(std::getenv("SUDO_UID"), &uid)) return false;
  const passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
  if (pw == nullptr || pw->pw_uid == 0 || pw->pw_gid == 0 || pw->pw_name == nullptr) return false;
  account->uid = pw->pw_uid;
  account->gid = pw->pw_gid;
  account->name = pw->pw_name;
  unsigned gid = 0;
  if (parse_id(std::getenv("SUDO_GID"), &gid) && static_cast<gid_t>(gid) != pw->pw_gid) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0 && n > 64) {
      groups.resize(static_cast<size_t>(n));
      if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    if (std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end()) {
      account->gid = static_cast<gid_t>(gid);
    }
  }
  return true;
}

// The system's account for processes that should own nothing.
bool nobody_account(Account* account) {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0 || pw->pw_gid == 0) return false;
  account->uid = pw->pw_uid;
  account->gid = pw->pw_gid;
  account->name = "nobody";
  return true;
}

// A server started by root becomes an unprivileged user before the library starts, so that a dissector
// fault driven by a crafted packet cannot write as root: the operator who started the program through sudo,
// else nobody. No supplementary groups. False (with the reason) when that did not fully take: the server
// then dissects nothing. The parent-death signal, which the change of user clears, is set again.
bool leave_root(long parent, std::string* why) {
  if (::getuid() != 0 && ::geteuid() != 0) return true;
  Account account;
  if (!sudo_account(&account) && !nobody_account(&account)) {
    *why = "runs as root and finds no unprivileged user to dissect as (neither SUDO_UID nor nobody)";
    return false;
  }
  const std::string as = " " + account.name + " (" + std::to_string(account.uid) + ")";
  if (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
      ::setresuid(account.uid, account.uid, account.uid) != 0) {
    *why = "runs as root and could not become user" + as + ": " + std::strerror(errno);
    return false;
  }
  // Root must be out of reach for good: no id of root's, no group, and no way back.
  if (::getuid() == 0 || ::geteuid() == 0 || ::getgid() == 0 || ::getegid() == 0 ||
      ::getgroups(0, nullptr) != 0 || ::setuid(0) == 0 || ::setgid(0) == 0) {
    *why = "runs as root and is still root after becoming user" + as;
    return false;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != parent) {
    *why = "the window program ended";
    return false;
  }
  return true;
}

// Bounding, ambient, permitted, effective and inheritable sets all emptied, and a server started by root
// made an unprivileged user (leave_root); no later exec can gain anything.
bool drop_privileges(long parent, std::string* why) {
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // While the capability to do so is still held.
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  if (!leave_root(parent, why)) return false;
  *why = "could not give up its capabilities";
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

bool read_exactly(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A child forked ahead of the request it will dissect, so that the fork (milliseconds for a process
// that holds the library) is made while the window program shows the answer before. It waits for one byte
// on `go`, dissects the request in shared memory, says so with one byte on `finished` and ends.
struct Child {
  pid_t pid = -1;
  int go = -1;
  int finished = -1;
};

Child fork_child(Shared* shared) {
  Child child;
  int go[2], finished[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return child;
  if (::pipe2(finished, O_CLOEXEC) != 0) {
    ::close(go[0]);
    ::close(go[1]);
    return child;
  }
  const pid_t server = ::getpid();
  child.pid = ::fork();
  if (child.pid == 0) {
    // Dies with the server (which the window program kills when an answer is late).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != server) ::_exit(1);
    ::close(go[1]);
    ::close(finished[0]);
    ::signal(SIGPIPE, SIG_DFL);
    char byte = 0;
    if (!read_exactly(go[0], &byte, 1)) ::_exit(0);  // the server ended without a request
    __atomic_store_n(&shared->taken, 1u, __ATOMIC_RELEASE);
    const wire::Request& request = shared->request;
    const int count = dissection_detail::dissect_here(
        shared->bytes, request.captured, request.has_pseudo_header ? request.pseudo_header : nullptr,
        request.header, request.microseconds != 0, request.encapsulation);
    std::memcpy(shared->items, g_detail_items, sizeof(PacketDetailItem) * static_cast<size_t>(count));
    shared->count = count;
    __atomic_store_n(&shared->done, wire::kAnswerMagic, __ATOMIC_RELEASE);
    // Said before the end, so that the answer need not wait for this process's memory to be torn down.
    const char byte_done = 1;
    (void)!::write(finished[1], &byte_done, 1);
    ::_exit(0);  // nothing to free, no exit handlers of the server's
  }
  ::close(go[0]);
  ::close(finished[1]);
  if (child.pid < 0) {
    ::close(go[1]);
    ::close(finished[0]);
    return child;
  }
  child.go = go[1];
  child.finished = finished[0];
  return child;
}

// Ends a child: kills it unless it ended (or ends by itself once `go` is closed), and reaps it.
int end_child(Child* child, bool kill_it) {
  int status = 0;
  if (child->pid > 0) {
    if (kill_it) ::kill(child->pid, SIGKILL);
    ::close(child->go);
    ::close(child->finished);
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  *child = Child{};
  return status;
}

// Reaps a child that has already ended (killed while it waited for its request); false when it runs.
bool reap_if_ended(Child* child) {
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(child->pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  ::close(child->go);
  ::close(child->finished);
  *child = Child{};
  return true;
}

// The dissection of the request in shared memory by the waiting child; the answer for the window program.
// A child that ended before it took the request (killed while it waited, as the out-of-memory killer may
// do) is replaced by a fresh one that gets the request; only a child that ends after it took the request
// is a crash.
wire::Answer dissect_in_child(Child* child, Shared* shared) {
  wire::Answer answer{wire::kAnswerMagic, wire::Outcome::kFailed, 0, 0};
  constexpr int kChildren = 3;  // the waiting one and two fresh ones at most
  for (int attempt = 0; attempt < kChildren; ++attempt) {
    if (child->pid > 0) reap_if_ended(child);
    if (child->pid <= 0) *child = fork_child(shared);
    if (child->pid <= 0) return answer;  // no child could be made
    shared->taken = 0;
    shared->done = 0;
    shared->count = 0;
    const char byte = 1;
    ssize_t sent = 0;
    do {
      sent = ::write(child->go, &byte, 1);  // EPIPE (SIGPIPE is ignored) when the child is gone
    } while (sent < 0 && errno == EINTR);
    char sink = 0;
    while (sent == 1 && ::read(child->finished, &sink, 1) < 0 && errno == EINTR) {
    }
    if (__atomic_load_n(&shared->done, __ATOMIC_ACQUIRE) == wire::kAnswerMagic && shared->count >= 0 &&
        shared->count <= kMaxDetailItems) {
      answer.outcome = wire::Outcome::kDissected;
      answer.count = shared->count;  // the caller reaps the child once the answer is sent
      return answer;
    }
    const bool taken = __atomic_load_n(&shared->taken, __ATOMIC_ACQUIRE) != 0;
    const int status = end_child(child, !taken);
    if (!taken) continue;  // it never had the packet: the next child gets it
    // Killed by a signal, or ended without an answer (a dissector that exits, or a crash that a
    // sanitizer turns into an exit): a crash either way.
    answer.outcome = wire::Outcome::kCrashed;
    answer.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return answer;
  }
  return answer;
}

}  // namespace

bool dissection_detail::send_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int run_dissection_server(int argc, char** argv, void (*extra_dissectors)()) {
  // Dies with the window program: the signal comes when the thread that started us ends, which is the
  // window program's main or spool thread; a parent that is already gone is seen by its process id.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  long parent = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--parent") == 0) parent = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (parent <= 0 || ::getppid() != parent) {
    say("to be started by the window program only");
    return 2;
  }
  struct stat socket_stat {};
  if (::fstat(wire::kServerSocket, &socket_stat) != 0 || !S_ISSOCK(socket_stat.st_mode)) {
    say("started without the window program's socket");
    return 2;
  }
  ::close_range(wire::kServerSocket + 1, ~0U, 0);  // the window program closed them already; to be sure
  // Started by root or with capabilities, the library reads nothing of the operator's even after the
  // server has become an unprivileged user.
  const bool privileged = platform::holds_capabilities() || ::getuid() == 0 || ::geteuid() == 0;
  std::string why;
  if (!drop_privileges(parent, &why)) {
    say((why + "; it dissects nothing").c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a child gone before its request shows as EPIPE (dissect_in_child)

  const bool ready = dissection_detail::start_library(privileged, extra_dissectors);
  const wire::Hello hello{wire::kHelloMagic, ready ? 1u : 0u};
  if (!send_all(wire::kServerSocket, &hello, sizeof hello) || !ready) return ready ? 0 : 1;

  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  auto* shared = static_cast<Shared*>(memory);
  for (;;) {
    Child child = fork_child(shared);
    wire::Request request{};
    // The window program closed its end (it ends, or it stops the server): done.
    if (!read_exactly(wire::kServerSocket, &request, sizeof request)) {
      end_child(&child, true);
      return 0;
    }
    if (request.magic != wire::kRequestMagic || request.captured > wire::kMaxPacketBytes) {
      say("a request it does not understand");
      end_child(&child, true);
      return 1;
    }
    shared->request = request;
    if (!read_exactly(wire::kServerSocket, shared->bytes, request.captured)) {
      end_child(&child, true);
      return 0;
    }
    const wire::Answer answer = dissect_in_child(&child, shared);
    const bool sent =
        send_all(wire::kServerSocket, &answer, sizeof answer) &&
        (answer.outcome != wire::Outcome::kDissected ||
         send_all(wire::kServerSocket, shared->items, sizeof(PacketDetailItem) * static_cast<size_t>(answer.count)));
    end_child(&child, false);  // it has ended or is ending
    if (!sent) return 0;
  }
}
