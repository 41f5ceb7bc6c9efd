// A generated LAN capture for the analysis benchmarks: hosts of one /24 behind a gateway talking to
// servers outside, with DNS, ARP and IPv6 among them. A pool of distinct frames is cycled; every address,
// path and name of the pool appears within its first pass.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace bench {

struct LanFrame {
  std::vector<uint8_t> bytes;
  uint32_t wire_length;
};

inline std::string host_mac(int i) {
  char b[32];
  snprintf(b, sizeof(b), "00:16:3e:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return b;
}

inline std::string host_ip(int i) { return "192.168.1." + std::to_string(1 + i % 250); }

inline std::string server_ip(int i) {
  return std::to_string(20 + i % 200) + "." + std::to_string((i / 200) % 250) + "." + std::to_string(i % 7) + "." +
         std::to_string(1 + i % 251);
}

inline std::string domain_of(int i) { return "www.site" + std::to_string(i) + ".example.com"; }

// `pool` distinct frames with `hosts` LAN hosts and `servers` outside addresses.
inline std::vector<LanFrame> make_lan_traffic(size_t pool = 50000, int hosts = 200, int servers = 5000,
                                              uint32_t seed = 1) {
  using testsupport::DnsBuilder;
  using testsupport::FrameBuilder;
  std::mt19937 rng(seed);
  const std::string gateway = "00:0c:29:00:00:01";
  std::vector<LanFrame> frames;
  frames.reserve(pool);
  auto payload = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  while (frames.size() < pool) {
    const int h = static_cast<int>(rng() % hosts);
    const int s = static_cast<int>(rng() % servers);
    const std::string mac = host_mac(h), ip = host_ip(h), srv = server_ip(s);
    const uint16_t eport = static_cast<uint16_t>(32768 + rng() % 28000);
    const unsigned kind = rng() % 100;
    FrameBuilder f;
    if (kind < 30) {  // web request
      f.ethernet(0x0800, mac, gateway).ipv4(ip, srv, 6).tcp(eport, rng() % 2 ? 80 : 443).text(payload(rng() % 400));
    } else if (kind < 60) {  // web response
      f.ethernet(0x0800, gateway, mac).ipv4(srv, ip, 6).tcp(rng() % 2 ? 80 : 443, eport).text(payload(200 + rng() % 1200));
    } else if (kind < 68) {  // DNS query
      f.ethernet(0x0800, mac, gateway).ipv4(ip, "192.168.1.254", 17).udp(eport, 53).raw(
          DnsBuilder(false).question(domain_of(s)).build());
    } else if (kind < 76) {  // DNS answer
      auto a = testsupport::parse_ip(srv);
      f.ethernet(0x0800, gateway, mac).ipv4("192.168.1.254", ip, 17).udp(53, eport).raw(
          DnsBuilder(true).question(domain_of(s)).answer(DnsBuilder::pointer(12), 1, a).build());
    } else if (kind < 84) {  // LAN UDP
      int other = static_cast<int>(rng() % hosts);
      f.ethernet(0x0800, mac, host_mac(other)).ipv4(ip, host_ip(other), 17).udp(eport, 137 + rng() % 3).text(payload(50 + rng() % 200));
    } else if (kind < 90) {  // ARP
      f.ethernet(0x0806, mac, "ff:ff:ff:ff:ff:ff").raw(std::vector<uint8_t>(28, 1));
    } else if (kind < 95) {  // IPv6
      f.ethernet(0x86DD, mac, "33:33:00:00:00:fb").ipv6("fe80::216:3eff:fe00:" + std::to_string(h), "ff02::fb", 17)
          .udp(5353, 5353).text(payload(80));
    } else {  // ICMP
      f.ethernet(0x0800, mac, gateway).ipv4(ip, srv, 1).raw(std::vector<uint8_t>(64, 8));
    }
    f.pad_to(60);
    LanFrame frame{f.build(), 0};
    frame.wire_length = static_cast<uint32_t>(frame.bytes.size() + 4);  // the frame check sequence
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace bench
