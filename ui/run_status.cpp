#include "ui/run_status.h"

#include <algorithm>
#include <cstdio>

#include "engine/base/messages.h"

const char* const kRunStatusCaptions[kRunStatusColumns] = {"工程名称",       "工程编号", "捕获包数量",
                                                           "已处理包数量",   "已处理网络流量", "当前网络流量",
                                                           "待分析数据",     "IP地址统计", "协议统计"};
const int kRunStatusWidths[kRunStatusColumns] = {100, 140, 120, 120, 120, 120, 120, 100, 90};

namespace {

std::string printf_text(const char* format, const std::string& name, long long a = 0, long long b = 0) {
  char buffer[2200];
  std::snprintf(buffer, sizeof buffer, format, name.c_str(), a, b);
  return buffer;
}

}  // namespace

std::array<int, kRunStatusColumns> run_status_column_widths(int width, int first_min) {
  std::array<int, kRunStatusColumns> out{};
  if (width <= 0) return out;
  int total = 0;
  for (int w : kRunStatusWidths) total += w;
  int first = width * kRunStatusWidths[0] / total;
  if (first < first_min) first = std::min(first_min, width);
  out[0] = first;
  // The others share the rest in proportion; the last takes what rounding left over.
  const int rest = width - first;
  const int rest_total = total - kRunStatusWidths[0];
  int used = 0;
  for (int c = 1; c < kRunStatusColumns; ++c) {
    int w = c + 1 < kRunStatusColumns ? rest * kRunStatusWidths[c] / rest_total : rest - used;
    out[c] = w;
    used += w;
  }
  return out;
}

void fill_run_status(const RunStatusInput& in, RunRate* rate, RunStatusRow* row) {
  RunStatusRow& cells = *row;
  if (in.duration != 0 && in.run_in_progress) {
    int64_t percent = in.elapsed_seconds * 100 / in.duration;
    if (percent >= 100)
      cells[0] = printf_text("%s(已完成)", in.name);
    else
      cells[0] = printf_text("%s(进度:%lld/%lld秒)", in.name, static_cast<long long>(in.elapsed_seconds),
                             static_cast<long long>(in.duration));
  } else {
    cells[0] = in.name;
  }
  cells[1] = "SN:" + in.number;

  uint32_t captured = in.captured != 0 ? in.captured : in.packet_count;
  // The capture's count comes from the helper's statistics a moment old: behind the processed count it
  // is out of date, and never shown as less. Both counters wrap at 32 bits, so "behind" is told apart
  // from "ahead" across the wrap (behind by less than half the range).
  const uint32_t behind = in.packet_count - captured;
  if (behind != 0 && behind < 0x80000000u) captured = in.packet_count;
  cells[2] = format_thousands(captured);
  // The driver far ahead of the analysis: show what was analysed.
  cells[3] = format_thousands(static_cast<uint32_t>(captured - in.packet_count) < 50000 ? captured : in.packet_count);
  cells[4] = format_bytes(static_cast<int64_t>(in.wire_bytes));

  const uint64_t total = in.wire_bytes;
  if (rate->reference_total != 0 && rate->reference_total <= total) {
    int64_t seconds = in.now_seconds - rate->reference_time;
    if (seconds >= 1) {
      int64_t per_second = static_cast<int64_t>((total - rate->reference_total) / static_cast<uint64_t>(seconds));
      cells[5] = format_bytes(per_second < 0 ? 0 : per_second);
      rate->reference_total = total;
      rate->reference_time = in.now_seconds;
    }
  } else {
    rate->reference_total = total;
    rate->reference_time = in.now_seconds;
    cells[5] = format_bytes(0);
  }
  cells[6] = "无";
  cells[7] = format_thousands(static_cast<uint32_t>(std::max(0, std::min(in.ip_nodes, in.ip_node_limit))));
  cells[8] = format_thousands(static_cast<uint32_t>(std::max(0, in.protocol_nodes)));
}
