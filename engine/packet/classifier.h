// The protocol classifier: walks an Ethernet frame into a PacketRecord's levels, addresses and ports.
#pragma once

#include <cstdint>

#include "engine/packet/packet_record.h"

// Port-name tables, 65536 entries each; an empty text means the port has no name.
constexpr int kPortNameSize = 128;
constexpr int kPortNameMax = 31;
extern char g_tcp_port_names[65536][kPortNameSize];
extern char g_udp_port_names[65536][kPortNameSize];

// Clears both tables and reads conf/tcp.cfg and conf/udp.cfg ("name|port" lines).
void load_port_names();
// The walker finds named ports through an index that load_port_names builds; code that writes the
// tables directly (tests) calls this afterwards.
void index_port_names();

// Removes blanks, tabs, CR and LF at both ends, in place.
void trim_line(char* text);

// Fills MAC and address texts, ports, transport, depth and levels. Returns 0 for a frame under 14 bytes
// (nothing written), else 1. The length is the captured length: every byte in [frame, frame + length)
// must be readable, and nothing outside it is read.
int classify_packet(const uint8_t* frame, uint32_t captured_length, PacketRecord* record);

// The level walkers behind classify_packet, each given the bytes from its header on and how many of them
// are readable. Each appends its levels, fills what its header names and hands the rest on; below its
// minimum length (IPv4 20, IPv6 40, IPX 33, PPP 2, PPPoE 6, TCP 20, UDP 8) it appends nothing. Return 1.
int classify_ipv4(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int classify_ipv6(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int classify_ipx(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int classify_ppp(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int classify_pppoe(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int name_tcp_port(const uint8_t* bytes, uint32_t length, PacketRecord* record);
int name_udp_port(const uint8_t* bytes, uint32_t length, PacketRecord* record);

// Completes a classified record: empty addresses take the MAC texts, protocol and leaf_name the last
// level, path_key all levels joined.
void complete_record(PacketRecord* record);

// Where classify_packet found the UDP payload of a UDP-over-IPv4 frame (VLAN tags, PPPoE and IP options
// taken into account); false when the frame carries no UDP header inside the captured bytes (or is an
// IPv4 fragment with a nonzero offset). The payload runs from *offset for *length bytes, all of them
// inside the captured bytes (its length is cut to the UDP header's length field when that is shorter).
bool find_udp_payload(const uint8_t* frame, uint32_t captured_length, uint32_t* offset, uint32_t* length);
