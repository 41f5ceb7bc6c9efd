// The DNS text service: query names, answered names and addresses, presentation form, and refusal of
// messages that are cut short, loop or lie about their lengths.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "engine/packet/dns_text.h"
#include "tests/support/frames.h"

using testsupport::Bytes;
using testsupport::DnsBuilder;

namespace {

// Calls dnsquery on an exact-size heap copy, so that any read past the end is caught by ASan.
constexpr int kWholeMessage = INT32_MIN;

// Copies the message so that the end pointer given to dnsquery is the end of an exact-size heap
// buffer. With kWholeMessage the length is the copy's size; any other length, negative or too
// large, is passed unchanged while the end pointer still marks the real end.
std::string query_name(const Bytes& message, int length = kWholeMessage) {
  Bytes copy(message);
  char name[kDnsNameBufferSize] = {};
  int n = length == kWholeMessage ? int(copy.size()) : length;
  int rc = dnsquery(copy.data(), n, 0, copy.data() + copy.size(), name);
  // Ties the return code to the output: every call checked here must return 1 exactly when it
  // wrote a non-empty name, and 0 when it left the name empty.
  EXPECT_EQ(rc, name[0] ? 1 : 0);
  return name;
}

struct Answer {
  std::string name, address;
};

// Uses the same exact-size copy as query_name. The return value of dnsresponse is ignored; only
// the two texts are compared.
Answer response(const Bytes& message) {
  Bytes copy(message);
  char name[kDnsNameBufferSize] = {};
  char address[kDnsAddressBufferSize] = {};
  dnsresponse(copy.data(), int(copy.size()), 0, copy.data() + copy.size(), name, address);
  return {name, address};
}

// Builds one wire-form label: a length byte, then the raw bytes with no escaping. The length is
// cut to eight bits, so the labels built here stay under 256 bytes.
Bytes label_bytes(const std::string& label) {
  Bytes b{uint8_t(label.size())};
  b.insert(b.end(), label.begin(), label.end());
  return b;
}

// A query whose single question name is given in wire form.
Bytes query_with_wire_name(const Bytes& wire_name) {
  // A header that claims one question and no answers; the caller's raw name follows directly at
  // offset 12.
  Bytes m = DnsBuilder(false).counts(1, 0).build();
  m.insert(m.end(), wire_name.begin(), wire_name.end());
  // QTYPE 1 and QCLASS 1 close the question, so a name that parses is never refused for a missing
  // type or class.
  m.insert(m.end(), {0, 1, 0, 1});
  return m;
}

struct QueryCase {
  const char* name;
  Bytes message;
  std::string expected;
};

TEST(DnsQuery, NamesInPresentationForm) {
  // The label holds a dot, a backslash, a bar, a space, DEL and two bytes above 0x7F. Each comes
  // back as a backslash and three decimal digits, for example '.' (46) as \046 and 0xC3 as \195,
  // while letters pass unchanged.
  Bytes escaped = label_bytes(std::string("a.b\\c|d e\x7f") + char(0xC3) + char(0xA9));
  escaped.insert(escaped.end(), {3, 'c', 'o', 'm', 0});
  Bytes label63 = label_bytes(std::string(63, 'x'));
  label63.push_back(0);
  // 255 bytes in wire form: four labels (63, 63, 63, 61) and the root.
  Bytes name255;
  // Each label costs its length plus one byte: 64 + 64 + 64 + 62 = 254, and the root byte makes
  // 255, the largest name accepted.
  for (int len : {63, 63, 63, 61}) {
    Bytes l = label_bytes(std::string(size_t(len), 'y'));
    name255.insert(name255.end(), l.begin(), l.end());
  }
  name255.push_back(0);
  Bytes name256 = name255;
  name256[0] = 63;
  // The length byte stays 63, so after 63 'y' bytes the parser meets a 'y' (0x79) where the next
  // length byte belongs, and its top two bits are 01.
  name256.insert(name256.begin() + 1, 'y');  // first label 64 bytes long: refused
  // Labels of 63, 63, 63 and 62 bytes give 64 + 64 + 64 + 63 + 1 = 256 wire bytes, one past the
  // limit.
  Bytes name257;
  for (int len : {63, 63, 63, 62}) {
    Bytes l = label_bytes(std::string(size_t(len), 'z'));
    name257.insert(name257.end(), l.begin(), l.end());
  }
  name257.push_back(0);

  const std::vector<QueryCase> cases = {
      {"plain", DnsBuilder(false).question("www.example.com").build(), "www.example.com"},
      {"first of two questions", DnsBuilder(false).question("a.example").question("b.example").build(), "a.example"},
      {"upper case kept", DnsBuilder(false).question("WWW.Example.COM").build(), "WWW.Example.COM"},
      {"root", DnsBuilder(false).question("").build(), "."},
      {"escapes", query_with_wire_name(escaped), "a\\046b\\092c\\124d\\032e\\127\\195\\169.com"},
      {"63-byte label", query_with_wire_name(label63), std::string(63, 'x')},
      {"255 bytes in wire form",
       query_with_wire_name(name255),
       (std::string(63, 'y') + "." + std::string(63, 'y') + "." + std::string(63, 'y') + "." + std::string(61, 'y'))},
      {"label type 01 (64-byte length)", query_with_wire_name(name256), ""},
      {"256 bytes in wire form", query_with_wire_name(name257), ""},
      {"label type 10", query_with_wire_name({0x80, 'a', 0}), ""},
      {"pointer into the header, running off the end", query_with_wire_name({1, 'a', 0xC0, 0x00}), ""},
      {"pointer to itself", query_with_wire_name({0xC0, 12}), ""},
      {"pointer forward", query_with_wire_name({0xC0, 14, 1, 'a', 0}), ""},
      {"response", DnsBuilder(true).question("www.example.com").build(), ""},
      {"no question", DnsBuilder(false).question("www.example.com").counts(0, 0).build(), ""},
      {"header only", DnsBuilder(false).counts(1, 0).build(), ""},
      {"header cut short", Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0}, ""},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_name(c.message), c.expected);
  }
}

TEST(DnsQuery, PointerIntoHeaderIsFollowedOnlyBackwards) {
  // A pointer before the name's own start is legal; here it lands on header bytes that end the name.
  Bytes m = DnsBuilder(false, 0x0000).counts(1, 0).build();  // id 0: byte 0 is a root label
  // The question starts at offset 12, so the pointer at offset 14 jumps back to offset 0. The zero
  // id byte there ends the name after "a", and 0,1,0,1 follow as type and class.
  m.insert(m.end(), {1, 'a', 0xC0, 0x00, 0, 1, 0, 1});
  EXPECT_EQ(query_name(m), "a");
}

TEST(DnsQuery, CutShortMessagesGiveAnEmptyName) {
  Bytes m = DnsBuilder(false).question("www.example.com").build();
  // Every cut before the end of the question's class: the name or its type/class is missing.
  for (size_t cut = 0; cut < m.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Each prefix becomes its own exact-size buffer, so a read past the cut is a heap overflow
    // under ASan rather than a silent read of the rest of m.
    EXPECT_EQ(query_name(Bytes(m.begin(), m.begin() + long(cut))), "");
  }
  EXPECT_EQ(query_name(m), "www.example.com");
}

TEST(DnsQuery, LengthAndEndBoundTheBytesRead) {
  Bytes m = DnsBuilder(false).question("www.example.com").build();
  EXPECT_EQ(query_name(m, 0), "");
  EXPECT_EQ(query_name(m, -42), "");
  // One byte short cuts the last byte of the class.
  EXPECT_EQ(query_name(m, int(m.size()) - 1), "");
  // A length beyond the end pointer: only the bytes before the end are read.
  EXPECT_EQ(query_name(m, int(m.size()) + 1000), "www.example.com");
  Bytes shorter(m.begin(), m.end() - 1);
  // The end pointer wins over the length: the buffer lacks its last byte, so the question's class
  // is incomplete even though the length covers it.
  EXPECT_EQ(query_name(shorter, int(m.size())), "");
  char name[kDnsNameBufferSize] = {'x'};
  // name starts non-empty, so checking name[0] shows that the rejected call still cleared the
  // output.
  EXPECT_EQ(dnsquery(nullptr, 100, 0, nullptr, name), 0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(dnsquery(m.data() + 10, 100, 0, m.data(), name), 0);  // end before the start
  EXPECT_EQ(name[0], '\0');
}

struct ResponseCase {
  const char* name;
  Bytes message;
  const char* expected_name;
  const char* expected_address;
};

// In these cases an A record of class IN with four data bytes wins over any AAAA, and a lone AAAA
// prints as eight zero-padded groups. The name is the question's, or the A record's owner when
// there is no question. A count or length that runs past the bytes empties both texts, unless an
// address was already found.
TEST(DnsResponse, AnsweredNameAndAddress) {
  // A compression pointer to offset 12, where the question name starts after the 12-byte header,
  // so answers built with q are owned by the question name.
  const Bytes q = DnsBuilder::pointer(12);
  const std::vector<ResponseCase> cases = {
      {"one A record", DnsBuilder(true).question("www.example.com").answer(q, 1, {192, 0, 2, 1}).build(),
       "www.example.com", "192.0.2.1"},
      {"CNAME then A: the question name, the A address",
       DnsBuilder(true).question("www.example.com").answer(q, 5, DnsBuilder::encode_name("cdn.example.net"))
           .answer(DnsBuilder::encode_name("cdn.example.net"), 1, {203, 0, 113, 250}).build(),
       "www.example.com", "203.0.113.250"},
      {"first of two A records", DnsBuilder(true).question("a.example").answer(q, 1, {10, 0, 0, 1}).answer(q, 1, {10, 0, 0, 2}).build(),
       "a.example", "10.0.0.1"},
      {"A preferred over an earlier AAAA",
       DnsBuilder(true).question("a.example").answer(q, 28, testsupport::parse_ip("2001:db8::1")).answer(q, 1, {10, 0, 0, 3}).build(),
       "a.example", "10.0.0.3"},
      {"AAAA alone", DnsBuilder(true).question("a.example").answer(q, 28, testsupport::parse_ip("2001:db8::1")).build(),
       "a.example", "2001:0db8:0000:0000:0000:0000:0000:0001"},
      {"A of class CH skipped", DnsBuilder(true).question("a.example").answer(q, 1, {1, 2, 3, 4}, 3).build(), "a.example", ""},
      {"A with 5 data bytes skipped", DnsBuilder(true).question("a.example").answer(q, 1, {1, 2, 3, 4, 5}).build(), "a.example", ""},
      {"no answers (NXDOMAIN)", DnsBuilder(true).question("nowhere.example").build(), "nowhere.example", ""},
      {"no question: the owner of the A record",
       DnsBuilder(true).answer(DnsBuilder::encode_name("host.lan"), 1, {192, 168, 1, 9}).build(), "host.lan", "192.168.1.9"},
      {"no question, no address", DnsBuilder(true).answer(DnsBuilder::encode_name("host.lan"), 16, {3, 'a', 'b', 'c'}).build(), "", ""},
      {"a query", DnsBuilder(false).question("www.example.com").build(), "", ""},
      {"answer count beyond the records",
       DnsBuilder(true).question("a.example").answer(q, 16, {1, 'x'}).counts(1, 3).build(), "", ""},
      {"answer data beyond the message", [&] {
         Bytes m = DnsBuilder(true).question("a.example").answer(q, 1, {1, 2, 3, 4}).build();
         // Dropping the last byte leaves the A record's data length of 4 reaching past the
         // message, which empties both texts.
         m.pop_back();
         return m; }(), "", ""},
      {"looping owner name", [&] {
         Bytes m = DnsBuilder(true).question("a.example").build();
         // The first build only measures where the answer section starts; the second build puts an
         // owner name there that points to its own offset.
         size_t at = m.size();
         Bytes owner = DnsBuilder::pointer(uint16_t(at));
         return DnsBuilder(true).question("a.example").answer(owner, 1, {1, 2, 3, 4}).build(); }(), "", ""},
      {"address found before a later cut record", [&] {
         Bytes m = DnsBuilder(true).question("a.example").answer(q, 1, {9, 9, 9, 9}).answer(q, 16, {1, 'x'}).build();
         // Cutting three bytes removes the second record's two data bytes and half of its length
         // field. The A record before it was already read, so its address survives.
         m.resize(m.size() - 3);
         return m; }(), "a.example", "9.9.9.9"},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = response(c.message);
    EXPECT_EQ(a.name, c.expected_name);
    EXPECT_EQ(a.address, c.expected_address);
  }
}

TEST(DnsService, MutatedMessagesNeverReadOutsideTheirBytesAndGiveCleanTexts) {
  const Bytes base = DnsBuilder(true)
                         .question("www.example.com")
                         .answer(DnsBuilder::pointer(12), 5, DnsBuilder::encode_name("edge.example.net"))
                         .answer(DnsBuilder::encode_name("edge.example.net"), 1, {198, 51, 100, 7})
                         .build();
  // A fixed seed keeps the 20000 rounds reproducible.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    Bytes m = base;
    int flips = 1 + int(rng() % 4);
    // One to four bytes anywhere, header included, get random values.
    for (int i = 0; i < flips; ++i) m[rng() % m.size()] = uint8_t(rng());
    // Then the message is cut to any length from zero up to its full size.
    m.resize(rng() % (m.size() + 1));
    if (round % 2) m[2] &= 0x7F;  // half of them as queries
    Bytes copy(m);
    // The buffers are filled with 'X' rather than zeroed, so an output left without a terminator
    // shows up as a missing '\0' in the checks below.
    char name[kDnsNameBufferSize];
    char address[kDnsAddressBufferSize];
    std::fill(std::begin(name), std::end(name), 'X');
    std::fill(std::begin(address), std::end(address), 'X');
    dnsresponse(copy.data(), int(copy.size()), 0, copy.data() + copy.size(), name, address);
    // find returns npos when no terminator was written, and npos fails the bound.
    ASSERT_LT(std::string(name, sizeof name).find('\0'), 1100u);
    ASSERT_LT(std::string(address, sizeof address).find('\0'), 40u);
    // Every written character must be printable ASCII other than space; raw spaces, control bytes
    // and bytes above 0x7E all fail here.
    for (const char* p = name; *p; ++p) ASSERT_TRUE(*p >= 0x21 && *p <= 0x7E) << int(*p);
    // name is not refilled before this call, so dnsquery is checked only for what it writes: the
    // same printable range.
    dnsquery(copy.data(), int(copy.size()), 0, copy.data() + copy.size(), name);
    for (const char* p = name; *p; ++p) ASSERT_TRUE(*p >= 0x21 && *p <= 0x7E) << int(*p);
  }
}

}  // namespace
