// Making conf/iptable.dat: the country ranges of the GeoIP country database (Debian's geoip-database),
// named in Chinese, with the hand-written ranges of tools/iptable.txt laid over them; and placing the
// result in a conf/ folder without ever replacing a database the operator put there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/names/ip_location.h"
#include "tools/default_files.h"

// One range of addresses of one country code ("CN", "US", ...), bounds included.
struct CountryRange {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string code;
};

// Reads "code|name" lines ('#' lines and empty lines skipped). False with a message for a malformed
// line or a code named twice.
bool parse_country_names(const std::string& text, std::map<std::string, std::string>* names, std::string* error);

// The ranges of a GeoIP country database in ascending order, neighbouring ranges of one country joined;
// addresses the database knows no country for are left out. False with a message when the file cannot
// be read as a country database (or this program was built without libGeoIP).
bool read_geoip_ranges(const std::string& path, std::vector<CountryRange>* ranges, std::string* error);

// The location entries: each country range named by its Chinese name, CN as domestic and every other
// country with the foreign mark '^'; the overlay's entries (ascending, not overlapping) replace the
// country ranges where they meet. False with a message for a code without a name.
bool merge_locations(const std::vector<CountryRange>& countries, const std::map<std::string, std::string>& names,
                     const std::vector<IpLocationEntry>& overlay, std::vector<IpLocationEntry>* entries,
                     std::string* error);

// The bytes written at the end of every database made here (after the index, where the reader never
// looks): they tell a made database from one the operator supplied.
extern const char kMadeDatabaseMark[];

// The database file: the entries in the reader's format, followed by the mark.
bool make_ip_database(const std::vector<IpLocationEntry>& entries, std::vector<uint8_t>* bytes);

// Puts the made database at the target path (place_made_file). A target that exists is replaced only
// when it was made here (it ends with the mark: the program never writes the database) or is one of the
// given former defaults (the small database that used to be shipped); any other file, and a symbolic
// link, is the operator's own and is kept.
PlaceResult place_ip_database(const std::vector<uint8_t>& made, const std::filesystem::path& target,
                              const std::vector<std::vector<uint8_t>>& former_defaults, std::string* error);
