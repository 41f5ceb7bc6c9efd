// What a process started from a program file with the capture capabilities does at its start, step by
// step as the program does it, each result on a line of standard output:
//   privileged=<0|1>           the process holds capabilities
//   env <NAME>=<set|unset>     for every name given after "--env"
//   effective=<0|1>            cap_net_raw is effective after the start (in this thread)
//   module=<loaded|refused>    g_module_open of the file given as the first argument
//   dissection=<ready|failed>  the dissection library started
//   capture=<open|failed>      an adapter ("lo") opened with the capabilities raised around it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmodule.h>
#include <linux/capability.h>
#include <pcap/pcap.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/capture/dissection.h"
#include "platform/module_guard.h"
#include "platform/privileges.h"

namespace {

bool net_raw_effective() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[0].effective & (1u << CAP_NET_RAW)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool privileged = platform::secure_privileged_start();
  if (privileged) platform::guard_module_loading();
  std::printf("privileged=%d\n", privileged ? 1 : 0);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--env") != 0) continue;
    for (int j = i + 1; j < argc; ++j) std::printf("env %s=%s\n", argv[j], std::getenv(argv[j]) ? "set" : "unset");
    break;
  }
  std::printf("effective=%d\n", net_raw_effective() ? 1 : 0);
  if (argc > 1) {
    GModule* module = g_module_open(argv[1], G_MODULE_BIND_LAZY);
    std::printf("module=%s\n", module ? "loaded" : "refused");
  }
  std::fflush(stdout);
  std::printf("dissection=%s\n", init_dissection_engine() ? "ready" : "failed");
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create("lo", errbuf);
  int status = -1;
  if (handle) {
    platform::CaptureCapabilities capabilities;
    status = pcap_activate(handle);
  }
  std::printf("capture=%s\n", status >= 0 ? "open" : "failed");
  std::printf("effective after=%d\n", net_raw_effective() ? 1 : 0);
  if (handle) pcap_close(handle);
  std::fflush(stdout);
  std::_Exit(0);
}
