// make_iptable: makes the IP-location database conf/iptable.dat and puts it in place.
//
//   make_iptable --overlay iptable.txt --names country_names.txt [--geoip GeoIP.dat] --out FILE
//       makes the database: the country ranges of the GeoIP country database named in Chinese, with the
//       hand-written ranges of the overlay laid over them (without --geoip: the overlay alone).
//   make_iptable --overlay iptable.txt --place FILE TARGET
//       puts the made FILE at TARGET unless TARGET is a database of the operator's own.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/safe_write.h"
#include "tools/iptable_maker.h"

namespace {

bool read_text(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "make_iptable: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_iptable --overlay FILE --names FILE [--geoip FILE] --out FILE\n"
               "       make_iptable --overlay FILE --place FILE TARGET\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string overlay_path, names_path, geoip_path, out_path, place_path, target_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--overlay") ok = value(&overlay_path);
    else if (arg == "--names") ok = value(&names_path);
    else if (arg == "--geoip") ok = value(&geoip_path);
    else if (arg == "--out") ok = value(&out_path);
    else if (arg == "--place") ok = value(&place_path) && value(&target_path);
    else ok = false;
    if (!ok) return usage();
  }
  if (overlay_path.empty() || out_path.empty() == place_path.empty()) return usage();

  std::string text, error;
  std::vector<IpLocationEntry> overlay;
  if (!read_text(overlay_path, &text)) return fail("cannot read " + overlay_path);
  if (!parse_ip_table_source(text, &overlay, &error)) return fail(overlay_path + ": " + error);

  if (!place_path.empty()) {
    std::ifstream in(place_path, std::ios::binary);
    if (!in) return fail("cannot read " + place_path);
    std::vector<uint8_t> made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The small database shipped before the country ranges were added: built from the overlay alone,
    // without the mark.
    std::vector<uint8_t> former;
    if (!build_ip_database(overlay, &former)) return fail(overlay_path + ": cannot be built");
    switch (place_ip_database(made, target_path, {former}, &error)) {
      case PlaceResult::kWritten: std::printf("make_iptable: wrote %s\n", target_path.c_str()); return 0;
      case PlaceResult::kReplaced: std::printf("make_iptable: updated %s\n", target_path.c_str()); return 0;
      case PlaceResult::kUpToDate: return 0;
      case PlaceResult::kKeptOperatorsOwn:
        std::printf("make_iptable: kept %s (not made here)\n", target_path.c_str());
        return 0;
      case PlaceResult::kFailed: return fail(error);
    }
    return 1;
  }

  if (names_path.empty()) return usage();
  std::map<std::string, std::string> names;
  if (!read_text(names_path, &text)) return fail("cannot read " + names_path);
  if (!parse_country_names(text, &names, &error)) return fail(names_path + ": " + error);
  std::vector<CountryRange> countries;
  if (!geoip_path.empty() && !read_geoip_ranges(geoip_path, &countries, &error)) return fail(error);
  std::vector<IpLocationEntry> entries;
  if (!merge_locations(countries, names, overlay, &entries, &error)) return fail(error);
  std::vector<uint8_t> bytes;
  if (!make_ip_database(entries, &bytes)) return fail("the database outgrows its format");
  if (!platform::write_file_atomically(
          out_path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error))
    return fail("cannot write " + out_path + ": " + error);
  std::printf("make_iptable: %s: %zu ranges (%zu from the country database)\n", out_path.c_str(), entries.size(),
              countries.size());
  return 0;
}
