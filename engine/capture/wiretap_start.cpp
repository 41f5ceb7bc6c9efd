#include "engine/capture/wiretap_start.h"

#include <mutex>

#include <wiretap/wtap.h>
#include <wsutil/wslog.h>

namespace {
std::once_flag g_wiretap_once;
}  // namespace

void ensure_wiretap() {
  std::call_once(g_wiretap_once, [] {
    ws_log_init("quarvex", nullptr);  // else libwiretap logs at debug level to standard error
    wtap_init(FALSE);
  });
}
