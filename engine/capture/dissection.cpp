// Hosting libwireshark 4.0: start once per process, ten display columns, one packet at a time.
#include "engine/capture/dissection.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <epan/column-info.h>
#include <epan/addr_resolv.h>
#include <epan/column.h>
#include <epan/epan.h>
#include <epan/epan_dissect.h>
#include <epan/frame_data.h>
#include <epan/prefs.h>
#include <epan/proto.h>
#include <epan/timestamp.h>
#include <epan/tvbuff.h>
#include <wiretap/wtap.h>
#include <wsutil/filesystem.h>
#include <wsutil/privileges.h>
#include <wsutil/report_message.h>
#include <wsutil/wslog.h>

#include "dissectors/qq_dissector.h"
#include "engine/capture/dissection_server.h"
#include "engine/capture/dissection_detail.h"
#include "engine/capture/personal_plugins.h"
#include "engine/capture/wiretap_start.h"
#include "platform/privileges.h"

// The library asks its packet provider for the time stamps of frames other than the current one (for
// time references); a single-packet dissection knows only its own frame.
struct packet_provider_data {
  const frame_data* current = nullptr;
};

PacketDetailItem g_detail_items[kMaxDetailItems];
CSpoolThread* g_spool_thread = nullptr;

namespace {

constexpr int kColumnCount = 10;

struct ColumnDef {
  const char* title;
  const char* format;
};
constexpr ColumnDef kColumns[kColumnCount] = {
    {"No.", "%m"},         {"Time", "%t"},     {"Source", "%s"},     {"Destination", "%d"},
    {"Protocol", "%p"},    {"Info", "%i"},     {"SrcPort", "%uS"},   {"DestPort", "%uD"},
    {"SrcMac", "%uhs"},    {"DestMac", "%uhd"},
};

enum class EngineState { kNotStarted, kStarting, kReady, kFailed, kReleased };

// The locks and conditions below are never destroyed: the spool thread still waits on them while the
// process runs its exit handlers.
std::mutex& g_state_lock = *new std::mutex;
std::condition_variable& g_state_changed = *new std::condition_variable;
EngineState g_state = EngineState::kNotStarted;

// Held by every dissection and by the release, so that the library is never released under a
// dissection and two dissections never share the result array.
std::mutex& g_dissect_lock = *new std::mutex;

// Every dissection runs in a child that the dissection server forks, in the session made at the server's
// start, which the server itself never dissects in. Dissectors keep conversation state (DNS transactions,
// TCP sequence analysis, reassembly) per session and every packet here is frame 1, so state left by the
// packet dissected before would show in this one's tree (a packet selected twice would appear as its own
// retransmission); in the child each dissection finds the library as it was after its start, and all it
// allocates goes with the child. (A new session per packet is no way out: each one reads the library's
// name files again into memory that is freed only with the library, about 11 MB a time.)

column_info g_column_record;
epan_t* g_session = nullptr;
packet_provider_data g_provider;

std::once_flag g_spool_once;

const nstime_t* provider_frame_ts(packet_provider_data* provider, guint32 frame_number) {
  if (provider && provider->current && provider->current->num == frame_number) {
    return &provider->current->abs_ts;
  }
  return nullptr;
}

const packet_provider_funcs kProviderFuncs = {provider_frame_ts, nullptr, nullptr, nullptr};

// The library's reports, on standard error.
void report_failure_message(const char* format, va_list args) {
  std::fputs("tshark: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void report_open_failure_message(const char* file_name, int error, gboolean for_writing) {
  std::fputs("tshark: ", stderr);
  std::fprintf(stderr, file_open_error_message(error, for_writing), file_name);
  std::fputc('\n', stderr);
}

void report_read_failure_message(const char* file_name, int error) {
  std::fprintf(stderr, "An error occurred while reading from the file \"%s\": %s.", file_name,
               g_strerror(error));
}

void report_write_failure_message(const char* file_name, int error) {
  std::fprintf(stderr, "An error occurred while writing to the file \"%s\": %s.", file_name,
               g_strerror(error));
}

void free_column_formats(e_prefs* preferences) {
  for (GList* entry = preferences->col_list; entry; entry = entry->next) {
    auto* format = static_cast<fmt_data*>(entry->data);
    g_free(format->title);
    g_free(format->custom_fields);
    g_free(format);
  }
  g_list_free(preferences->col_list);
  preferences->col_list = nullptr;
  preferences->num_cols = 0;
}

// Replaces the preference column list by the ten columns and builds the column information for them.
bool build_column_set(column_info* record) {
  free_column_formats(&prefs);
  for (const ColumnDef& column : kColumns) {
    int format = get_column_format_from_str(column.format);
    if (format < 0) return false;
    auto* entry = g_new0(fmt_data, 1);
    entry->title = g_strdup(column.title);
    entry->fmt = format;
    entry->custom_fields = nullptr;
    entry->custom_occurrence = 0;
    entry->visible = TRUE;
    entry->resolved = TRUE;
    prefs.col_list = g_list_append(prefs.col_list, entry);
  }
  prefs.num_cols = kColumnCount;
  // Sets the record up for the ten columns (col_setup) and fills formats, titles and match tables.
  build_column_format_array(record, kColumnCount, TRUE);
  return true;
}

}  // namespace

namespace dissection_detail {

bool start_library(bool privileged, void (*extra_dissectors)()) {
  // With capabilities the library runs nothing of the operator's: no personal init.lua, preferences or
  // Lua plug-ins (its own check for special privileges does not see file capabilities, and the system's
  // init.lua lets personal scripts run even for root).
  if (privileged) block_personal_plugins();
  init_process_policies();
  ensure_wiretap();  // the logging set-up and libwiretap
  static const report_message_routines routines = {
      report_failure_message,
      report_failure_message,
      report_open_failure_message,
      report_read_failure_message,
      report_write_failure_message,
      nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  init_report_message("quarvex", &routines);

  char program[4096] = {};
  ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  if (n <= 0) std::strcpy(program, "quarvex");
  if (char* error = configuration_init(program, nullptr)) {
    std::fprintf(stderr, "tshark: %s\n", error);
    g_free(error);
  }

  if (privileged) set_persconffile_dir(kNoPersonalFolder);

  timestamp_set_type(TS_RELATIVE);
  timestamp_set_precision(TS_PREC_AUTO);
  timestamp_set_seconds_type(TS_SECONDS_DEFAULT);

  // Our own dissectors go first: their hand-offs then run after the built-in ones and win the ports.
  register_qq_dissector();
  if (extra_dissectors) extra_dissectors();

  if (!epan_init(nullptr, nullptr, FALSE)) return false;
  epan_load_settings();

  std::memset(&g_column_record, 0, sizeof g_column_record);
  if (!build_column_set(&g_column_record)) return false;

  g_session = epan_new(&g_provider, &kProviderFuncs);
  return g_session != nullptr;
}

}  // namespace dissection_detail

namespace {

void copy_cut(char* target, size_t size, const char* text) {
  // Cut on a UTF-8 character boundary: the library's texts are UTF-8.
  size_t length = std::strlen(text);
  if (length >= size) {
    length = size - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(target, text, length);
  target[length] = '\0';
}

struct WalkState {
  tvbuff_t* frame_tvb;
  int count;
  int depth;
};

void visit_node(proto_node* node, gpointer data) {
  auto* state = static_cast<WalkState*>(data);
  if (state->count >= kMaxDetailItems) return;  // neither recorded nor descended into
  field_info* fi = PNODE_FINFO(node);
  if (fi == nullptr || (fi->flags & FI_HIDDEN)) return;  // the library's viewers do not show them

  PacketDetailItem& item = g_detail_items[state->count++];
  std::memset(&item, 0, sizeof item);
  item.depth = static_cast<int16_t>(std::min(state->depth, 0x7FFF));
  const header_field_info* hfinfo = fi->hfinfo;
  if (hfinfo && hfinfo->abbrev && hfinfo->id != hf_text_only) {
    copy_cut(item.abbrev, sizeof item.abbrev, hfinfo->abbrev);
  }
  if (fi->rep) {
    copy_cut(item.text, sizeof item.text, fi->rep->representation);
  } else {
    char label[ITEM_LABEL_LENGTH] = {};
    proto_item_fill_label(fi, label);
    copy_cut(item.text, sizeof item.text, label);
  }
  item.start = fi->start;
  item.length = fi->length;
  item.in_frame = fi->ds_tvb != nullptr && fi->ds_tvb == state->frame_tvb;

  ++state->depth;
  proto_tree_children_foreach(node, visit_node, state);
  --state->depth;
}

}  // namespace

bool init_dissection_engine() {
  {
    std::unique_lock<std::mutex> lock(g_state_lock);
    if (g_state == EngineState::kStarting) {
      g_state_changed.wait(lock, [] { return g_state != EngineState::kStarting; });
    }
    if (g_state != EngineState::kNotStarted) return g_state == EngineState::kReady;
    g_state = EngineState::kStarting;
  }
  bool ok = dissection_detail::start_library(platform::holds_capabilities(), nullptr);
  {
    std::lock_guard<std::mutex> lock(g_state_lock);
    g_state = ok ? EngineState::kReady : EngineState::kFailed;
  }
  g_state_changed.notify_all();
  return ok;
}

void cleanup_dissection_engine() {
  std::lock_guard<std::mutex> dissect_lock(g_dissect_lock);
  stop_dissection_server();
  {
    std::lock_guard<std::mutex> lock(g_state_lock);
    if (g_state != EngineState::kReady) return;
    g_state = EngineState::kReleased;
  }
  g_state_changed.notify_all();
  if (g_session) {
    epan_free(g_session);
    g_session = nullptr;
  }
  col_cleanup(&g_column_record);
  free_column_formats(&prefs);
  epan_cleanup();
}

bool wait_for_dissection_engine(int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_state_lock);
  g_state_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] {
    return g_state != EngineState::kNotStarted && g_state != EngineState::kStarting;
  });
  return g_state == EngineState::kReady;
}

int CSpoolThread::Run() {
  if (!init_dissection_engine()) {
    SetError("the dissection library could not be started");
  }
  // Idles, and meanwhile (re)starts the dissection server when a dissection asks: the server's
  // parent-death signal belongs to the thread that starts it, and this one lives as long as the program.
  dissection_detail::serve_server_starts(true);
  while (ShouldRun()) dissection_detail::wait_for_server_start_request(100);
  dissection_detail::serve_server_starts(false);
  cleanup_dissection_engine();
  return 0;
}

bool start_spool_thread() {
  bool started = true;
  std::call_once(g_spool_once, [&started] {
    g_spool_thread = new CSpoolThread;
    started = g_spool_thread->Create(true, false);
  });
  return started;
}

namespace dissection_detail {

int dissect_here(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                 const CaptureHeader& header, bool microseconds, int32_t encapsulation) {
  const uint32_t captured = std::min(header.captured_length, available);
  const uint32_t wire = std::max(header.wire_length, captured);

  wtap_rec rec;
  wtap_rec_init(&rec);
  rec.rec_type = REC_TYPE_PACKET;
  rec.presence_flags = WTAP_HAS_TS | WTAP_HAS_CAP_LEN;
  rec.ts.secs = static_cast<time_t>(header.ts_sec);
  // The record's own precision: a live frame counts microseconds, a frame read from a file nanoseconds.
  if (microseconds) {
    rec.ts.nsecs = static_cast<int>(std::min<uint32_t>(header.ts_frac, 999999u) * 1000u);
    rec.tsprec = WTAP_TSPREC_USEC;
  } else {
    rec.ts.nsecs = static_cast<int>(std::min<uint32_t>(header.ts_frac, 999999999u));
    rec.tsprec = WTAP_TSPREC_NSEC;
  }
  rec.rec_header.packet_header.caplen = captured;
  rec.rec_header.packet_header.len = wire;
  rec.rec_header.packet_header.pkt_encap = encapsulation;
  union wtap_pseudo_header& pseudo = rec.rec_header.packet_header.pseudo_header;
  std::memset(&pseudo, 0, sizeof pseudo);
  if (pseudo_header) {
    std::memcpy(&pseudo, pseudo_header, std::min<size_t>(sizeof pseudo, kPseudoHeaderSize));
  } else if (encapsulation == WTAP_ENCAP_ETHERNET) {
    pseudo.eth.fcs_len = -1;  // unknown: the library decides as for a capture file
  }

  frame_data fd;
  frame_data_init(&fd, 1, &rec, 0, 0);
  nstime_t elapsed;
  nstime_set_zero(&elapsed);
  const frame_data* reference = nullptr;
  frame_data_set_before_dissect(&fd, &elapsed, &reference, nullptr);
  g_provider.current = &fd;

  if (g_session == nullptr || g_column_record.num_cols != kColumnCount) return 0;
  host_name_lookup_process();  // finishes pending asynchronous name look-ups
  epan_dissect_t* edt = epan_dissect_new(g_session, TRUE, TRUE);
  col_custom_prime_edt(edt, &g_column_record);
  tvbuff_t* tvb = tvb_new_real_data(bytes, captured, static_cast<gint>(std::min<uint32_t>(wire, G_MAXINT)));
  // With taps: the library queues tap data while dissecting and pushes it afterwards.
  epan_dissect_run_with_taps(edt, WTAP_FILE_TYPE_SUBTYPE_UNKNOWN, &rec, tvb, &fd, &g_column_record);
  epan_dissect_fill_in_columns(edt, FALSE, TRUE);

  int count = 0;
  if (edt->pi.cinfo && edt->pi.cinfo->num_cols == kColumnCount && edt->tree) {
    WalkState state{edt->tvb, 0, 0};
    proto_tree_children_foreach(edt->tree, visit_node, &state);
    count = state.count;
  }
  return count;  // the child ends here: nothing needs freeing
}

}  // namespace dissection_detail

const char* dissection_fault_text(DissectionFault fault) {
  switch (fault) {
    case DissectionFault::kNone: return "";
    case DissectionFault::kUnavailable: return "解析进程无法启动";
    case DissectionFault::kCrashed: return "解析进程崩溃";
    case DissectionFault::kTimedOut: return "解析超时";
    case DissectionFault::kFailed: break;
  }
  return "解析出错";
}

namespace {

const PacketDetailItem* dissect_one(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                                    const CaptureHeader& header, bool microseconds, int32_t encapsulation,
                                    int* count, DissectionFault* fault) {
  *count = 0;
  DissectionFault outcome = DissectionFault::kFailed;
  {
    std::lock_guard<std::mutex> dissect_lock(g_dissect_lock);
    bool released = false;
    {
      std::lock_guard<std::mutex> lock(g_state_lock);
      released = g_state == EngineState::kReleased;
    }
    if (released) {
      outcome = DissectionFault::kUnavailable;
    } else if (bytes != nullptr) {
      outcome = dissection_detail::dissect_in_server(bytes, available, pseudo_header, header, microseconds,
                                                     encapsulation, count);
    }
  }
  if (fault) *fault = outcome;
  return g_detail_items;
}

}  // namespace

const PacketDetailItem* dissect_single_packet(const uint8_t* bytes, uint32_t available,
                                              const uint8_t* pseudo_header, const CaptureHeader& header,
                                              int32_t encapsulation, int* count, DissectionFault* fault) {
  return dissect_one(bytes, available, pseudo_header, header, false, encapsulation, count, fault);
}

const PacketDetailItem* dissect_packet_record(const PacketRecord& record, int* count, DissectionFault* fault) {
  CaptureHeader header{record.ts_sec, record.ts_frac, record.captured_length, record.wire_length};
  const uint32_t held = std::min<uint32_t>(record.stored_length, kMaxStoredBytes);
  if (record.encapsulation == 0) {  // a live frame: Ethernet, no pseudo-header, microseconds
    return dissect_one(record.data, held, nullptr, header, true, WTAP_ENCAP_ETHERNET, count, fault);
  }
  return dissect_one(record.data, held, record.pseudo_header, header, false, record.encapsulation, count, fault);
}
