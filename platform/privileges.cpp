/*
 * Reads the capability sets with capget (version 3, two 32-bit words) and counts only the
 * permitted and effective bits. If capget fails, an effective user id of 0 counts instead.
 */
#include "platform/privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool holds_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  for (const auto& d : data) {
    if (d.permitted != 0 || d.effective != 0) return true;
  }
  return false;
}

}  // namespace platform
