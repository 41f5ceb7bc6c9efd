/*
 * Lets a second launch reach the running instance. A background thread accepts one line over a
 * Unix socket from processes of the same user and hands it to the GUI thread through CallAfter;
 * send_activation is the sending side. Requests that replace the project are gated by a count of
 * live ProjectChangeGuard objects plus a modal-dialog hook. run_when_project_free runs a request
 * at once or queues it, and the queue is drained by flush_waiting, which is posted when the last
 * guard ends or a dialog closes.
 */
#include "ui/activation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

namespace {

bool fill_address(const std::filesystem::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must fit with its terminating nul, which the zeroed address keeps after the copy.
  if (text.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The folder must be ours and closed to everyone else.
bool private_folder(const std::filesystem::path& dir) {
  ::mkdir(dir.c_str(), 0700);
  // The mkdir result is ignored because an existing folder is fine. lstat is used so that a
  // symbolic link is not taken for a directory, and the folder must belong to this user with no
  // group or other permission bits.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

void watch_modal_dialogs();

}  // namespace

std::filesystem::path activation_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder is used only when it is an absolute path.
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "quarvex" / "activate";
  return std::filesystem::path("/tmp") / ("quarvex-" + std::to_string(::getuid())) / "activate";
}

ActivationListener::~ActivationListener() { Stop(); }

bool ActivationListener::Start(Handler handler, const std::filesystem::path& socket_path) {
  // A second Start returns true and keeps the first handler and socket.
  if (listen_fd_ >= 0) return true;
  // Requests may have to wait for a dialog: from now on every modal dialog is followed.
  watch_modal_dialogs();
  if (!private_folder(socket_path.parent_path())) return false;
  sockaddr_un addr;
  if (!fill_address(socket_path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(socket_path.c_str());  // left by an instance that ended abnormally; we hold the instance lock
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  ::chmod(socket_path.c_str(), 0600);
  handler_ = std::move(handler);
  path_ = socket_path;
  listen_fd_ = fd;
  // The thread starts only after listen_fd_, handler_ and the pipe are set, because Loop reads
  // them.
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void ActivationListener::Stop() {
  if (listen_fd_ < 0) return;
  // One byte on the wake pipe makes the thread's poll return. The descriptors are closed only
  // after the join, so the thread never polls a closed one.
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
  listen_fd_ = -1;
}

void ActivationListener::Loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked first, so a stop wins over a pending connection.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // A peer of another user is closed without being read.
    bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    std::string line;
    if (same_user) {
      char buf[1024];
      // Reading ends at a newline, after 1 s without data, at end of stream, or once 4096 bytes
      // have arrived. A 5000-byte line with no newline ends at 4096 and is dropped below, while a
      // client that closes without a newline still has its text used.
      while (line.size() < 4096) {
        pollfd p = {client, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos) break;
      }
      std::size_t nl = line.find('\n');
      if (nl != std::string::npos) line.resize(nl);
    }
    ::close(client);
    if (!same_user || line.size() >= 4096) continue;
    if (wxAppConsole* app = wxApp::GetInstance()) {
      // The handler is copied into the queued call, which then runs on the GUI thread.
      Handler handler = handler_;
      app->CallAfter([handler, line] { handler(line); });
    }
  }
}

bool send_activation(const std::string& line, const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  if (!fill_address(socket_path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::string msg = line + "\n";
    // A partial write counts as failure; no reply is awaited.
    ok = ::write(fd, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size());
  }
  ::close(fd);
  return ok;
}

namespace {

// The number of ProjectChangeGuard objects alive; nested guards count separately.
int g_guards = 0;
std::deque<std::function<void()>>* g_waiting = nullptr;  // made on first use, never destroyed
// Set while a flush is queued, so that at most one is pending at a time.
bool g_flush_posted = false;

// Follows every modal dialog of the program (wxDialog, message boxes, file choosers). A dialog that a
// later hook answers without showing it never reports its end: it counts only while it exists.
class ModalDialogWatch : public wxModalDialogHook {
 public:
  // Dialogs destroyed without Exit are pruned here, so they stop blocking once they are gone.
  bool Any() {
    std::erase_if(open_, [](const wxWeakRef<wxDialog>& d) { return d.get() == nullptr; });
    return !open_.empty();
  }

 protected:
  int Enter(wxDialog* dialog) override {
    open_.emplace_back(dialog);
    // wxID_NONE lets the dialog be shown normally.
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->get() == dialog) {
        open_.erase(it);
        break;
      }
    }
    post_flush();
  }

 public:
  static void post_flush();

 private:
  std::vector<wxWeakRef<wxDialog>> open_;
};

// Registered once and never destroyed: the toolkit's list of hooks may be gone at the end of the process.
ModalDialogWatch& watch() {
  // The static initialiser registers the hook exactly once.
  static ModalDialogWatch* w = [] {
    auto* hook = new ModalDialogWatch;
    hook->Register();
    return hook;
  }();
  return *w;
}

void watch_modal_dialogs() { watch(); }

std::deque<std::function<void()>>& waiting() {
  if (!g_waiting) g_waiting = new std::deque<std::function<void()>>;
  return *g_waiting;
}

void flush_waiting() {
  // The flag is cleared first so that requests queued during this flush can post another one. Each
  // request runs under a guard, so a request arriving from inside it is queued rather than run
  // nested. The loop stops as soon as something blocks again, for example a dialog the request
  // opened.
  g_flush_posted = false;
  while (!waiting().empty() && !project_change_blocked()) {
    std::function<void()> request = std::move(waiting().front());
    waiting().pop_front();
    ProjectChangeGuard guard;
    request();
  }
}

void ModalDialogWatch::post_flush() {
  // Nothing is posted when a flush is already pending, when nothing waits, or when there is no
  // application object.
  if (g_flush_posted || !g_waiting || g_waiting->empty()) return;
  wxAppConsole* app = wxApp::GetInstance();
  if (!app) return;
  g_flush_posted = true;
  // After the event in hand (the dialog's end, the command's return) has been handled completely.
  app->CallAfter([] { flush_waiting(); });
}

}  // namespace

ProjectChangeGuard::ProjectChangeGuard() {
  watch();
  ++g_guards;
}

ProjectChangeGuard::~ProjectChangeGuard() {
  // Only the outermost guard's end triggers a flush.
  if (--g_guards == 0) ModalDialogWatch::post_flush();
}

bool project_change_blocked() { return g_guards > 0 || watch().Any(); }

void run_when_project_free(std::function<void()> request) {
  // A request runs at once only when nothing is queued, so it cannot overtake requests already
  // waiting.
  if (!project_change_blocked() && waiting().empty()) {
    ProjectChangeGuard guard;
    request();
    return;
  }
  waiting().push_back(std::move(request));
  ModalDialogWatch::post_flush();
}

// Reading the count does not create the queue.
size_t waiting_project_requests() { return g_waiting ? g_waiting->size() : 0; }

void drop_waiting_project_requests() {
  if (g_waiting) g_waiting->clear();
}
