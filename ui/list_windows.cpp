/*
 * Holds the fixed table of the eight list windows. A window's tab is found by searching each tab
 * title for that window's table title as a substring.
 */
#include "ui/list_windows.h"

const ListWindowInfo kListWindows[kListWindowCount] = {
    {0, "数据统计", "CQuarvexView", VIEW_OVERVIEW, 172},
    {1, "物理端点", "CMacView", VIEW_ENDPOINTS, 171},
    {2, "网络协议", "CProtocolView", VIEW_PROTOCOLS, 173},
    {3, "数据包", "CFrameView", VIEW_PACKETS, 174},
    {4, "实时流量", "CNetView", VIEW_TRAFFIC, 185},
    {5, "动态域名", "CDynView", VIEW_DYNDOMAIN, 202},
    {6, "域名过滤", "CBlackView", VIEW_BLACKLIST, 202},
    {7, "特征过滤", "CMumaView", VIEW_DYNDOMAIN, 202},
};

const int kListTemplateOrder[kListWindowCount] = {0, 1, 2, 3, 4, 6, 5, 7};

int find_list_window(const std::vector<std::string>& tab_titles, int n) {
  if (n < 0 || n >= kListWindowCount) return -1;
  for (std::size_t i = 0; i < tab_titles.size(); ++i) {
    // The first tab whose title contains the table title wins, even if a later tab also contains
    // it.
    if (tab_titles[i].find(kListWindows[n].title) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}
