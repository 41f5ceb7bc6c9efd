#include "engine/capture_file.h"

// Capture files are written once live capture is in place.
void save_packet(const CaptureHeader*, const uint8_t*) {}
void close_capture() {}
