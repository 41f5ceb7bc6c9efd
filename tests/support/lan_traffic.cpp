/*
 * Produces a reproducible capture of mixed synthetic traffic. Generator draws from a seeded
 * std::mt19937. On each call it picks one frame kind by weight out of 1000, fills in addresses,
 * ports and payload sizes with further draws, and builds the frame with FrameBuilder and
 * DnsBuilder. generate_lan_capture appends each frame to one byte buffer and records the frame's
 * start offset and a capture header whose timestamp advances 37 microseconds per frame.
 */
#include "tests/support/lan_traffic.h"

#include <sys/mman.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/support/frames.h"

namespace testsupport {

namespace {

// Asks for transparent huge pages over the buffer (before it is touched), so that a loop over hundreds of
// megabytes of frames is not dominated by page walks.
void advise_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHuge = 2u << 20;
  // The start is rounded up and the end rounded down to 2 MiB boundaries, so only whole huge pages
  // inside the buffer are advised: data at 0x201000 with size 4 MiB advises 0x400000 to 0x600000.
  // A buffer that spans no whole huge page is left alone, and a failed madvise is ignored.
  uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Bytes next() {
    // Out of 1000: 5% ARP, 28% port-80 TCP (about a third of those an HTTP request), 10% port 443,
    // 10% bare acknowledgements, 5% high ports, 12% DNS queries, 6% DNS answers, 6% UDP 123 or
    // 1900, 3% other UDP, 8% tagged TCP, 5% IPv6, 1% ICMP and 1% PPPoE.
    uint32_t pick = uniform(1000);
    if (pick < 50) return arp();
    if (pick < 330) return tcp_v4(80, pick % 3 == 0 ? http_request() : Bytes(size_t(payload_size()), 'd'));
    if (pick < 430) return tcp_v4(443, Bytes(size_t(payload_size()), 's'));
    if (pick < 530) return tcp_v4(uint16_t(20000 + uniform(20000)), {});  // bare acknowledgements
    if (pick < 580) return tcp_v4(uint16_t(40000 + uniform(20000)), Bytes(size_t(uniform(400)), 'u'));
    if (pick < 700) return dns_query();
    if (pick < 760) return dns_answer();
    if (pick < 820) return udp_v4(pick % 2 ? 123 : 1900, Bytes(48 + uniform(200), 'n'));
    if (pick < 850) return udp_v4(uint16_t(30000 + uniform(30000)), Bytes(size_t(uniform(300)), 'x'));
    if (pick < 930) return vlan_tcp();
    if (pick < 980) return ipv6();
    if (pick < 990) return icmp();
    return pppoe();
  }

 private:
  uint32_t uniform(uint32_t n) { return uint32_t(rng_() % n); }
  std::string host(int net) { return "192.168." + std::to_string(net) + "." + std::to_string(1 + uniform(250)); }
  std::string mac() {
    char text[18];
    std::snprintf(text, sizeof text, "00:1b:%02x:%02x:%02x:%02x", uniform(256), uniform(256), uniform(256),
                  uniform(256));
    return text;
  }
  // Data segments: mostly small, some full-sized.
  int payload_size() { return uniform(10) < 6 ? int(uniform(200)) : 1460 - int(uniform(400)); }

  Bytes http_request() {
    std::string r = "GET /index" + std::to_string(uniform(1000)) +
                    ".html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n";
    return Bytes(r.begin(), r.end());
  }
  // Only an Ethernet header to the broadcast address, zero-padded to 60 bytes.
  Bytes arp() { return FrameBuilder().ethernet(0x0806, mac(), "ff:ff:ff:ff:ff:ff").pad_to(60).build(); }
  Bytes tcp_v4(uint16_t server, const Bytes& payload) {
    bool to_server = uniform(2);
    uint16_t client = uint16_t(49152 + uniform(16000));
    return FrameBuilder()
        .ethernet(0x0800, mac(), mac())
        .ipv4(host(1), to_server ? "10.0.0.80" : host(1), 6)
        .tcp(to_server ? client : server, to_server ? server : client)
        .raw(payload)
        .pad_to(60)
        .build();
  }
  Bytes udp_v4(uint16_t port, const Bytes& payload) {
    return FrameBuilder().ethernet(0x0800, mac(), mac()).ipv4(host(1), host(2), 17).udp(uint16_t(1024 + uniform(60000)), port).raw(payload).pad_to(60).build();
  }
  std::string domain() {
    static const char* const kNames[] = {"www.example.com", "mail.example.org", "updates.vendor.net",
                                         "cdn-static.example.com", "time.lan", "printer.office.lan"};
    return kNames[uniform(6)];
  }
  Bytes dns_query() {
    Bytes q = DnsBuilder(false, uint16_t(uniform(65536))).question(domain()).build();
    return FrameBuilder().ethernet(0x0800, mac(), mac()).ipv4(host(1), "192.168.1.1", 17).udp(uint16_t(1024 + uniform(60000)), 53).raw(q).pad_to(60).build();
  }
  // The answer's owner is a pointer to offset 12, where the question's name begins right after the
  // header; its data is a 4-byte IPv4 address.
  Bytes dns_answer() {
    Bytes a = DnsBuilder(true, uint16_t(uniform(65536)))
                  .question(domain())
                  .answer(DnsBuilder::pointer(12), 1, {93, 184, uint8_t(uniform(256)), uint8_t(uniform(256))})
                  .build();
    return FrameBuilder().ethernet(0x0800, mac(), mac()).ipv4("192.168.1.1", host(1), 17).udp(53, uint16_t(1024 + uniform(60000))).raw(a).pad_to(60).build();
  }
  Bytes vlan_tcp() {
    return FrameBuilder()
        .ethernet(0x8100, mac(), mac())
        .vlan(0x0800, uint16_t(10 + uniform(4)))
        .ipv4(host(10), host(20), 6)
        .tcp(uint16_t(49152 + uniform(16000)), uniform(2) ? 80 : 445)
        .raw(Bytes(size_t(payload_size()), 'v'))
        .pad_to(64)
        .build();
  }
  Bytes ipv6() {
    bool tcp = uniform(2);
    FrameBuilder b;
    // The numbers are written in decimal but parsed as hexadecimal groups, which stays valid for
    // up to four digits.
    b.ethernet(0x86DD, mac(), mac()).ipv6("fe80::21b:" + std::to_string(uniform(9999)), "2001:db8::" + std::to_string(uniform(9999)), tcp ? 6 : 17);
    if (tcp) {
      b.tcp(uint16_t(49152 + uniform(16000)), 443);
    } else {
      b.udp(546, 547);
    }
    // No padding: even with a UDP header the frame is at least 62 bytes.
    return b.raw(Bytes(size_t(uniform(300)), '6')).build();
  }
  // The 64 bytes after the IPv4 header are all 'p'; no ICMP fields are built.
  Bytes icmp() { return FrameBuilder().ethernet(0x0800, mac(), mac()).ipv4(host(1), host(1), 1).raw(Bytes(64, 'p')).build(); }
  Bytes pppoe() {
    return FrameBuilder()
        .ethernet(0x8864, mac(), mac())
        .pppoe(0x0021)
        .ipv4("100.64.0.2", "203.0.113.9", 6)
        .tcp(uint16_t(49152 + uniform(16000)), 80)
        .raw(Bytes(size_t(payload_size()), 'o'))
        .build();
  }

  std::mt19937 rng_;
};

}  // namespace

LanCapture generate_lan_capture(size_t frame_count, uint32_t seed) {
  Generator g(seed);
  LanCapture c;
  c.offsets.reserve(frame_count);
  c.headers.reserve(frame_count);
  // The estimate is 512 bytes per frame; reserve leaves the buffer untouched, so the advice is
  // given before any page is first written.
  c.bytes.reserve(frame_count * 512);
  advise_huge_pages(c.bytes.data(), c.bytes.capacity());
  uint32_t sec = 1700000000, usec = 0;
  for (size_t i = 0; i < frame_count; ++i) {
    Bytes f = g.next();
    c.offsets.push_back(uint32_t(c.bytes.size()));
    c.bytes.insert(c.bytes.end(), f.begin(), f.end());
    usec += 37;
    if (usec >= 1000000) {
      usec -= 1000000;
      ++sec;
    }
    // Frames of exactly 60 or 64 bytes get a length 4 more than their captured size, so an ARP
    // frame captured at 60 is recorded at 64; every other frame records equal sizes.
    uint32_t length = uint32_t(f.size()) + (f.size() == 60 || f.size() == 64 ? 4 : 0);
    c.headers.push_back(CaptureHeader{sec, usec, uint32_t(f.size()), length});
  }
  return c;
}

}  // namespace testsupport
