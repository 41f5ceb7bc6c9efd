// Rolling capture files and the one-packet temporary capture file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/packet/packet_record.h"

struct wtap;
union wtap_pseudo_header;

// Appends one packet to the current capture file (opening a new one when needed). Writes nothing while
// no live capture is open (replays, before the first capture). Capture thread only.
void save_packet(const CaptureHeader* header, const uint8_t* bytes);
// Closes the current capture file; the next saved packet opens a new one. Called by the service thread's
// stop after the capture thread has ended.
void close_capture();
// Writes the buffered records when the oldest of them has waited half a second. The capture loop calls it
// at least every 200 ms, so that at most about a second of packets is only in memory. Capture thread only.
void flush_capture_file_if_due();
// Writes the buffered records now (the capture loop's end, an adapter that went away). Capture thread only.
void flush_capture_file();
// The clock of the flush and of the pause after a failed write (steady_clock::now unless a test installs
// its own; null restores it).
using CaptureClock = std::chrono::steady_clock::time_point (*)();
void set_capture_clock(CaptureClock clock);
// Packets the capture library has received on the open live handle; 0 when none is open.
uint32_t get_captured_count();

// Capture folder of a run: data_root()/data/<project number>, created when missing (0700), when each of its
// folders is the operator's alone; else the same under the private fallback, and the output pane is told
// where (open_private_data_folder). Called by the capture thread at the start of a run; also starts a new
// run for the failure report. False (and reported once) when the number is not a valid folder name or no
// folder can be used; packets are then not saved.
bool prepare_capture_folder(const char* project_number);
const std::filesystem::path& capture_folder();
// Number of capture files opened (or attempted) since the program started.
int32_t capture_file_sequence();
// The size past which the current file is closed and a new one opened (0x10000000; tests lower it).
void set_capture_roll_size(uint32_t bytes);
// Path of the capture file being written (empty when none).
std::filesystem::path current_capture_path();

// The capture-file reader's view of the one packet written to tmp/temp.cap: its record header (time,
// lengths, encapsulation), pseudo-header and bytes, as the dissection of a single packet consumes them.
// Owned by this module: valid until remove_temp_capture or the next write_temp_capture.
class TempCaptureReader {
 public:
  TempCaptureReader();
  ~TempCaptureReader();
  TempCaptureReader(const TempCaptureReader&) = delete;
  TempCaptureReader& operator=(const TempCaptureReader&) = delete;

  // The wiretap record (struct wtap_rec) read from the file; cast to const wtap_rec* where wtap.h is
  // included.
  const void* record() const;
  const union wtap_pseudo_header* pseudo_header() const;
  const uint8_t* data() const;
  // Seconds, fraction (nanoseconds), captured and wire length, built from the record.
  CaptureHeader header() const;
  int encapsulation() const;  // WTAP_ENCAP_ value
  wtap* handle() const { return wth_; }

 private:
  friend TempCaptureReader* open_temp_reader(const std::filesystem::path& path);
  wtap* wth_ = nullptr;
  struct Storage;
  Storage* storage_;
};

// The temporary file while it exists, else tmp/temp.cap under data_root(): in the program's private tmp
// folder (under the private fallback when a folder of the data root is not the operator's alone).
std::filesystem::path temp_capture_path();
// Writes the one packet to tmp/temp.cap with the live handle's link type and snapshot length, reads it
// back through libwiretap and returns the reader positioned on it. Null when no live capture is open,
// when wiretap has not been initialised (set_wiretap_ready), or when the file cannot be written or read
// back; no temporary file is left behind then. Waits for the dissection library's start when it is
// linked in and still starting. GUI thread only.
TempCaptureReader* write_temp_capture(const CaptureHeader* header, const uint8_t* bytes);
// Closes the reader if open and deletes the temporary file.
void remove_temp_capture();
// Tells write_temp_capture that wtap_init has run (tests; the program's dissection start is found
// through wait_for_dissection_engine).
void set_wiretap_ready(bool ready);
