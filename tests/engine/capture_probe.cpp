// A live capture as the window program runs it (service thread, capture thread, capture helper), started
// by test_privileges as another user. Each step is a line on standard output:
//   message <text>     every show_message text
//   open | refused     whether the adapter opened (within 10 s)
//   helper <pid>       the helper's process id while the capture runs
//   packets <n>        frames handled, once <expected> came in (or 15 s passed)
//   stopped            the capture was stopped
//
//   capture_probe <helper> <work folder> <device> <expected frames> <promiscuous 0|1>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/messages.h"
#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/capture/service_thread.h"
#include "engine/config/engine_paths.h"
#include "engine/project/project.h"
#include "tests/support/capture_session.h"
#include "tests/support/netns.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: capture_probe <helper> <work folder> <device> <expected frames> <promiscuous>\n");
    return 2;
  }
  set_capture_helper_path(argv[1]);
  g_install_dir = argv[2];
  const uint32_t expected = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  static std::atomic<int> messages{0};
  set_message_handler([](const std::string& text) {
    std::printf("message %s\n", text.c_str());
    std::fflush(stdout);
    ++messages;
  });
  ProjectInfo* project = create_project();
  std::snprintf(project->number, sizeof project->number, "0000000000");
  project->analysis_method = kMethodRealtimeSave;
  project->save_packets = 1;
  project->realtime_analysis = 1;
  g_project = project;
  if (!allocate_packet_ring(1000)) return 3;
  reset_packet_ring_and_counters();

  auto* service = new CServiceThread;
  service->Create(true, false);
  service->PostCommand(kCommandStartCapture, argv[3], argv[5]);
  testsupport::wait_until([] { return live_capture_open() || messages.load() > 0; }, 10s);
  const bool open = live_capture_open();
  std::printf("%s\n", open ? "open" : "refused");
  std::printf("helper %d\n", static_cast<int>(capture_helper_pid()));
  std::fflush(stdout);
  if (open) {
    testsupport::wait_until([&] { return g_packet_count.load() >= expected; }, 15s);
    std::printf("packets %u\n", g_packet_count.load());
    std::fflush(stdout);
  }
  service->StopCaptureAndWait(10s);
  std::printf("stopped\n");
  std::fflush(stdout);
  testsupport::end_capture_session(service, project);
  return 0;
}
