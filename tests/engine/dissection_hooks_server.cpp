// The dissection server with two more dissectors, for the tests of what the window side does when a
// dissection goes wrong: a UDP datagram to port 7 crashes the dissecting process, one to port 9 never ends.
#include <epan/packet.h>
#include <epan/proto.h>

#include <cstdlib>

#include <unistd.h>

#include "engine/capture/dissection_server.h"

namespace {

int proto_crash = -1;
int proto_hang = -1;

int dissect_crash(tvbuff_t*, packet_info*, proto_tree*, void*) { std::abort(); }

int dissect_hang(tvbuff_t*, packet_info*, proto_tree*, void*) {
  for (;;) ::pause();
}

void register_protocols() {
  proto_crash = proto_register_protocol("Crash test", "CRASHTEST", "crashtest");
  proto_hang = proto_register_protocol("Hang test", "HANGTEST", "hangtest");
}

void register_handoffs() {
  dissector_add_uint("udp.port", 7, create_dissector_handle(dissect_crash, proto_crash));
  dissector_add_uint("udp.port", 9, create_dissector_handle(dissect_hang, proto_hang));
}

void register_hooks() {
  static const proto_plugin plugin = {register_protocols, register_handoffs};
  proto_register_plugin(&plugin);
}

}  // namespace

int main(int argc, char** argv) { return run_dissection_server(argc, argv, register_hooks); }
