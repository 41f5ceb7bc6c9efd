// The DNS text service: the query name and the answer of a DNS message (RFC 1035) inside a UDP payload,
// as text.
//
// Both functions read only bytes in [message, message + length) that also lie before `end`, whatever the
// message claims; a length of 0 or less, a null pointer or bytes that do not form the part of a DNS
// message they need give an empty name (and address) and no other effect. The outputs are always
// NUL-terminated (the name buffer holds kDnsNameBufferSize bytes, the address buffer kDnsAddressBufferSize).
//
// Names are in presentation form: labels joined by '.', the root alone as "."; inside a label every byte
// outside 0x21..0x7E and the characters '.', '\\' and '|' are written as \DDD (three decimal digits).
// A name that is cut short, runs through a compression loop or a forward pointer, holds a label type
// other than a plain label or a pointer, or exceeds 255 bytes in wire form gives an empty name.
//
// The third argument is unused (callers pass 0). The result is 1 when a name was written, else 0.
#pragma once

#include <cstdint>

constexpr int kDnsNameBufferSize = 10240;
constexpr int kDnsAddressBufferSize = 2560;

extern "C" {

// The queried name: the name of the first question of a query (QR bit 0). A response, a message with no
// question, or a first question cut short (name, type or class missing) gives an empty name.
int dnsquery(const uint8_t* message, int length, int unused, const uint8_t* end, char* name);

// The answered name and address of a response (QR bit 1).
// Name: the name of the first question (the name the client asked for, even when the answer reaches
// the address through CNAME records); with no question, the owner name of the record that gave the
// address.
// Address: one address only, from the first answer record of class IN that is an A record with 4 bytes
// of data (dotted decimal, as 192.0.2.1); when the answer section holds none, from its first AAAA record
// with 16 bytes (eight groups of four lower-case hexadecimal digits, no zero compression, as the packet
// records write IPv6 addresses). Empty when the answers hold neither.
// A response whose question or answer records are cut short before an address was found gives an empty
// name and address.
int dnsresponse(const uint8_t* message, int length, int unused, const uint8_t* end, char* name, char* address);

}  // extern "C"
