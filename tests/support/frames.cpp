/*
 * Builds test packets as byte vectors, writing every multi-byte field big-endian. FrameBuilder
 * appends headers in call order and remembers where each IPv4 and UDP header starts. Its build()
 * works on a copy and uses those offsets to fill in the length fields and the IPv4 checksum, so
 * the builder can be extended and built again. DnsBuilder starts with a 12-byte header and counts
 * the questions and answers it appends; its build() writes those counts, or overridden ones, into
 * a copy. The text parsers throw std::invalid_argument on input they cannot read.
 */
#include "tests/support/frames.h"

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

}  // namespace

Mac parse_mac(const std::string& text) {
  Mac mac{};
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    throw std::invalid_argument("bad MAC " + text);
  for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
  return mac;
}

Bytes parse_ip(const std::string& text) {
  uint8_t buf[16];
  // IPv4 is tried first; the 16-byte buffer fits either result, and only 4 or 16 bytes of it are
  // kept.
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return Bytes(buf, buf + 4);
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return Bytes(buf, buf + 16);
  throw std::invalid_argument("bad address " + text);
}

FrameBuilder& FrameBuilder::ethernet(uint16_t ethertype, const std::string& src_mac, const std::string& dst_mac) {
  // The wire order is destination then source, the reverse of the argument order.
  Mac dst = parse_mac(dst_mac), src = parse_mac(src_mac);
  bytes_.insert(bytes_.end(), dst.begin(), dst.end());
  bytes_.insert(bytes_.end(), src.begin(), src.end());
  put16(bytes_, ethertype);
  return *this;
}

FrameBuilder& FrameBuilder::vlan(uint16_t inner_type, uint16_t vlan_id) {
  // Only the 12 ID bits are kept, so the priority bits are zero; 4097 becomes 1.
  put16(bytes_, vlan_id & 0x0FFF);
  put16(bytes_, inner_type);
  return *this;
}

FrameBuilder& FrameBuilder::pppoe(uint16_t ppp_protocol, uint16_t session) {
  bytes_.push_back(0x11);  // version 1, type 1
  bytes_.push_back(0x00);  // session data
  put16(bytes_, session);
  put16(bytes_, 0);  // payload length (not read by the walker)
  put16(bytes_, ppp_protocol);
  return *this;
}

FrameBuilder& FrameBuilder::ipv4(const std::string& src, const std::string& dst, uint8_t protocol,
                                 uint16_t fragment_offset, int options) {
  ipv4_at_.push_back(bytes_.size());
  // Header length in 32-bit words: options 8 gives 5 + 2 = 7 words, a 28-byte header.
  bytes_.push_back(uint8_t(0x40 | (5 + options / 4)));
  bytes_.push_back(0);
  put16(bytes_, 0);  // total length, filled by build()
  put16(bytes_, 0x4242);
  put16(bytes_, fragment_offset & 0x1FFF);
  bytes_.push_back(64);
  bytes_.push_back(protocol);
  put16(bytes_, 0);  // checksum, filled by build()
  Bytes s = parse_ip(src), d = parse_ip(dst);
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.insert(bytes_.end(), d.begin(), d.end());
  bytes_.insert(bytes_.end(), size_t(options), uint8_t(1));
  return *this;
}

FrameBuilder& FrameBuilder::ipv6(const std::string& src, const std::string& dst, uint8_t next_header) {
  put16(bytes_, 0x6000);
  put16(bytes_, 0);
  put16(bytes_, 0);  // payload length (not read by the walker)
  bytes_.push_back(next_header);
  bytes_.push_back(64);
  Bytes s = parse_ip(src), d = parse_ip(dst);
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.insert(bytes_.end(), d.begin(), d.end());
  return *this;
}

FrameBuilder& FrameBuilder::tcp(uint16_t src_port, uint16_t dst_port) {
  put16(bytes_, src_port);
  put16(bytes_, dst_port);
  // Each 32-bit number is written as two 16-bit halves, so sequence and acknowledgement are both
  // 1.
  put16(bytes_, 0);
  put16(bytes_, 1);  // sequence
  put16(bytes_, 0);
  put16(bytes_, 1);  // acknowledgement
  bytes_.push_back(0x50);
  bytes_.push_back(0x18);
  put16(bytes_, 65535);
  put16(bytes_, 0);
  put16(bytes_, 0);
  return *this;
}

FrameBuilder& FrameBuilder::udp(uint16_t src_port, uint16_t dst_port) {
  // The offset lets build() set the length once the payload is known; the checksum stays zero.
  udp_at_.push_back(bytes_.size());
  put16(bytes_, src_port);
  put16(bytes_, dst_port);
  put16(bytes_, 0);  // length, filled by build()
  put16(bytes_, 0);
  return *this;
}

FrameBuilder& FrameBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

FrameBuilder& FrameBuilder::text(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FrameBuilder& FrameBuilder::pad_to(size_t size) {
  if (bytes_.size() < size) bytes_.resize(size, 0);
  return *this;
}

Bytes FrameBuilder::build() const {
  Bytes b = bytes_;
  // UDP length runs from the UDP header to the frame's end, padding included: a UDP header at 34
  // in a 60-byte frame gets 26.
  for (size_t at : udp_at_) set16(b, at + 4, uint16_t(b.size() - at));
  for (size_t at : ipv4_at_) {
    // Total length likewise counts from the IPv4 header to the end, so pad_to bytes are counted.
    set16(b, at + 2, uint16_t(b.size() - at));
    size_t header = size_t(b[at] & 0x0F) * 4;
    uint32_t sum = 0;
    // The checksum field is still zero in the copy, so summing the whole header as 16-bit words
    // and folding the carries gives the value to store, and repeated builds give the same result.
    for (size_t i = 0; i < header; i += 2) sum += uint32_t(b[at + i] << 8 | b[at + i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    set16(b, at + 10, uint16_t(~sum));
  }
  return b;
}

DnsBuilder::DnsBuilder(bool response, uint16_t id) {
  put16(bytes_, id);
  put16(bytes_, response ? 0x8180 : 0x0100);
  // The other count fields stay zero; those at offsets 4 and 6 are set by build().
  bytes_.resize(12, 0);
}

Bytes DnsBuilder::encode_name(const std::string& dotted) {
  Bytes out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    if (dot > start) {
      out.push_back(uint8_t(dot - start));
      out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
    }
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

DnsBuilder& DnsBuilder::question(const std::string& name, uint16_t type, uint16_t qclass) {
  Bytes n = encode_name(name);
  bytes_.insert(bytes_.end(), n.begin(), n.end());
  put16(bytes_, type);
  put16(bytes_, qclass);
  ++questions_;
  return *this;
}

DnsBuilder& DnsBuilder::answer(const Bytes& owner, uint16_t type, const Bytes& rdata, uint16_t rclass) {
  bytes_.insert(bytes_.end(), owner.begin(), owner.end());
  put16(bytes_, type);
  put16(bytes_, rclass);
  // The 32-bit TTL is written as the halves 0 and 300, so it is 300 seconds.
  put16(bytes_, 0);
  put16(bytes_, 300);  // TTL
  put16(bytes_, uint16_t(rdata.size()));
  bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
  ++answers_;
  return *this;
}

DnsBuilder& DnsBuilder::counts(uint16_t questions, uint16_t answers) {
  // The override holds for every later build() and replaces both counts together.
  override_ = true;
  q_override_ = questions;
  a_override_ = answers;
  return *this;
}

Bytes DnsBuilder::build() const {
  Bytes b = bytes_;
  set16(b, 4, override_ ? q_override_ : questions_);
  set16(b, 6, override_ ? a_override_ : answers_);
  return b;
}

}  // namespace testsupport
