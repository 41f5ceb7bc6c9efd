// Project file writer and reader. Every field is written and read on its own at its offset; nothing is
// copied as an in-memory structure.
#include "engine/project/project_file.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/text_codec.h"
#include "platform/regular_file.h"
#include "platform/safe_write.h"

namespace {

// Offsets of the record's fields.
constexpr size_t kOffName = 0;
// Texts take their full file size (name 0..1023, number 1024..2047). Integers are 4 bytes
// little-endian. Bytes 2314..2315 and 2322..2323 are padding, so every 4-byte field starts at a
// multiple of 4.
constexpr size_t kOffNumber = 1024;
constexpr size_t kOffDuration = 2048;
constexpr size_t kOffReservedWord = 2052;
constexpr size_t kOffDevice = 2056;
constexpr size_t kOffPromiscuous = 2312;
constexpr size_t kOffUnconfigured = 2313;
constexpr size_t kOffIpNodeLimit = 2316;
constexpr size_t kOffRealtime = 2320;
constexpr size_t kOffUseAliases = 2321;
constexpr size_t kOffIpLimitChoice = 2324;
constexpr size_t kOffDurationChoice = 2328;
constexpr size_t kOffStartTime = 2332;
constexpr size_t kOffFilterCount = 2336;
constexpr size_t kOffMacRootCount = 2340;
constexpr size_t kOffIpRootCount = 2344;
constexpr size_t kOffAnalysisMethod = 2348;
constexpr size_t kOffSavePackets = 2352;
constexpr size_t kOffReservedSwitch = 2356;
constexpr size_t kOffCheckBlacklists = 2360;
constexpr size_t kOffSaveDeviceAsDefault = 2364;
constexpr size_t kOffReservedText = 2368;

// Choices of the project page, indexes into its lists.
constexpr int32_t kIpLimitChoices = 5;
// decode_project_file refuses a choice index at or above these counts, and a prefix index at or
// above kPrefixCount unless it is kNoPrefix.
constexpr int32_t kDurationChoices = 12;
constexpr uint8_t kPrefixCount = 32;

// Little-endian whatever the host order: 0x01020304 is written as 04 03 02 01.
void put_u32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* at) {
  uint32_t v = 0;
  // Each byte goes through unsigned char first, so a byte of 0x80 or more does not sign-extend
  // into the higher bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}
int32_t get_i32(const char* at) { return static_cast<int32_t>(get_u32(at)); }

std::string deep_group_text(const GroupNode* node) {
  return "分组层次过深(最多" + std::to_string(kMaxGroupDepth) + "层): [" + node->name + "]";
}

// A UTF-8 text of a fixed memory field into a fixed GBK field of the file.
bool put_text(char* at, size_t size, const char* field, size_t field_size, const char* what, std::string* failure) {
  // strnlen bounds the text by the memory field, so a field without a NUL is still read only
  // inside itself.
  const std::string_view text(field, strnlen(field, field_size));
  // copy_gbk_field fails when a character has no GBK form; the failure text then names the field
  // through what.
  if (!copy_gbk_field(at, size, text)) {
    if (failure) *failure = std::string(what) + "含有GBK无法表示的字符";
    return false;
  }
  return true;
}

// A GBK field of the file into a fixed UTF-8 memory field; the file's field must hold its terminating NUL.
// The memory field holds the whole text (utf8_field_size), so a save writes back the same bytes.
template <size_t N>
bool get_text(const char* at, size_t size, char (&field)[N], const char* what, std::string* failure) {
  // Without a NUL inside the file field, the field's end could not be told from a cut text, so the
  // file is refused.
  if (std::memchr(at, '\0', size) == nullptr) {
    if (failure) *failure = std::string(what) + "缺少结束符";
    return false;
  }
  const std::string text = gbk_field_to_utf8(at, size);
  if (text.size() >= N) {  // cannot happen with fields of utf8_field_size(size); never cut silently
    if (failure) *failure = std::string(what) + "过长";
    return false;
  }
  copy_utf8_field(field, N, text);
  return true;
}

bool encode_filter(const FilterRecord& filter, std::string* out, std::string* failure) {
  // Layout: label at 0 (256 bytes), kind at 256, expression at 257 (256 bytes). The record starts
  // zeroed, so bytes after each text stay zero.
  char record[kFilterRecordSize] = {};
  if (!put_text(record, kFilterTextFileSize, filter.label, sizeof filter.label, "过滤条件名称", failure)) return false;
  record[256] = static_cast<char>(filter.kind);
  if (!put_text(record + 257, kFilterTextFileSize, filter.expression, sizeof filter.expression, "过滤条件表达式", failure)) {
    return false;
  }
  out->append(record, sizeof record);
  return true;
}

bool encode_tree(const GroupNode* node, int depth, std::string* out, std::string* failure) {
  // Roots are at depth 1, so a node at depth kMaxGroupDepth is still written and its children are
  // not.
  if (depth > kMaxGroupDepth) {  // the reader would refuse the file
    if (failure) *failure = deep_group_text(node);
    return false;
  }
  char record[kGroupNodeRecordSize] = {};
  if (!put_text(record, kGroupNameFileSize, node->name, sizeof node->name, "分组名称", failure)) return false;
  // Layout: name at 0..127, kind at 128, prefix at 129, bytes 130..131 zero, child count at 132.
  // The children's records follow their parent in preorder.
  record[128] = static_cast<char>(node->kind);
  record[129] = static_cast<char>(node->prefix_index);
  put_u32(record + 132, static_cast<uint32_t>(node->children.count()));
  out->append(record, sizeof record);
  for (const GroupNode* child : node->children.items<GroupNode>()) {
    if (!encode_tree(child, depth + 1, out, failure)) return false;
  }
  return true;
}

// A missing list counts as 0 items.
int32_t list_count(const PtrList* list) { return list ? list->count() : 0; }

// ProjectInfo cannot be copied, so every field is swapped one by one, list pointers included;
// whichever record is destroyed afterwards frees the lists it then holds.
void swap_projects(ProjectInfo& a, ProjectInfo& b) {
  std::swap(a.name, b.name);
  std::swap(a.number, b.number);
  std::swap(a.duration, b.duration);
  std::swap(a.reserved_word, b.reserved_word);
  std::swap(a.device, b.device);
  std::swap(a.promiscuous, b.promiscuous);
  std::swap(a.unconfigured, b.unconfigured);
  std::swap(a.ip_node_limit, b.ip_node_limit);
  std::swap(a.realtime_analysis, b.realtime_analysis);
  std::swap(a.use_aliases, b.use_aliases);
  std::swap(a.ip_limit_choice, b.ip_limit_choice);
  std::swap(a.duration_choice, b.duration_choice);
  std::swap(a.start_time, b.start_time);
  std::swap(a.filter_count, b.filter_count);
  std::swap(a.mac_root_count, b.mac_root_count);
  std::swap(a.ip_root_count, b.ip_root_count);
  std::swap(a.analysis_method, b.analysis_method);
  std::swap(a.save_packets, b.save_packets);
  std::swap(a.reserved_switch, b.reserved_switch);
  std::swap(a.check_blacklists, b.check_blacklists);
  std::swap(a.save_device_as_default, b.save_device_as_default);
  std::swap(a.reserved_text, b.reserved_text);
  std::swap(a.filters, b.filters);
  std::swap(a.mac_groups, b.mac_groups);
  std::swap(a.ip_groups, b.ip_groups);
}

// Writes file name, error number and reason through format into a buffer of kProjectFileErrorSize
// bytes; a null error_text is ignored.
void set_error(char* error_text, const char* format, const char* file_name, int err, const std::string& reason) {
  if (!error_text) return;
  std::snprintf(error_text, kProjectFileErrorSize, format, file_name, err, reason.c_str());
}

// Writes the bytes into an existing character device: in place, every write checked. Renaming over it
// would replace the device node. The path is the end of its chain of links (as far as they may be
// followed): a link put in its place meanwhile is not followed.
bool write_in_place(const char* file_name, const std::string& bytes, int* err) {
  // Without O_NONBLOCK a FIFO nobody reads would hold the GUI thread in open; only devices are written
  // in place.
  int fd = ::open(file_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  struct stat st {};
  // Only a character device is written here. Setting the flags to 0 clears O_NONBLOCK, so the
  // writes below wait as usual.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    *err = EINVAL;
    ::close(fd);
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // An interrupted write is retried. A write that returns 0 is reported as EIO, so the loop
    // cannot spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The result of close is checked too, so an error reported only there still fails the save.
  if (::close(fd) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

}  // namespace

// The tree is encoded into a local buffer first, so out is appended to only with a whole tree; the
// failure text is dropped and the node counts as depth 1.
bool write_group_tree(const GroupNode* node, std::string* out) {
  std::string failure;
  std::string bytes;
  if (!encode_tree(node, 1, &bytes, &failure)) return false;
  out->append(bytes);
  return true;
}

// Reads the node record at *offset and then, recursively, its children in preorder, moving *offset
// past everything read; callers keep *offset within bytes.
bool read_group_tree(GroupNode* node, std::string_view bytes, size_t* offset, int depth, std::string* failure) {
  if (depth > kMaxGroupDepth) {
    *failure = "分组层次过深";
    return false;
  }
  if (bytes.size() - *offset < kGroupNodeRecordSize) {
    *failure = "文件不完整";
    return false;
  }
  const char* record = bytes.data() + *offset;
  *offset += kGroupNodeRecordSize;
  if (!get_text(record, kGroupNameFileSize, node->name, "分组名称", failure)) return false;
  const uint8_t kind = static_cast<uint8_t>(record[128]);
  const uint8_t prefix = static_cast<uint8_t>(record[129]);
  if (kind != kGroupKindGroup && kind != kGroupKindAddress) {
    *failure = "分组类型取值无效";
    return false;
  }
  // A valid prefix is 0..31, or kNoPrefix for none.
  if (prefix >= kPrefixCount && prefix != kNoPrefix) {
    *failure = "子网前缀取值无效";
    return false;
  }
  node->kind = kind;
  node->prefix_index = prefix;
  const int32_t children = get_i32(record + 132);
  // Every child needs a record of its own: a count beyond the bytes left cannot be right.
  if (children < 0 || static_cast<uint64_t>(children) > (bytes.size() - *offset) / kGroupNodeRecordSize) {
    *failure = "子节点数目超出文件长度";
    return false;
  }
  for (int32_t i = 0; i < children; ++i) {
    auto* child = new GroupNode("", kGroupKindAddress);
    // A child is attached before it is read, so on failure the node's destructor frees the part
    // already built.
    node->children.AddTail(child);  // owned by the node from here on, also when reading it fails
    if (!read_group_tree(child, bytes, offset, depth + 1, failure)) return false;
  }
  return true;
}

// Checks the depth of both tree lists before encoding; the walk uses its own stack, so a deep tree
// is found without a deep recursion.
bool group_trees_fit(const ProjectInfo& project, std::string* failure) {
  // Walked with a stack of its own: a tree of any depth costs no call depth.
  std::vector<std::pair<const GroupNode*, int>> pending;
  for (const PtrList* roots : {project.mac_groups, project.ip_groups}) {
    if (!roots) continue;
    for (const GroupNode* root : roots->items<GroupNode>()) pending.emplace_back(root, 1);
  }
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxGroupDepth) {
      if (failure) *failure = deep_group_text(node);
      return false;
    }
    for (const GroupNode* child : node->children.items<GroupNode>()) pending.emplace_back(child, depth + 1);
  }
  return true;
}

// Output order: the fixed record, then the filter records, then the MAC trees, then the IP trees.
// The counts in the record come from the lists, not from the stored count fields.
bool encode_project_file(const ProjectInfo& project, std::string* bytes, std::string* failure) {
  std::string out(kProjectRecordSize, '\0');
  char* r = out.data();
  if (!put_text(r + kOffName, kProjectTextFileSize, project.name, sizeof project.name, "工程名称", failure)) return false;
  if (!put_text(r + kOffNumber, kProjectTextFileSize, project.number, sizeof project.number, "工程编号", failure)) {
    return false;
  }
  // Signed values are stored by their bit pattern; get_i32 restores them, e.g. -1 becomes FF FF FF
  // FF.
  put_u32(r + kOffDuration, static_cast<uint32_t>(project.duration));
  put_u32(r + kOffReservedWord, static_cast<uint32_t>(project.reserved_word));
  if (!put_text(r + kOffDevice, kDeviceFileSize, project.device, sizeof project.device, "网卡名称", failure)) return false;
  r[kOffPromiscuous] = static_cast<char>(project.promiscuous);
  r[kOffUnconfigured] = static_cast<char>(project.unconfigured);
  put_u32(r + kOffIpNodeLimit, static_cast<uint32_t>(project.ip_node_limit));
  r[kOffRealtime] = static_cast<char>(project.realtime_analysis);
  r[kOffUseAliases] = static_cast<char>(project.use_aliases);
  put_u32(r + kOffIpLimitChoice, static_cast<uint32_t>(project.ip_limit_choice));
  put_u32(r + kOffDurationChoice, static_cast<uint32_t>(project.duration_choice));
  put_u32(r + kOffStartTime, static_cast<uint32_t>(project.start_time));
  put_u32(r + kOffFilterCount, static_cast<uint32_t>(list_count(project.filters)));
  put_u32(r + kOffMacRootCount, static_cast<uint32_t>(list_count(project.mac_groups)));
  put_u32(r + kOffIpRootCount, static_cast<uint32_t>(list_count(project.ip_groups)));
  put_u32(r + kOffAnalysisMethod, static_cast<uint32_t>(project.analysis_method));
  put_u32(r + kOffSavePackets, static_cast<uint32_t>(project.save_packets));
  put_u32(r + kOffReservedSwitch, static_cast<uint32_t>(project.reserved_switch));
  put_u32(r + kOffCheckBlacklists, static_cast<uint32_t>(project.check_blacklists));
  put_u32(r + kOffSaveDeviceAsDefault, static_cast<uint32_t>(project.save_device_as_default));
  if (!put_text(r + kOffReservedText, kProjectTextFileSize, project.reserved_text, sizeof project.reserved_text, "保留文本",
                failure)) {
    return false;
  }
  // 2314, 2322 (padding) and 3392..3403 (the list places of the in-memory record) stay zero.
  if (project.filters) {
    for (const FilterRecord* filter : project.filters->items<FilterRecord>()) {
      if (!encode_filter(*filter, &out, failure)) return false;
    }
  }
  for (const PtrList* roots : {project.mac_groups, project.ip_groups}) {
    if (!roots) continue;
    for (const GroupNode* root : roots->items<GroupNode>()) {
      if (!encode_tree(root, 1, &out, failure)) return false;
    }
  }
  *bytes = std::move(out);
  return true;
}

bool decode_project_file(std::string_view bytes, ProjectInfo* fresh, std::string* failure) {
  // The lists exist before any check, so after a failure the record's destructor frees whatever
  // was attached to them.
  fresh->filters = new PtrList;
  fresh->mac_groups = new PtrList;
  fresh->ip_groups = new PtrList;
  if (bytes.size() < kProjectRecordSize) {
    *failure = "文件不完整";
    return false;
  }
  const char* r = bytes.data();
  if (!get_text(r + kOffName, kProjectTextFileSize, fresh->name, "工程名称", failure)) return false;
  if (!get_text(r + kOffNumber, kProjectTextFileSize, fresh->number, "工程编号", failure)) return false;
  // The number names the capture folder, so a number that cannot be a folder name refuses the
  // file.
  if (!is_valid_project_number(fresh->number)) {
    *failure = "工程编号无效";
    return false;
  }
  fresh->duration = get_i32(r + kOffDuration);
  fresh->reserved_word = get_i32(r + kOffReservedWord);
  if (!get_text(r + kOffDevice, kDeviceFileSize, fresh->device, "网卡名称", failure)) return false;
  fresh->promiscuous = static_cast<uint8_t>(r[kOffPromiscuous]);
  fresh->unconfigured = static_cast<uint8_t>(r[kOffUnconfigured]);
  fresh->ip_node_limit = get_i32(r + kOffIpNodeLimit);
  fresh->realtime_analysis = static_cast<uint8_t>(r[kOffRealtime]);
  fresh->use_aliases = static_cast<uint8_t>(r[kOffUseAliases]);
  fresh->ip_limit_choice = get_i32(r + kOffIpLimitChoice);
  fresh->duration_choice = get_i32(r + kOffDurationChoice);
  fresh->start_time = 0;  // no run of a project just opened is going
  fresh->filter_count = get_i32(r + kOffFilterCount);
  fresh->mac_root_count = get_i32(r + kOffMacRootCount);
  fresh->ip_root_count = get_i32(r + kOffIpRootCount);
  fresh->analysis_method = get_i32(r + kOffAnalysisMethod);
  fresh->save_packets = get_i32(r + kOffSavePackets);
  fresh->reserved_switch = get_i32(r + kOffReservedSwitch);
  fresh->check_blacklists = get_i32(r + kOffCheckBlacklists);
  fresh->save_device_as_default = get_i32(r + kOffSaveDeviceAsDefault);
  if (!get_text(r + kOffReservedText, kProjectTextFileSize, fresh->reserved_text, "保留文本",
                failure)) {
    return false;
  }
  // These three values index the method table and the page's lists, so out-of-range values refuse
  // the file; other integers are kept as read.
  if (fresh->analysis_method < 0 || fresh->analysis_method >= kMethodCount ||
      fresh->ip_limit_choice < 0 || fresh->ip_limit_choice >= kIpLimitChoices ||
      fresh->duration_choice < 0 || fresh->duration_choice >= kDurationChoices) {
    *failure = "工程设置取值无效";
    return false;
  }

  size_t offset = kProjectRecordSize;
  const int32_t filters = fresh->filter_count;
  // The same bound as for child counts: each filter needs a whole record in the bytes after the
  // fixed record.
  if (filters < 0 || static_cast<uint64_t>(filters) > (bytes.size() - offset) / kFilterRecordSize) {
    *failure = "过滤条件数目超出文件长度";
    return false;
  }
  for (int32_t i = 0; i < filters; ++i) {
    const char* record = bytes.data() + offset;
    offset += kFilterRecordSize;
    // The record is zeroed so that bytes past each text stay zero. unique_ptr frees it if a read
    // fails before it is handed to the list.
    auto filter = std::make_unique<FilterRecord>();
    std::memset(filter.get(), 0, sizeof(FilterRecord));
    if (!get_text(record, kFilterTextFileSize, filter->label, "过滤条件名称", failure)) return false;
    filter->kind = static_cast<uint8_t>(record[256]);
    if (filter->kind > kFilterSize) {
      *failure = "过滤条件类型取值无效";
      return false;
    }
    if (!get_text(record + 257, kFilterTextFileSize, filter->expression, "过滤条件表达式", failure)) {
      return false;
    }
    fresh->filters->AddTail(filter.release());
  }

  struct Trees {
    int32_t count;
    PtrList* roots;
  };
  // MAC roots are read before IP roots, in the order encode_project_file writes them; each count
  // is checked against the bytes left at that point.
  for (const Trees& trees : {Trees{fresh->mac_root_count, fresh->mac_groups}, Trees{fresh->ip_root_count, fresh->ip_groups}}) {
    if (trees.count < 0 || static_cast<uint64_t>(trees.count) > (bytes.size() - offset) / kGroupNodeRecordSize) {
      *failure = "分组数目超出文件长度";
      return false;
    }
    for (int32_t i = 0; i < trees.count; ++i) {
      auto* root = new GroupNode("", kGroupKindAddress);
      trees.roots->AddTail(root);
      if (!read_group_tree(root, bytes, &offset, 1, failure)) return false;
    }
  }
  // Every byte must belong to a record; bytes left after the last tree refuse the file.
  if (offset != bytes.size()) {
    *failure = "文件末尾有多余数据";
    return false;
  }
  return true;
}

int save_project_file(ProjectInfo* project, const char* file_name, char* error_text) {
  constexpr const char* kFormat = "建立文件[%s]失败!{%d,%s}";
  if (!project || !file_name || !*file_name) {
    set_error(error_text, kFormat, file_name ? file_name : "", ENOENT, std::strerror(ENOENT));
    return -1;
  }
  std::string bytes;
  std::string failure;
  // The depth check runs before encoding, so an overly deep tree is reported as EINVAL with its
  // depth text rather than as an encoding failure.
  if (!group_trees_fit(*project, &failure)) {
    set_error(error_text, kFormat, file_name, EINVAL, failure);
    return -1;
  }
  if (!encode_project_file(*project, &bytes, &failure)) {
    set_error(error_text, kFormat, file_name, EILSEQ, failure);
    return -1;
  }
  // The counts are set after encoding, so they match the record just built, even when the write
  // below fails.
  project->filter_count = list_count(project->filters);
  project->mac_root_count = list_count(project->mac_groups);
  project->ip_root_count = list_count(project->ip_groups);

  // Another user's link is not followed, whatever it leads to.
  std::string reason;
  std::filesystem::path target;
  if (!platform::resolve_link_for_writing(file_name, &target, &reason)) {
    set_error(error_text, kFormat, file_name, EACCES, reason);
    return -1;
  }
  struct stat st {};
  int err = 0;
  // The type comes from lstat on the resolved target: a character device is written in place.
  // Anything else, including a file that does not exist yet, goes through an atomic write of
  // file_name.
  if (::lstat(target.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    if (!write_in_place(target.c_str(), bytes, &err)) {
      set_error(error_text, kFormat, file_name, err, std::strerror(err));
      return -1;
    }
    return 0;
  }
  // errno is cleared so that an earlier value is not reported; when the helper leaves it at 0, EIO
  // is reported.
  errno = 0;
  if (!platform::write_file_atomically(file_name, bytes, &reason)) {
    err = errno != 0 ? errno : EIO;
    set_error(error_text, kFormat, file_name, err, reason);
    return -1;
  }
  return 0;
}

int load_project_file(ProjectInfo* project, const char* file_name, char* error_text) {
  constexpr const char* kFormat = "读取文件[%s]失败!{%d,%s}";
  if (!project || !file_name || !*file_name) {
    set_error(error_text, kFormat, file_name ? file_name : "", ENOENT, std::strerror(ENOENT));
    return -1;
  }
  std::string bytes;
  // Only a regular file is a project: a FIFO or a device would block the GUI thread in open or read.
  if (int err = 0; !platform::read_regular_file(file_name, &bytes, kMaxProjectFileSize, &err)) {
    // A directory is reported the same way as any other file that is not regular.
    if (err == EISDIR) err = platform::kNotRegularFile;
    const char* reason = err == platform::kNotRegularFile ? "不是普通文件" : err == EFBIG ? "文件过大" : std::strerror(err);
    set_error(error_text, kFormat, file_name, err, reason);
    return -1;
  }
  // Decoding goes into a separate record, so the current project stays unchanged when the file is
  // refused.
  ProjectInfo fresh;
  std::string failure;
  if (!decode_project_file(bytes, &fresh, &failure)) {
    set_error(error_text, kFormat, file_name, EINVAL, failure);
    return -1;  // fresh frees what was read
  }
  swap_projects(*project, fresh);  // fresh now holds the old contents and frees them
  return 0;
}
