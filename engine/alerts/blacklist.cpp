/*
 * Keeps the IP and domain blacklists that load_blacklists fills from the feature file, and checks
 * packets against them, reporting each hit through ui_hooks. g_blacklist_mutex guards both lists.
 * The full road decodes the DNS name from a record's UDP payload and locks only around the domain
 * look-up. The high-speed road takes a decoded name and holds the lock for the whole check. Both
 * roads pass the name to check_query_name, which reports an overlong name, cuts it to kDnsNameCut,
 * looks up its case-folded form and then tries the dynamic-domain patterns.
 */
#include "engine/alerts/blacklist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/packet/classifier.h"
#include "engine/packet/dns_text.h"
#include "engine/alerts/dyndomain.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "engine/base/ui_hooks.h"

#include "engine/config/config_file.h"
#include "engine/config/text_helpers.h"
#include "engine/config/engine_paths.h"

MutexLock g_blacklist_mutex;

namespace {

// Domains are kept and looked up in ASCII lower case, so that a query matches in any letter case.
void fold_into(const char* text, char* out, size_t size) {
  size_t i = 0;
  for (; text[i] && i + 1 < size; ++i) {
    char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out[i] = '\0';
}

// Overlong name, domain blacklist, dynamic domains: the checks of one query name.
void check_query_name(const PacketRecord* r, char* name, uint32_t time_sec, uint64_t generation, bool consult_blacklist,
                      bool locked) {
  // Read once, so the overlong check and the pattern check agree within one call.
  const bool dyn = g_dyn_enabled.load(std::memory_order_relaxed);
  // The full length is measured before the cut below, so a 200-character name is still reported
  // here and only then cut to 128.
  if (dyn && strlen(name) >= kOverlongDnsName)
    ui_hooks().AddDynHit(generation, r->src_addr, r->src_port, "", name, "DNS攻击", time_sec);
  // Cuts the caller's buffer in place; both callers pass their own copy of the name.
  if (strlen(name) > kDnsNameCut) name[kDnsNameCut] = '\0';
  if (consult_blacklist) {
    char folded[kDnsNameCut + 1];
    fold_into(name, folded, sizeof(folded));
    uint8_t level;
    // locked means the caller already holds g_blacklist_mutex around the whole check.
    if (locked) {
      level = find_name_level(g_domain_blacklist, folded);
    } else {
      g_blacklist_mutex.Lock();
      level = find_name_level(g_domain_blacklist, folded);
      g_blacklist_mutex.Unlock();
    }
    // The hit shows the name as it came, not its folded form.
    if (level != kNoNameLevel) ui_hooks().AddBlackHit(generation, r->src_addr, r->src_port, "", name, time_sec, level);
  }
  if (dyn) {
    const DynPattern* p = match_dyn_pattern(name);
    if (p) ui_hooks().AddDynHit(generation, r->src_addr, r->src_port, "", name, p->description, time_sec);
  }
}

void check_ip_pair(const PacketRecord* r, uint32_t time_sec, uint64_t generation) {
  if (g_ip_blacklist.empty()) return;
  g_blacklist_mutex.Lock();
  bool src_listed = find_name_value(g_ip_blacklist, r->src_addr) != nullptr;
  // The destination is looked up only when the source is not listed, so a packet yields at most
  // one hit. The hit names the other side's address and port together with the listed address.
  bool dst_listed = !src_listed && find_name_value(g_ip_blacklist, r->dst_addr) != nullptr;
  g_blacklist_mutex.Unlock();
  if (src_listed)
    ui_hooks().AddBlackHit(generation, r->dst_addr, r->dst_port, r->src_addr, r->src_addr, time_sec, 0);
  else if (dst_listed)
    ui_hooks().AddBlackHit(generation, r->src_addr, r->src_port, r->dst_addr, r->dst_addr, time_sec, 0);
}

}  // namespace

void load_blacklists() {
  // Held for the whole reload, so a look-up never sees half-filled lists.
  std::lock_guard<std::mutex> lock(g_blacklist_mutex.native());
  g_ip_blacklist.clear();
  g_domain_blacklist.clear();
  read_feature_file([](const char* key, const char* value) {
    if (strcasecmp(key, "addip") == 0) {
      insert_name_record(g_ip_blacklist, value, value, 0);
    } else if (strcasecmp(key, "adddomain") == 0) {
      std::string domain(value);
      // For "example.com^3" the level is 3 and the stored domain is "example.com". Without a '^'
      // the level is 0, and a non-numeric level also reads as 0.
      int level = 0;
      size_t caret = domain.find('^');
      if (caret != std::string::npos) {
        level = atoi(domain.c_str() + caret + 1);
        domain.erase(caret);
      }
      std::vector<char> folded(domain.size() + 1);
      fold_into(domain.c_str(), folded.data(), folded.size());
      // The folded text is the key and the text as written is the value.
      insert_name_record(g_domain_blacklist, folded.data(), domain.c_str(), level);
    }
  });
}

bool record_udp_payload(const PacketRecord* record, const uint8_t** payload, uint32_t* length) {
  if (record->transport != kTransportUdp) return false;
  uint32_t stored = record->stored_length < kMaxStoredBytes ? record->stored_length : kMaxStoredBytes;
  uint32_t offset = 0;
  if (!find_udp_payload(record->data, stored, &offset, length)) return false;
  // Keeps stored - offset from wrapping. With 100 stored bytes, offset 42 and a claimed length of
  // 80, the length is cut to 58.
  if (offset > stored) return false;
  if (*length > stored - offset) *length = stored - offset;
  *payload = record->data + offset;
  return true;
}

void check_ip_blacklist(const PacketRecord* record, uint64_t generation) {
  check_ip_pair(record, record->ts_sec, generation);
}

void check_ip_blacklist_light(const PacketRecord* record, uint32_t time_sec) {
  check_ip_pair(record, time_sec, analysis_generation());
}

void check_dns_query(const PacketRecord* record, uint64_t generation) {
  const uint8_t* payload;
  uint32_t length;
  if (!record_udp_payload(record, &payload, &length)) return;
  char name[kDnsNameBufferSize];
  // An empty name after dnsquery means no query name was found, so nothing is checked.
  name[0] = '\0';
  dnsquery(payload, static_cast<int>(length), 0, payload + length, name);
  if (name[0] == '\0') return;
  // The domain list is consulted only with a project whose switch is on and a non-empty list.
  bool consult = g_project && g_project->check_blacklists && !g_domain_blacklist.empty();
  check_query_name(record, name, record->ts_sec, generation, consult, false);
}

void check_dns_query_name(const PacketRecord* record, const char* name, uint32_t time_sec) {
  char copy[kDnsNameCut + kOverlongDnsName + 1];
  size_t n = strlen(name);
  // Only the length matters beyond the cut: keep enough to report an overlong name as it came.
  std::string whole;
  char* text = copy;
  // The copy holds 128 + 68 + 1 = 197 bytes, so a name of up to 196 bytes plus its NUL fits;
  // longer names go to the heap string.
  if (n < sizeof(copy)) {
    memcpy(copy, name, n + 1);
  } else {
    whole.assign(name, n);
    text = whole.data();
  }
  // Taken here and passed as locked, so check_query_name does not lock again.
  std::lock_guard<std::mutex> lock(g_blacklist_mutex.native());
  check_query_name(record, text, time_sec, analysis_generation(), true, true);
}
