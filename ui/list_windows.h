// The eight list windows: their fixed table and the look-up by title.
#pragma once

#include <string>
#include <vector>

constexpr int VIEW_OVERVIEW = 0;
constexpr int VIEW_PROTOCOLS = 1;
constexpr int VIEW_ENDPOINTS = 2;
constexpr int VIEW_PACKETS = 3;
constexpr int VIEW_TRAFFIC = 4;
constexpr int VIEW_BLACKLIST = 6;
constexpr int VIEW_DYNDOMAIN = 7;  // shared by the dynamic-domain and the trojan-signature list

constexpr int kListWindowCount = 8;

struct ListWindowInfo {
  int index;
  const char* title;  // UTF-8
  const char* view_class;
  int view_type;
  int icon_resource;
};

// Rows 0..7: 数据统计, 物理端点, 网络协议, 数据包, 实时流量, 动态域名, 域名过滤, 特征过滤.
extern const ListWindowInfo kListWindows[kListWindowCount];

// The order in which the list kinds are registered (windows 0, 1, 2, 3, 4, 6, 5, 7).
extern const int kListTemplateOrder[kListWindowCount];

// The first of the given window titles (in tab order) that contains the title of list window n; -1 when
// none does or n is out of range. A title with a suffix ("数据包 (12/20000)") still matches.
int find_list_window(const std::vector<std::string>& tab_titles, int n);
