/*
 * Builds the IP-location database and puts it in place. parse_country_names gives each country
 * code its display name, and read_geoip_ranges walks the GeoIP tree into ascending per-country
 * ranges. merge_locations turns those ranges into entries and cuts the hand-written overlay into
 * them. make_ip_database serialises the entries and appends kMadeDatabaseMark. place_ip_database
 * relies on that tail to tell a made database from the operator's own.
 */
#include "tools/iptable_maker.h"

#include <algorithm>
#include <cstring>

#ifdef QUARVEX_HAVE_GEOIP
#include <GeoIP.h>
#endif

namespace {

// The code of the domestic country: its addresses go below the domestic group.
constexpr const char* kDomesticCode = "CN";

}  // namespace

// place_ip_database compares a target's tail with this exact text, so changing it makes every
// database made with the old text look like the operator's own.
const char kMadeDatabaseMark[] = "\nquarvex location database made by make_iptable\n";

// The map is cleared first, so on failure it holds the lines read before the bad one. Each line is
// split at its first '|', so "US|United States" is rejected because the trimmed name contains a
// blank.
bool parse_country_names(const std::string& text, std::map<std::string, std::string>* names, std::string* error) {
  names->clear();
  return for_each_table_line(text, [&](const std::string& line, int line_number) {
    size_t bar = line.find('|');
    std::string code = bar == std::string::npos ? std::string() : line.substr(0, bar);
    std::string name = bar == std::string::npos ? std::string() : line.substr(bar + 1);
    trim_blanks(&code);
    trim_blanks(&name);
    if (code.empty() || name.empty() || name.find(' ') != std::string::npos) {
      *error = "line " + std::to_string(line_number) + ": expected code|name (a name without blanks)";
      return false;
    }
    // For a duplicate code, emplace keeps the first name and reports false, which makes the whole
    // parse fail.
    if (!names->emplace(code, name).second) {
      *error = "line " + std::to_string(line_number) + ": " + code + " is named twice";
      return false;
    }
    return true;
  });
}

bool read_geoip_ranges(const std::string& path, std::vector<CountryRange>* ranges, std::string* error) {
  ranges->clear();
#ifdef QUARVEX_HAVE_GEOIP
  GeoIP* gi = GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (!gi) {
    *error = "cannot open " + path;
    return false;
  }
  if (GeoIP_database_edition(gi) != GEOIP_COUNTRY_EDITION) {
    GeoIP_delete(gi);
    *error = path + " is not a GeoIP country database";
    return false;
  }
  // The database is a binary tree over the address bits: each look-up also tells how many leading bits
  // decided it, so the block of addresses sharing its answer is skipped in one step.
  uint64_t ip = 0;
  // The counter is 64-bit so that end + 1 after the last block reaches 0x100000000 and ends the
  // loop; a 32-bit counter would wrap to 0 and never stop.
  while (ip <= 0xFFFFFFFFull) {
    GeoIPLookup gl{};
    // libGeoIP answers nothing for the address 0: its block is found through the address 1.
    int id = GeoIP_id_by_ipnum_gl(gi, static_cast<unsigned long>(ip == 0 ? 1 : ip), &gl);
    // A netmask of 32 for the address 1 means its block holds address 1 alone, so address 0 is
    // skipped and 1 is looked up as itself. A wider netmask covers both addresses, and end is
    // computed from ip = 0.
    if (ip == 0 && gl.netmask == 32) {
      ip = 1;
      continue;
    }
    if (gl.netmask < 1 || gl.netmask > 32) {
      GeoIP_delete(gi);
      *error = path + ": damaged tree";
      return false;
    }
    // The low (32 - netmask) bits are set to find the block's last address: ip 0x0A000000 with
    // netmask 8 gives end 0x0AFFFFFF, and netmask 32 gives end = ip.
    uint64_t end = ip | ((1ull << (32 - gl.netmask)) - 1);
    const char* code = id > 0 ? GeoIP_code_by_id(id) : nullptr;
    // An id of 0 or the code "--" marks an unknown block, which is left out. Such a gap keeps the
    // ranges on either side apart even when they belong to the same country, because end + 1 no
    // longer meets ip.
    if (code && std::strcmp(code, "--") != 0) {
      if (!ranges->empty() && ranges->back().code == code && ranges->back().end + 1ull == ip)
        ranges->back().end = static_cast<uint32_t>(end);
      else
        ranges->push_back({static_cast<uint32_t>(ip), static_cast<uint32_t>(end), code});
    }
    ip = end + 1;
  }
  GeoIP_delete(gi);
  return true;
#else
  *error = "built without libGeoIP: cannot read " + path;
  return false;
#endif
}

bool merge_locations(const std::vector<CountryRange>& countries, const std::map<std::string, std::string>& names,
                     const std::vector<IpLocationEntry>& overlay, std::vector<IpLocationEntry>* entries,
                     std::string* error) {
  entries->clear();
  auto country_entry = [](uint64_t start, uint64_t end, const std::string& name) {
    IpLocationEntry e;
    e.start = static_cast<uint32_t>(start);
    e.end = static_cast<uint32_t>(end);
    e.country = name;
    e.country_mode = 2;  // one copy of each country text, redirected to
    e.area_mode = 3;     // no area
    return e;
  };
  size_t next = 0;  // the first overlay entry that may still meet a country range
  for (const CountryRange& range : countries) {
    auto it = names.find(range.code);
    if (it == names.end()) {
      *error = "no Chinese name for the country code " + range.code;
      return false;
    }
    // Only the domestic code keeps its plain name; every other name gets the '^' prefix.
    const std::string name = range.code == kDomesticCode ? it->second : "^" + it->second;
    uint64_t from = range.start;
    while (next < overlay.size() && overlay[next].end < from) ++next;
    // A separate cursor is used because the last overlay entry met here may reach into the next
    // country range, and next must still point at it.
    size_t k = next;
    // Example: range 100..200 with overlay entries 120..130 and 190..250 gives country entries
    // 100..119 and 131..189. After that, from becomes 251 and the loop ends. The 64-bit from keeps
    // an overlay end of 0xFFFFFFFF from wrapping.
    while (from <= range.end) {
      if (k == overlay.size() || overlay[k].start > range.end) {
        entries->push_back(country_entry(from, range.end, name));
        break;
      }
      if (overlay[k].start > from) entries->push_back(country_entry(from, overlay[k].start - 1ull, name));
      from = overlay[k].end + 1ull;
      ++k;
    }
  }
  // The overlay's entries are appended whole and the sort by start interleaves them with the
  // country pieces, which never overlap them.
  entries->insert(entries->end(), overlay.begin(), overlay.end());
  std::sort(entries->begin(), entries->end(),
            [](const IpLocationEntry& a, const IpLocationEntry& b) { return a.start < b.start; });
  return true;
}

// The mark goes after the serialised entries, so the file still ends with it.
bool make_ip_database(const std::vector<IpLocationEntry>& entries, std::vector<uint8_t>* bytes) {
  if (!build_ip_database(entries, bytes)) return false;
  bytes->insert(bytes->end(), kMadeDatabaseMark, kMadeDatabaseMark + std::strlen(kMadeDatabaseMark));
  return true;
}

PlaceResult place_ip_database(const std::vector<uint8_t>& made, const std::filesystem::path& target,
                              const std::vector<std::vector<uint8_t>>& former_defaults, std::string* error) {
  // A file counts as made here when it ends with the mark or equals one of the former defaults
  // byte for byte.
  const auto ours = [&](const std::vector<uint8_t>& old) {
    const size_t mark = std::strlen(kMadeDatabaseMark);
    if (old.size() >= mark && std::equal(old.end() - mark, old.end(), kMadeDatabaseMark)) return true;
    for (const auto& former : former_defaults)
      if (old == former) return true;
    return false;
  };
  return place_made_file(made, target, ours, error);
}
