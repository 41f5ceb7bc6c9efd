/*
 * Turns a DNS message inside a UDP payload into text: for a query, the queried name; for a
 * response, the answered name and one address. bound clips the caller's length to the end pointer
 * and yields a Message. Its has, u8 and be16 accessors return false or 0 instead of reading past
 * that range, so no offset taken from the message reaches memory outside it. read_name walks
 * labels and compression pointers into presentation form. dnsresponse first skips the question
 * records, then scans the answers for the first A record, or else the first AAAA record. Only
 * after that does it read the name and format the address.
 */
#include "engine/packet/dns_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The fixed header: identifier, flags, then four 16-bit counts; the question count is at offset 4
// and the answer count at 6.
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxWireName = 255;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kClassIn = 1;

// The readable bytes of one message: [p, p + n), never past the caller's end.
struct Message {
  const uint8_t* p = nullptr;
  uint32_t n = 0;

  // The check is written as n - at >= count, after at <= n, so that at + count is never formed and
  // cannot wrap; e.g. n = 12, at = 10, count = 4 gives false.
  bool has(uint32_t at, uint32_t count) const { return at <= n && n - at >= count; }
  uint8_t u8(uint32_t at) const { return at < n ? p[at] : 0; }
  uint16_t be16(uint32_t at) const { return has(at, 2) ? uint16_t(p[at] << 8 | p[at + 1]) : 0; }
};

// The readable size is the smaller of length and the bytes up to end; e.g. length 512 with end 100
// bytes past message gives n = 100. Any failed check returns the empty Message, on which has()
// fails for every nonzero count.
Message bound(const uint8_t* message, int length, const uint8_t* end) {
  Message m;
  if (!message || !end || length <= 0 || end <= message) return m;
  uint64_t readable = uint64_t(end - message);
  m.p = message;
  m.n = uint32_t(uint64_t(length) < readable ? uint64_t(length) : readable);
  return m;
}

// Appends one label byte in presentation form.
bool put_label_byte(uint8_t c, char* out, size_t size, size_t* used) {
  // A byte stays as it is only when it is printable, not a space and not one of the three
  // separators; any other byte becomes four characters, e.g. a space (0x20) is written as \032.
  bool plain = c >= 0x21 && c <= 0x7E && c != '.' && c != '\\' && c != '|';
  size_t need = plain ? 1 : 4;
  // The test is >= rather than >, so one byte is always left for the terminating NUL that
  // read_name writes.
  if (*used + need >= size) return false;
  if (plain) {
    out[(*used)++] = char(c);
  } else {
    out[(*used)++] = '\\';
    out[(*used)++] = char('0' + c / 100);
    out[(*used)++] = char('0' + c / 10 % 10);
    out[(*used)++] = char('0' + c % 10);
  }
  return true;
}

// Reads the name at `at` into out (presentation form, NUL-terminated) when out is given; *next is where
// the record continues after the name. A compression pointer must point before every position the name
// has used so far, which ends every loop.
bool read_name(const Message& m, uint32_t at, char* out, size_t size, uint32_t* next) {
  uint32_t pos = at;
  // Each pointer must target a position below floor, and floor then drops to that target. Jump
  // targets therefore strictly decrease, which rules out loops and forward pointers; the first
  // pointer must also point before the name's own start.
  uint32_t floor = at;
  uint32_t wire = 0;
  size_t used = 0;
  bool jumped = false;
  for (;;) {
    if (!m.has(pos, 1)) return false;
    uint8_t len = m.u8(pos);
    if ((len & 0xC0) == 0xC0) {
      if (!m.has(pos, 2)) return false;
      uint32_t target = uint32_t(len & 0x3F) << 8 | m.u8(pos + 1);
      if (target >= floor) return false;
      // Only the first pointer decides where the record continues: two bytes after it. E.g. a name
      // at 12 holding the label "www" and then a pointer gives next = 12 + 4 + 2 = 18.
      if (!jumped) *next = pos + 2;
      jumped = true;
      floor = target;
      pos = target;
      continue;
    }
    if (len & 0xC0) return false;  // extended and reserved label types
    // Counts each length byte plus its label bytes, including the closing zero byte; e.g. the name
    // a.b takes 2 + 2 + 1 = 5 wire bytes.
    wire += uint32_t(len) + 1;
    if (wire > kMaxWireName) return false;
    if (len == 0) {
      if (!jumped) *next = pos + 1;
      break;
    }
    if (!m.has(pos + 1, len)) return false;
    if (out) {
      if (used > 0) {
        if (used + 1 >= size) return false;
        out[used++] = '.';
      }
      for (uint32_t i = 0; i < len; ++i) {
        if (!put_label_byte(m.u8(pos + 1 + i), out, size, &used)) return false;
      }
    }
    pos += 1 + uint32_t(len);
  }
  if (out) {
    // A name made of the root label alone is written as "."; with a buffer under 2 bytes there is
    // no room for it and its NUL.
    if (used == 0) {
      if (size < 2) return false;
      out[used++] = '.';
    }
    out[used] = '\0';
  }
  return true;
}

// QR is the top bit of the first flags byte, at offset 2.
bool is_response(const Message& m) { return (m.u8(2) & 0x80) != 0; }

// The caller has checked that the data holds 4 bytes (A) or 16 bytes (AAAA). AAAA text is 8 groups
// of 4 digits with 7 colons, 39 characters plus the NUL.
void format_address(const Message& m, uint32_t at, uint16_t type, char* out) {
  if (type == kTypeA) {
    std::snprintf(out, kDnsAddressBufferSize, "%u.%u.%u.%u", m.u8(at), m.u8(at + 1), m.u8(at + 2),
                  m.u8(at + 3));
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  size_t o = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    uint8_t b = m.u8(at + i);
    out[o++] = kHex[b >> 4];
    out[o++] = kHex[b & 15];
    // A colon follows each odd byte index from 1 to 13, which gives 7 colons.
    if (i % 2 == 1 && i < 15) out[o++] = ':';
  }
  out[o] = '\0';
}

}  // namespace

// The name is cleared first, so every early return leaves it empty. The message must have a full
// header, QR clear and a nonzero question count; after the first question's name, its 4 bytes of
// type and class must be readable.
extern "C" int dnsquery(const uint8_t* message, int length, int /*unused*/, const uint8_t* end, char* name) {
  if (!name) return 0;
  name[0] = '\0';
  Message m = bound(message, length, end);
  if (!m.has(0, kHeaderSize) || is_response(m) || m.be16(4) == 0) return 0;
  uint32_t next = 0;
  if (!read_name(m, kHeaderSize, name, kDnsNameBufferSize, &next) || !m.has(next, 4)) {
    // read_name may have written part of the name before it failed.
    name[0] = '\0';
    return 0;
  }
  return 1;
}

extern "C" int dnsresponse(const uint8_t* message, int length, int /*unused*/, const uint8_t* end, char* name,
                           char* address) {
  // Both outputs are cleared before the null checks, so whichever one was given is empty on every
  // failure.
  if (name) name[0] = '\0';
  if (address) address[0] = '\0';
  if (!name || !address) return 0;
  Message m = bound(message, length, end);
  if (!m.has(0, kHeaderSize) || !is_response(m)) return 0;
  uint16_t questions = m.be16(4);
  uint16_t answers = m.be16(6);

  uint32_t pos = kHeaderSize;
  // Question names are read only to find where the answer section starts: each question is its
  // name followed by 4 bytes of type and class.
  for (uint16_t i = 0; i < questions; ++i) {
    uint32_t next = 0;
    if (!read_name(m, pos, nullptr, 0, &next) || !m.has(next, 4)) return 0;
    pos = next + 4;
  }

  uint32_t found_owner = 0, found_data = 0, aaaa_owner = 0, aaaa_data = 0;
  uint16_t found_type = 0;
  bool have_aaaa = false;
  // The scan stops at the first A record; only the first AAAA record is remembered, as the
  // fallback.
  for (uint16_t i = 0; i < answers && found_type != kTypeA; ++i) {
    uint32_t owner = pos, next = 0;
    if (!read_name(m, owner, nullptr, 0, &next) || !m.has(next, 10)) return 0;
    uint16_t type = m.be16(next), rclass = m.be16(next + 2), rdlength = m.be16(next + 8);
    uint32_t data = next + 10;
    // An answer whose data runs past the readable bytes fails the whole call, even when an AAAA
    // record was already kept.
    if (!m.has(data, rdlength)) return 0;
    if (rclass == kClassIn && type == kTypeA && rdlength == 4) {
      found_type = kTypeA;
      found_owner = owner;
      found_data = data;
    } else if (rclass == kClassIn && type == kTypeAaaa && rdlength == 16 && !have_aaaa) {
      have_aaaa = true;
      aaaa_owner = owner;
      aaaa_data = data;
    }
    pos = data + rdlength;
  }
  if (found_type != kTypeA && have_aaaa) {
    found_type = kTypeAaaa;
    found_owner = aaaa_owner;
    found_data = aaaa_data;
  }

  uint32_t next = 0;
  // The name comes from the first question when there is one, else from the owner of the chosen
  // record; with neither, it stays empty.
  if (questions > 0) {
    if (!read_name(m, kHeaderSize, name, kDnsNameBufferSize, &next)) name[0] = '\0';
  } else if (found_type) {
    if (!read_name(m, found_owner, name, kDnsNameBufferSize, &next)) name[0] = '\0';
  }
  // Without a name the call returns 0 and writes no address, even when an address record was
  // found.
  if (!name[0]) return 0;
  if (found_type) format_address(m, found_data, found_type, address);
  return 1;
}
