// The [PERFORMANCE] switches of system.cfg: what the intake keeps or drops and which parts of the analysis
// run. Read by the intake (load_performance_settings in intake.h), consulted by the intake and the analysis.
#pragma once

struct PerformanceSettings {
  bool force_save_all = false;
  bool force_drop_tcp_unknown_port = false;
  bool force_drop_udp_unknown_port = false;
  bool analyze_domain = true;
  bool analyze_ip = true;
  bool analyze_mac = true;
  bool analyze_protocol = true;
  bool analyze_muma = true;
};
extern PerformanceSettings g_performance;
