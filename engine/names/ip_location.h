// The IP-location database (conf/iptable.dat): country and area of an IPv4 address.
//
// The file is read on demand with pread (no shared file position), so look-ups from the capture thread
// and the GUI thread may run at once. Texts are GBK on disk and UTF-8 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Opens the database (closing the one open before). 0, or -1 when the file cannot be opened or its header
// is not valid.
int open_ip_database(const char* path);
void close_ip_database();
bool ip_database_open();
// Number of index entries of the open database (0 when none is open).
uint32_t ip_database_entry_count();

// Looks an address (first byte most significant) up. 0 with the output holding "country area" (UTF-8) or
// empty when no entry holds the address; -1 when no database is open. The entry's start and end address go
// to the optional outputs.
int lookup_ip_database(uint32_t ip, char* out, size_t size, uint32_t* start_out, uint32_t* end_out);

// The trimmed location of a dotted IPv4 text, or "未知" when no database is open, the text is empty or no
// entry holds the address.
std::string lookup_ip_location(const char* text);

// Dotted parts read as decimal numbers shifted in from the right: 1.2.3.4 gives 0x01020304.
uint32_t ip_text_to_number(const char* text);

// Writing a database (the generator of conf/iptable.dat and of the tests' databases).
struct IpLocationEntry {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string country;  // UTF-8
  std::string area;     // UTF-8
  // How the record finds its country: 0 inline, 1 redirect (byte 1) to a country block, 2 redirect (byte 2)
  // to the country text, 3 redirect (byte 1) to a block that redirects (byte 2) to the country text.
  uint8_t country_mode = 0;
  // How the area is found: 0 inline, 1 or 2 redirect byte with an offset to the text, 3 redirect with the
  // offset 0 (an empty area).
  uint8_t area_mode = 0;
};

// Builds the file's bytes; entries must be in ascending order of start address and not empty. Texts are
// converted to GBK; false when a text cannot be, or when the file would outgrow 3-byte offsets.
bool build_ip_database(const std::vector<IpLocationEntry>& entries, std::vector<uint8_t>* out);

// Removes blanks (spaces, tabs, line ends) from both ends of `s`.
void trim_blanks(std::string* s);

// Calls `take` with each line of a hand-written table and its number (counted from 1), blanks trimmed,
// empty lines and lines starting with '#' skipped, until a call returns false; true when none did.
bool for_each_table_line(const std::string& text, const std::function<bool(const std::string& line, int number)>& take);

// Reads the generator's source: lines "start|end|country area" (dotted addresses; the location split at its
// first blank; '#' lines and empty lines skipped). Repeated country texts and areas are written once and
// redirected to. False with a message for a malformed line.
bool parse_ip_table_source(const std::string& text, std::vector<IpLocationEntry>* entries, std::string* error);
