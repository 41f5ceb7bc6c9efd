// libFuzzer target: replaying a saved capture file, as the replay command does with a file the operator
// chose. The input becomes the file; the first byte chooses its form and the road:
//   bits 0-2: 0 the rest as it stands (every reader of libwiretap tries it; some trust lengths they read
//             and allocate much, so this form is the rarest); 1, 3, 5 a libpcap file header (link type from
//             the next byte) followed by the rest as records; 7 the same with the nanosecond magic; 2, 4, 6
//             a pcapng section and interface block followed by the rest as blocks
//   bit 3:    the high-speed road (replay_file_light) instead of the full one (replay_file_full)
// The packet count, both replays and the ring they fill must agree with each other: as many packets
// replayed as counted, and every ring record within its lengths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/private_folder.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/intake.h"
#include "engine/packet/packet_record.h"
#include "engine/project/project.h"
#include "engine/capture/replay.h"
#include "engine/capture/wiretap_start.h"

namespace {

std::filesystem::path g_file;
ProjectInfo* g_fuzz_project = nullptr;

void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v));
  out->push_back(static_cast<char>(v >> 8));
}

// The analysis proper has a fuzz target of its own: here each record handed to it is only checked.
void check_record(const PacketRecord* record) {
  if (record->stored_length > kMaxStoredBytes || record->stored_length > record->captured_length) std::abort();
}

bool set_up() {
  const std::filesystem::path folder = make_private_folder("quarvex-fuzz-replay");
  g_install_dir = folder / "install";
  std::filesystem::create_directories(g_install_dir / "conf");
  g_file = folder / "replayed.cap";
  g_fuzz_project = create_project();
  g_fuzz_project->save_packets = 0;
  g_fuzz_project->realtime_analysis = 1;
  g_project = g_fuzz_project;
  g_performance = PerformanceSettings{};
  g_intake_calls.analyze_packet = check_record;
  ensure_wiretap();
  return allocate_packet_ring(1000);
}

std::string build_file(const uint8_t* data, size_t size) {
  std::string file;
  const uint8_t choice = size > 0 ? data[0] & 7 : 0;
  const int form = choice == 0 ? 0 : choice == 7 ? 3 : (choice & 1) ? 1 : 2;
  const uint8_t* rest = data + (size > 0 ? 1 : 0);
  size_t left = size > 0 ? size - 1 : 0;
  static const uint32_t kLinkTypes[] = {1, 101, 113, 105, 127, 0, 12, 276};  // Ethernet, raw IP, cooked, ...
  if (form == 1 || form == 3) {
    const uint32_t link = left > 0 ? kLinkTypes[rest[0] % 8] : 1;
    if (left > 0) {
      ++rest;
      --left;
    }
    put32(&file, form == 1 ? 0xA1B2C3D4u : 0xA1B23C4Du);
    put16(&file, 2);
    put16(&file, 4);
    put32(&file, 0);
    put32(&file, 0);
    put32(&file, 65535);
    put32(&file, link);
  } else if (form == 2) {
    // Section header block, then an Ethernet interface description block.
    put32(&file, 0x0A0D0D0A);
    put32(&file, 28);
    put32(&file, 0x1A2B3C4D);
    put16(&file, 1);
    put16(&file, 0);
    put32(&file, 0xFFFFFFFF);
    put32(&file, 0xFFFFFFFF);
    put32(&file, 28);
    put32(&file, 1);
    put32(&file, 20);
    put16(&file, 1);
    put16(&file, 0);
    put32(&file, 65535);
    put32(&file, 20);
  }
  file.append(reinterpret_cast<const char*>(rest), left);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  if (!ready) std::abort();
  if (size > (1 << 20)) return 0;
  const bool light = size > 0 && (data[0] & 8) != 0;
  {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    const std::string bytes = build_file(data, size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const CaptureFileSurvey survey = survey_capture_file(g_file.c_str());
  const int counted = survey.packets;
  int64_t runs = 0;
  auto keep_running = [&runs] { return ++runs <= 100000; };
  const int64_t replayed =
      light ? replay_file_light(g_file.c_str(), keep_running) : replay_file_full(g_file.c_str(), keep_running);
  if ((counted < 0) != (replayed < 0)) std::abort();
  // Every record of an Ethernet file is replayed; of any other file, no more than its Ethernet frames.
  if (survey.replayable() && replayed != counted) std::abort();
  if (counted >= 0 && replayed > counted) std::abort();
  {
    std::lock_guard<std::mutex> lock(g_packet_ring.lock);
    if (g_packet_ring.fill_count < 0 || g_packet_ring.fill_count > g_packet_ring.capacity) std::abort();
  }
  reset_packet_ring_and_counters();
  return 0;
}
