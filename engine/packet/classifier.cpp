#include "engine/packet/classifier.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "engine/config/engine_paths.h"
#include "platform/regular_file.h"

char g_tcp_port_names[65536][kPortNameSize];
char g_udp_port_names[65536][kPortNameSize];

namespace {
// Which ports have a name: 8 KiB per table, so that the walker touches a 128-byte slot of the 8 MiB tables
// only for a named port (unnamed ports are most ports and would miss the cache on every packet).
uint64_t g_tcp_named[65536 / 64];
uint64_t g_udp_named[65536 / 64];

void index_table(const char (*table)[kPortNameSize], uint64_t* named) {
  for (int word = 0; word < 65536 / 64; ++word) {
    uint64_t bits = 0;
    for (int bit = 0; bit < 64; ++bit) bits |= uint64_t(table[word * 64 + bit][0] != '\0') << bit;
    named[word] = bits;
  }
}

bool is_named(const uint64_t* named, uint16_t port) { return (named[port >> 6] >> (port & 63)) & 1; }
}  // namespace

void index_port_names() {
  index_table(g_tcp_port_names, g_tcp_named);
  index_table(g_udp_port_names, g_udp_named);
}

namespace {

// A bounds-checked view of packet bytes: every read goes through an accessor that answers 0 outside
// the view, and walkers test their minimum length before reading.
struct View {
  const uint8_t* p;
  uint32_t n;

  bool has(uint32_t count) const { return n >= count; }
  uint8_t u8(uint32_t i) const { return i < n ? p[i] : 0; }
  uint16_t be16(uint32_t i) const { return (i < n && n - i >= 2) ? uint16_t(p[i] << 8 | p[i + 1]) : 0; }
  uint32_t be32(uint32_t i) const { return uint32_t(be16(i)) << 16 | be16(i + 2); }
  // The bytes from offset k on (empty when k lies beyond the end).
  View from(uint32_t k) const { return k <= n ? View{p + k, n - k} : View{p + n, 0}; }
};

using Walker = int (*)(const uint8_t*, uint32_t, PacketRecord*);

// ---- Text formatters (table-driven; no printf on the packet road) ----

// The two lower-case hexadecimal digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = {kHex[v >> 4], kHex[v & 15]};
  return t;
}();

char* put_hex8(char* out, uint8_t v) {
  std::memcpy(out, kHexPairs[v].data(), 2);
  return out + 2;
}

char* put_hex16(char* out, uint16_t v) { return put_hex8(put_hex8(out, uint8_t(v >> 8)), uint8_t(v)); }

// The decimal text of every byte value, with its length in the last byte.
struct Decimal {
  char text[4];
};
constexpr std::array<Decimal, 256> kDecimal = [] {
  std::array<Decimal, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    if (v >= 100) t[v].text[n++] = char('0' + v / 100);
    if (v >= 10) t[v].text[n++] = char('0' + v / 10 % 10);
    t[v].text[n++] = char('0' + v % 10);
    t[v].text[3] = char(n);
  }
  return t;
}();

char* put_decimal8(char* out, uint8_t v) {
  std::memcpy(out, kDecimal[v].text, 3);
  return out + kDecimal[v].text[3];
}

// "%02x:%02x:%02x:%02x:%02x:%02x", bytes in frame order.
void format_mac(const uint8_t* b, char* out) {
  for (int i = 0; i < 6; ++i) {
    out = put_hex8(out, b[i]);
    *out++ = i < 5 ? ':' : '\0';
  }
}

void format_ipv4(const uint8_t* b, char* out) {
  for (int i = 0; i < 4; ++i) {
    out = put_decimal8(out, b[i]);
    *out++ = i < 3 ? '.' : '\0';
  }
}

// Eight groups of four hexadecimal digits, no compression of zero groups.
void format_ipv6(const uint8_t* b, char* out) {
  for (int i = 0; i < 16; i += 2) {
    out = put_hex8(put_hex8(out, b[i]), b[i + 1]);
    *out++ = i < 14 ? ':' : '\0';
  }
}

// network.node.socket as 0000abcd.00:11:22:33:44:55.0451; the view starts at the network field.
void format_ipx(View v, char* out) {
  uint32_t net = v.be32(0);
  out = put_hex16(put_hex16(out, uint16_t(net >> 16)), uint16_t(net));
  *out++ = '.';
  for (uint32_t i = 0; i < 6; ++i) {
    out = put_hex8(out, v.u8(4 + i));
    *out++ = i < 5 ? ':' : '.';
  }
  out = put_hex16(out, v.be16(10));
  *out = '\0';
}

// A level name of a table: at most 15 bytes, NUL-padded to 16, so that appending it is one fixed-size
// copy (the walker's branches already depend on the packet; the copies need not).
struct LevelName {
  char text[16] = {};
  constexpr LevelName() = default;
  template <size_t N>
  constexpr LevelName(const char (&name)[N]) {  // NOLINT: tables spell names as literals
    static_assert(N <= sizeof text, "level names of tables hold at most 15 bytes");
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  bool empty() const { return text[0] == '\0'; }
};

void append_level(PacketRecord* r, const LevelName& name) {
  if (r->depth < 0 || r->depth >= kMaxLevels) return;
  std::memcpy(r->levels[r->depth], name.text, sizeof name.text);
  ++r->depth;
}

// A port name: its 128-byte slot holds at most 31 bytes and is NUL-padded (see read_port_file).
void append_port_level(PacketRecord* r, const char* slot) {
  if (r->depth < 0 || r->depth >= kMaxLevels) return;
  std::memcpy(r->levels[r->depth], slot, kPortNameMax + 1);
  r->levels[r->depth][kPortNameMax] = '\0';
  ++r->depth;
}

// Copies text into a field of `size` bytes, cut on a UTF-8 character boundary.
size_t utf8_fit(const char* text, size_t size) {
  size_t n = std::strlen(text);
  if (n < size) return n;
  n = size - 1;
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void copy_field(char* field, size_t size, const char* text) {
  size_t n = utf8_fit(text, size);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// ---- Level tables (data), then the walkers (short) ----

struct EtherType {
  uint16_t type;
  LevelName level;
  Walker next;
};
// Most frequent first: the dispatch is a scan of this table.
constexpr EtherType kEtherTypes[] = {
    {0x0800, "IP", classify_ipv4},     {0x86DD, "IPv6", classify_ipv6},  {0x0806, "ARP/RARP", nullptr},
    {0x8035, "ARP/RARP", nullptr},     {0x8864, "PPPOE", classify_pppoe}, {0x8863, "PPPOE", classify_pppoe},
    {0x8137, "IPX", classify_ipx},     {0x0054, "IPX", classify_ipx},    {0x6001, "MOPDL", nullptr},
    {0x6002, "MOPRC", nullptr},        {0x6003, "DN", nullptr},          {0x6004, "LAT", nullptr},
    {0x6007, "SCA", nullptr},          {0x809B, "ATALK", nullptr},       {0x80F3, "AARP", nullptr},
    {0x8809, "SLOW", nullptr},         {0x880B, "PPP", nullptr},         {0x8847, "MULTI", nullptr},
    {0x8848, "MULTI", nullptr},        {0x8870, "JUMB", nullptr},        {0x888E, "EAPOL", nullptr},
    {0x9000, "LOOPBACK", nullptr},     {0xFEFE, "ISO", nullptr},
};

struct IpProtocol {
  LevelName level;
  uint8_t transport;
  Walker next;
};
constexpr std::array<IpProtocol, 256> kIpProtocols = [] {
  std::array<IpProtocol, 256> t{};
  t[1] = {"ICMP", 0, nullptr};
  t[2] = {"IGMP", 0, nullptr};
  t[4] = {"IPV4", 0, nullptr};
  t[6] = {"TCP", kTransportTcp, name_tcp_port};
  t[8] = {"EGP", 0, nullptr};
  t[9] = {"PIGP", 0, nullptr};
  t[17] = {"UDP", kTransportUdp, name_udp_port};
  t[29] = {"TP", 0, nullptr};
  t[33] = {"DCCP", 0, nullptr};
  t[41] = {"IPV6", 0, nullptr};
  t[46] = {"RSVP", 0, nullptr};
  t[47] = {"GRE", 0, nullptr};
  t[50] = {"ESP", 0, nullptr};
  t[51] = {"AH", 0, nullptr};
  t[55] = {"MOBILE", 0, nullptr};
  t[77] = {"ND", 0, nullptr};
  t[83] = {"VINES", 0, nullptr};
  t[88] = {"EIGRP", 0, nullptr};
  t[89] = {"OSPF", 0, nullptr};
  t[103] = {"PIM", 0, nullptr};
  t[108] = {"IPCOMP", 0, nullptr};
  t[112] = {"VRRP", 0, nullptr};
  t[113] = {"PGM", 0, nullptr};
  t[132] = {"SCTP", 0, nullptr};
  t[136] = {"UDPLite", 0, nullptr};
  t[173] = {"AX4000", 0, nullptr};
  return t;
}();

constexpr std::array<LevelName, 256> kIpv6NextHeaders = [] {
  std::array<LevelName, 256> t{};
  t[0] = {"HOPOPTSv6"};
  t[4] = {"IPv4"};
  t[6] = {"TCPv6"};
  t[17] = {"UDPv6"};
  t[33] = {"DCCPv6"};
  t[41] = {"IPv6"};
  t[43] = {"ROUTINGv6"};
  t[44] = {"FRAGMENTv6"};
  t[46] = {"RSVPv6"};
  t[47] = {"GREv6"};
  t[50] = {"ESPv6"};
  t[51] = {"AHv6"};
  t[58] = {"ICMPv6"};
  t[59] = {"NONEv6"};
  t[60] = {"DSTOPTSv6"};
  t[62] = {"MOBILITYv6"};
  t[89] = {"OSPFv6"};
  t[103] = {"PIMv6"};
  t[108] = {"IPCOMPv6"};
  t[113] = {"PGMv6"};
  t[132] = {"SCTPv6"};
  t[135] = {"MOBILITYv6"};
  return t;
}();

struct IpxSocket {
  uint16_t socket;
  LevelName level;
};
constexpr IpxSocket kIpxSockets[] = {
    {0x0451, "NCP"}, {0x0452, "SAP"}, {0x0453, "RIP"}, {0x0455, "NETBIOS"},
    {0x0456, "DIAGNOSTICS"}, {0x0553, "DGM"}, {0x85BE, "EIGRP"},
};

struct PppProtocol {
  uint16_t protocol;
  LevelName level;
  Walker next;
};
constexpr PppProtocol kPppProtocols[] = {
    {0x0021, "IP", classify_ipv4},   {0x002F, "IP", classify_ipv4},  {0x0800, "IP", classify_ipv4},
    {0x002B, "IPX", classify_ipx},   {0x8137, "IPX", classify_ipx},  {0x0057, "IPv6", classify_ipv6},
    {0x86DD, "IPv6", classify_ipv6},
};

constexpr LevelName kEthernet = {"Ethernet"};
constexpr LevelName kVlanLevel = {"8021Q"};
constexpr LevelName kTcpOther = {"TCP其他"};
constexpr LevelName kUdpOther = {"UDP其他"};

constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherPppoeDiscovery = 0x8863;
constexpr uint16_t kEtherPppoeSession = 0x8864;
constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kVlanTag = 4;
constexpr uint32_t kPppoeHeader = 6;
constexpr uint32_t kIpv4MinHeader = 20;
constexpr uint32_t kUdpHeader = 8;

// Where the Ethernet payload starts after at most two 802.1Q tags; `stopped` when a third tag follows or
// a tag is cut short.
struct EtherPayload {
  uint16_t type;
  uint32_t offset;
  bool tagged;
  bool stopped;
};

EtherPayload ethernet_payload(View frame) {
  EtherPayload e{frame.be16(12), kEthernetHeader, false, false};
  if (e.type != kEtherVlan) return e;
  e.tagged = true;
  for (int tag = 0; tag < 2; ++tag) {
    if (!frame.from(e.offset).has(kVlanTag)) {
      e.stopped = true;
      return e;
    }
    e.type = frame.be16(e.offset + 2);
    e.offset += kVlanTag;
    if (e.type != kEtherVlan) return e;
  }
  e.stopped = true;
  return e;
}

// The PPP protocol number and where its payload starts; false below 2 bytes.
bool ppp_payload(View v, uint16_t* protocol, uint32_t* offset) {
  if (!v.has(2)) return false;
  uint32_t at = 0;
  uint16_t first = v.be16(0);
  if (first == 0x0003 || first == 0x0103 || first == 0xFF03) {
    at = 2;
    if (!v.from(at).has(2)) return false;
  }
  if (v.u8(at) & 1) {
    *protocol = v.u8(at);
    *offset = at + 1;
  } else {
    *protocol = v.be16(at);
    *offset = at + 2;
  }
  return true;
}

// The IPv4 header length when the header is sound (at least 20 bytes); 0 otherwise.
uint32_t ipv4_header_length(View ip) {
  uint32_t length = uint32_t(ip.u8(0) & 0x0F) * 4;
  return length >= kIpv4MinHeader ? length : 0;
}

bool ipv4_is_later_fragment(View ip) { return (ip.be16(6) & 0x1FFF) != 0; }

void name_port(View v, PacketRecord* r, const char (*table)[kPortNameSize], const uint64_t* named,
               const LevelName& other) {
  r->src_port = v.be16(0);
  r->dst_port = v.be16(2);
  uint16_t low = r->src_port < r->dst_port ? r->src_port : r->dst_port;
  uint16_t high = r->src_port < r->dst_port ? r->dst_port : r->src_port;
  if (is_named(named, low)) {
    append_port_level(r, table[low]);
  } else if (is_named(named, high)) {
    append_port_level(r, table[high]);
  } else {
    append_level(r, other);
  }
}

int read_port_file(const char* name, char (*table)[kPortNameSize]) {
  std::FILE* f = platform::fopen_regular_file(conf_path(name));
  if (!f) return 0;
  char line[1024];
  int count = 0;
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      // An overlong line keeps its first 1023 bytes; the rest is not read as a line of its own.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    trim_line(line);
    char* bar = std::strchr(line, '|');
    if (!bar) continue;
    *bar = '\0';
    const char* p = bar + 1;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t port = 0;
    for (; *p >= '0' && *p <= '9'; ++p) port = (port * 10 + uint32_t(*p - '0')) & 0xFFFF;
    if (negative) port = (65536 - port) & 0xFFFF;
    std::memset(table[port], 0, kPortNameSize);
    copy_field(table[port], kPortNameMax + 1, line);
    ++count;
  }
  std::fclose(f);
  return count;
}

}  // namespace

// ---- Walkers ----

int classify_packet(const uint8_t* frame, uint32_t captured_length, PacketRecord* r) {
  if (!frame || captured_length < kEthernetHeader) return 0;
  View v{frame, captured_length};
  format_mac(frame + 6, r->src_mac);
  format_mac(frame, r->dst_mac);
  append_level(r, kEthernet);
  EtherPayload e = ethernet_payload(v);
  if (e.tagged) append_level(r, kVlanLevel);
  if (e.stopped) return 1;
  for (const EtherType& t : kEtherTypes) {
    if (t.type != e.type) continue;
    append_level(r, t.level);
    if (t.next) {
      View rest = v.from(e.offset);
      t.next(rest.p, rest.n, r);
    }
    break;
  }
  return 1;
}

int classify_ipv4(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View ip{bytes, length};
  if (!ip.has(kIpv4MinHeader)) return 1;
  format_ipv4(bytes + 12, r->src_addr);
  format_ipv4(bytes + 16, r->dst_addr);
  if (ipv4_is_later_fragment(ip)) return 1;
  // A header length beyond the bytes, or below the 20-byte minimum, leaves no transport bytes.
  uint32_t header = ipv4_header_length(ip);
  View transport = header && header <= ip.n ? ip.from(header) : View{bytes + length, 0};
  const IpProtocol& proto = kIpProtocols[ip.u8(9)];
  if (proto.level.empty()) return 1;
  append_level(r, proto.level);
  if (proto.transport) r->transport = proto.transport;
  if (proto.next) proto.next(transport.p, transport.n, r);
  return 1;
}

int name_tcp_port(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View v{bytes, length};
  if (!v.has(20)) return 1;
  name_port(v, r, g_tcp_port_names, g_tcp_named, kTcpOther);
  return 1;
}

int name_udp_port(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View v{bytes, length};
  if (!v.has(kUdpHeader)) return 1;
  name_port(v, r, g_udp_port_names, g_udp_named, kUdpOther);
  return 1;
}

int classify_ipv6(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View ip{bytes, length};
  if (!ip.has(40)) return 1;
  format_ipv6(bytes + 8, r->src_addr);
  format_ipv6(bytes + 24, r->dst_addr);
  const LevelName& level = kIpv6NextHeaders[ip.u8(6)];
  if (!level.empty()) append_level(r, level);
  return 1;
}

// The fields lie 3 bytes further in than the IPX header puts them, as behind a 3-byte 802.2 header.
int classify_ipx(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View v{bytes, length};
  if (!v.has(33)) return 1;
  format_ipx(v.from(21), r->src_addr);
  format_ipx(v.from(9), r->dst_addr);
  uint16_t socket = v.be16(19);
  for (const IpxSocket& s : kIpxSockets) {
    if (s.socket == socket) {
      append_level(r, s.level);
      break;
    }
  }
  return 1;
}

int classify_ppp(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View v{bytes, length};
  uint16_t protocol = 0;
  uint32_t offset = 0;
  if (!ppp_payload(v, &protocol, &offset)) return 1;
  for (const PppProtocol& p : kPppProtocols) {
    if (p.protocol != protocol) continue;
    append_level(r, p.level);
    View rest = v.from(offset);
    p.next(rest.p, rest.n, r);
    break;
  }
  return 1;
}

int classify_pppoe(const uint8_t* bytes, uint32_t length, PacketRecord* r) {
  View v{bytes, length};
  if (!v.has(kPppoeHeader)) return 1;
  View rest = v.from(kPppoeHeader);
  return classify_ppp(rest.p, rest.n, r);
}

// ---- Record completion, UDP payload, port names, file records ----

void complete_record(PacketRecord* r) {
  if (!r->src_addr[0]) copy_field(r->src_addr, sizeof r->src_addr, r->src_mac);
  if (!r->dst_addr[0]) copy_field(r->dst_addr, sizeof r->dst_addr, r->dst_mac);
  int depth = r->depth < kMaxLevels ? r->depth : kMaxLevels;
  const char* last = depth > 0 ? r->levels[depth - 1] : "";
  copy_field(r->protocol, sizeof r->protocol, last);
  copy_field(r->leaf_name, sizeof r->leaf_name, last);
  size_t used = 0;
  for (int i = 0; i < depth; ++i) {
    size_t room = sizeof r->path_key - used;
    size_t n = utf8_fit(r->levels[i], room);
    std::memcpy(r->path_key + used, r->levels[i], n);
    used += n;
    if (n < std::strlen(r->levels[i])) break;
  }
  r->path_key[used] = '\0';
}

bool find_udp_payload(const uint8_t* frame, uint32_t captured_length, uint32_t* offset, uint32_t* length) {
  if (!frame || captured_length < kEthernetHeader) return false;
  View v{frame, captured_length};
  EtherPayload e = ethernet_payload(v);
  if (e.stopped) return false;
  uint32_t ip_at = e.offset;
  if (e.type == kEtherPppoeDiscovery || e.type == kEtherPppoeSession) {
    View ppp = v.from(ip_at);
    if (!ppp.has(kPppoeHeader)) return false;
    ppp = ppp.from(kPppoeHeader);
    uint16_t protocol = 0;
    uint32_t skip = 0;
    if (!ppp_payload(ppp, &protocol, &skip)) return false;
    if (protocol != 0x0021 && protocol != 0x002F && protocol != 0x0800) return false;
    ip_at += kPppoeHeader + skip;
  } else if (e.type != kEtherIpv4) {
    return false;
  }
  View ip = v.from(ip_at);
  if (!ip.has(kIpv4MinHeader) || ipv4_is_later_fragment(ip) || ip.u8(9) != 17) return false;
  uint32_t header = ipv4_header_length(ip);
  if (!header || !ip.from(header).has(kUdpHeader) || header > ip.n) return false;
  View udp = ip.from(header);
  View payload = udp.from(kUdpHeader);
  uint32_t n = payload.n;
  uint16_t udp_length = udp.be16(4);
  if (udp_length >= kUdpHeader && uint32_t(udp_length - kUdpHeader) < n) n = udp_length - kUdpHeader;
  *offset = uint32_t(payload.p - frame);
  *length = n;
  return true;
}

void trim_line(char* text) {
  if (!text) return;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t n = std::strlen(text);
  while (n > 0 && blank(text[n - 1])) --n;
  text[n] = '\0';
  size_t start = 0;
  while (start < n && blank(text[start])) ++start;
  if (start) std::memmove(text, text + start, n - start + 1);
}

void load_port_names() {
  std::memset(g_tcp_port_names, 0, sizeof g_tcp_port_names);
  std::memset(g_udp_port_names, 0, sizeof g_udp_port_names);
  read_port_file("tcp.cfg", g_tcp_port_names);
  read_port_file("udp.cfg", g_udp_port_names);
  index_port_names();
}
