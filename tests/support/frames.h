// Builders of Ethernet frames and DNS messages for tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// "00:11:22:33:44:55" -> bytes.
Mac parse_mac(const std::string& text);
// Dotted IPv4 or any inet_pton IPv6 text -> 4 or 16 bytes.
Bytes parse_ip(const std::string& text);

// Appends headers outermost first; build() fills the IPv4 total length, IPv4 header checksum and UDP
// length of headers that were added with a length of 0 ("fill in").
class FrameBuilder {
 public:
  FrameBuilder& ethernet(uint16_t ethertype, const std::string& src_mac = "02:00:00:00:00:01",
                         const std::string& dst_mac = "02:00:00:00:00:02");
  // One 802.1Q tag (type 0x8100 must precede it) carrying the next ethertype.
  FrameBuilder& vlan(uint16_t inner_type, uint16_t vlan_id = 10);
  // PPPoE session header (6 bytes) and a 2-byte PPP protocol field.
  FrameBuilder& pppoe(uint16_t ppp_protocol, uint16_t session = 1);
  // IPv4 header with `options` bytes of NOP options (a multiple of 4).
  FrameBuilder& ipv4(const std::string& src, const std::string& dst, uint8_t protocol, uint16_t fragment_offset = 0,
                     int options = 0);
  FrameBuilder& ipv6(const std::string& src, const std::string& dst, uint8_t next_header);
  // A 20-byte TCP header (flags ACK|PSH).
  FrameBuilder& tcp(uint16_t src_port, uint16_t dst_port);
  FrameBuilder& udp(uint16_t src_port, uint16_t dst_port);
  FrameBuilder& raw(const Bytes& bytes);
  FrameBuilder& text(const std::string& text);
  // Pads with zero bytes up to `size` bytes.
  FrameBuilder& pad_to(size_t size);

  Bytes build() const;
  size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
  std::vector<size_t> ipv4_at_;
  std::vector<size_t> udp_at_;
};

// A DNS message (RFC 1035) built field by field.
class DnsBuilder {
 public:
  explicit DnsBuilder(bool response, uint16_t id = 0x1234);
  // A name in dotted form: labels split at '.' (no escapes); "" or "." is the root.
  static Bytes encode_name(const std::string& dotted);
  DnsBuilder& question(const std::string& name, uint16_t type = 1, uint16_t qclass = 1);
  // A record whose owner is given in wire form (encode_name, or a pointer made with pointer()).
  DnsBuilder& answer(const Bytes& owner, uint16_t type, const Bytes& rdata, uint16_t rclass = 1);
  static Bytes pointer(uint16_t offset) { return {uint8_t(0xC0 | offset >> 8), uint8_t(offset)}; }
  // Overrides the question or answer count of the header.
  DnsBuilder& counts(uint16_t questions, uint16_t answers);
  Bytes build() const;

 private:
  Bytes bytes_;
  uint16_t questions_ = 0, answers_ = 0;
  bool override_ = false;
  uint16_t q_override_ = 0, a_override_ = 0;
};

}  // namespace testsupport
