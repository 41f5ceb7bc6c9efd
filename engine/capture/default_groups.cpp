/*
 * Builds the default MAC and IP group trees of a new project from the adapter table, the machine's
 * IPv4 addresses and the kernel's IPv4 default routes. build_default_groups appends top-level
 * groups to the caller's two lists and fills some of them: local MAC addresses come from
 * g_adapter_table, local IPs from getifaddrs, and gateway IPs from query_default_gateways. That
 * function dumps the routing table over a netlink socket, and take_route keeps the first
 * default-route gateway of each output interface. Nodes are allocated with new, and their pointers
 * are appended to a parent's children or to a caller's list.
 */
#include "engine/capture/default_groups.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/capture/adapter_table.h"
#include "engine/config/text_helpers.h"

namespace {

// Every node starts with no prefix index (kNoPrefix); callers set nothing else on it.
GroupNode* new_node(const char* name, uint8_t kind) {
  auto* node = new GroupNode(name, kind);
  node->prefix_index = kNoPrefix;
  return node;
}

GroupNode* add_child(GroupNode* parent, const char* name, uint8_t kind) {
  GroupNode* node = new_node(name, kind);
  parent->children.AddTail(node);
  return node;
}

// Collects the gateway of one route message into gateways (first per interface).
void take_route(const nlmsghdr* message, std::map<int, std::string>* first_gateway) {
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  // rtm_table holds only 8 bits, so an RTA_TABLE attribute, when present, replaces it with the
  // full 32-bit table id.
  uint32_t table = route->rtm_table;
  int oif = 0;
  const void* gateway = nullptr;
  const rtattr* multipath = nullptr;
  int multipath_length = 0;
  for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    switch (a->rta_type) {
      case RTA_TABLE:
        if (RTA_PAYLOAD(a) >= 4) std::memcpy(&table, RTA_DATA(a), 4);
        break;
      case RTA_OIF:
        if (RTA_PAYLOAD(a) >= 4) std::memcpy(&oif, RTA_DATA(a), 4);
        break;
      case RTA_GATEWAY:
        if (RTA_PAYLOAD(a) >= 4) gateway = RTA_DATA(a);
        break;
      case RTA_MULTIPATH:
        multipath = a;
        multipath_length = static_cast<int>(RTA_PAYLOAD(a));
        break;
      default:
        break;
    }
  }
  // The table is checked only after every attribute is parsed, because it may come from RTA_TABLE
  // alone; routes outside the main table are dropped.
  if (table != RT_TABLE_MAIN) return;
  auto add = [&](int index, const void* address) {
    char text[INET_ADDRSTRLEN] = {};
    // Skips interface index 0 and a missing gateway, and keeps the first gateway seen per
    // interface, so later routes on the same interface never replace it.
    if (index <= 0 || address == nullptr || first_gateway->count(index)) return;
    if (inet_ntop(AF_INET, address, text, sizeof text)) (*first_gateway)[index] = text;
  };
  add(oif, gateway);
  // A multipath route carries its gateways in nested next-hop entries, each with its own interface
  // index. Each hop's length is checked against its header size and the bytes left before its
  // attributes are read.
  if (multipath) {
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
    while (multipath_length >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
           hop->rtnh_len <= multipath_length) {
      int attributes = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
      for (const rtattr* a = RTNH_DATA(hop); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
        if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= 4) add(hop->rtnh_ifindex, RTA_DATA(a));
      }
      multipath_length -= RTNH_ALIGN(hop->rtnh_len);
      hop = RTNH_NEXT(hop);
    }
  }
}

}  // namespace

int query_default_gateways(std::vector<std::string>* gateways) {
  gateways->clear();
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  // On a socket failure the errno is returned and gateways stays empty.
  if (fd < 0) return errno;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  // The dump reply can span several recv calls, so reading continues until NLMSG_DONE, an error
  // message or end of stream.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  std::map<int, std::string> first_gateway;
  // The buffer is aligned for nlmsghdr because the NLMSG macros cast directly into it.
  alignas(nlmsghdr) char buffer[32768];
  int result = 0;
  bool done = false;
  while (!done) {
    ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    // A zero-length read ends the loop with result still 0, so the gateways parsed so far are
    // returned.
    if (received == 0) break;
    int length = static_cast<int>(received);
    for (const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(m, length);
         m = NLMSG_NEXT(m, length)) {
      if (m->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (m->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
        // The kernel's negative errno becomes positive; a zero or positive error field is reported
        // as EIO.
        result = error->error < 0 ? -error->error : EIO;
        done = true;
        break;
      }
      if (m->nlmsg_type == RTM_NEWROUTE) take_route(m, &first_gateway);
    }
  }
  ::close(fd);
  // On any error no gateways are returned, even if some routes were already parsed.
  if (result != 0) return result;
  // std::map iterates by interface index, so a gateway on index 2 comes before one on index 3.
  for (const auto& [index, text] : first_gateway) gateways->push_back(text);
  return 0;
}

int add_local_addresses(GroupNode* parent, char* host_name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 1;
  if (host_name != nullptr) {
    host_name[0] = '\0';
    // Only 255 bytes are offered to gethostname so byte 255 can always hold a terminator; on
    // failure host_name keeps the empty string set above.
    if (::gethostname(host_name, 255) == 0) host_name[255] = '\0';
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) add_child(parent, text, kGroupKindAddress);
  }
  ::freeifaddrs(list);
  return 0;
}

int add_gateway_addresses(GroupNode* parent) {
  std::vector<std::string> gateways;
  int result = query_default_gateways(&gateways);
  if (result != 0) return result;
  for (const std::string& gateway : gateways) {
    // "0.0.0.0" is an adapter without a gateway.
    if (gateway == "0.0.0.0" || !is_ipv4_text(gateway.c_str())) continue;
    add_child(parent, gateway.c_str(), kGroupKindAddress);
  }
  return 0;
}

// Failures of the address and gateway queries are not checked; their groups are then left empty.
void build_default_groups(PtrList* mac_groups, PtrList* ip_groups) {
  GroupNode* segment = new_node("本地网段", kGroupKindGroup);
  mac_groups->AddTail(segment);
  GroupNode* local = add_child(segment, "本机", kGroupKindGroup);
  for (int32_t i = 0; i < g_adapter_table.count; ++i) {
    const AdapterRecord& adapter = g_adapter_table.records[i];
    // Only adapters whose current MAC address is known and non-empty contribute nodes.
    if (adapter.current_known && adapter.current_mac_address[0] != '\0')
      add_child(local, adapter.current_mac_address, kGroupKindAddress);
  }
  mac_groups->AddTail(new_node("网关", kGroupKindGroup));
  GroupNode* broadcast = new_node("广播地址", kGroupKindGroup);
  mac_groups->AddTail(broadcast);
  add_child(broadcast, "FF:FF:FF:FF:FF:FF", kGroupKindAddress);
  mac_groups->AddTail(new_node("组播地址", kGroupKindGroup));

  GroupNode* own = new_node("本机IP", kGroupKindGroup);
  ip_groups->AddTail(own);
  char host_name[256];
  add_local_addresses(own, host_name);
  GroupNode* gateways = new_node("网关IP", kGroupKindGroup);
  ip_groups->AddTail(gateways);
  add_gateway_addresses(gateways);
  GroupNode* ip_broadcast = new_node("广播地址", kGroupKindGroup);
  ip_groups->AddTail(ip_broadcast);
  add_child(ip_broadcast, "255.255.255.255", kGroupKindAddress);
  add_child(ip_broadcast, "0.0.0.0", kGroupKindAddress);
  ip_groups->AddTail(new_node("境外IP地址", kGroupKindGroup));
  ip_groups->AddTail(new_node("境内IP地址", kGroupKindGroup));
}
