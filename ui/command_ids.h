// Command ids of the main window. Ribbon buttons, check boxes and menu items all send wxEVT_MENU with
// these ids; the numbers are fixed (configuration files and the external tool refer to them).
#pragma once

namespace cmd {

// Project commands (main button and quick-access buttons).
constexpr int kNewProject = 57600;
constexpr int kOpenProject = 57601;
constexpr int kCloseProject = 57602;
constexpr int kSaveProject = 57603;
constexpr int kSaveProjectAs = 57604;
constexpr int kRecentFirst = 57616;  // recent-file entries 57616..57631
constexpr int kRecentLast = 57631;
constexpr int kAbout = 57664;
constexpr int kExit = 57665;

// Capture and configuration.
constexpr int kStartCapture = 40000;
constexpr int kRefreshList = 40001;
constexpr int kStopCapture = 40002;
constexpr int kRealtimeDetail = 40003;
constexpr int kHighSpeedTraffic = 40004;
constexpr int kProjectSettings = 40005;
constexpr int kNetCardSettings = 40006;
constexpr int kNetworkSettings = 40007;
constexpr int kReplay = 40008;
constexpr int kFilterSettings = 40041;
constexpr int kSearchIp = 40034;
constexpr int kSearchMac = 40035;
constexpr int kSearchProtocol = 40036;
constexpr int kIpAliases = 40037;
constexpr int kMacAliases = 40038;
constexpr int kPortAliases = 40039;

// View check boxes.
constexpr int kToggleProtocolPane = 40009;
constexpr int kToggleMacPane = 40010;
constexpr int kToggleIpPane = 40011;
constexpr int kShowProtocolLayers = 40012;
constexpr int kShowPacketData = 40013;
constexpr int kShowOverview = 40014;
constexpr int kShowEndpoints = 40015;
constexpr int kShowProtocols = 40016;
constexpr int kShowPacketList = 40017;
constexpr int kShowRunStatus = 40018;
constexpr int kShowTraffic = 40033;
constexpr int kAutoRefresh = 40040;

constexpr int kOnlineHelp = 40030;

// Visual styles 32833..32842 and the tab-row style button.
constexpr int kStyleFirst = 32833;
constexpr int kStyleLast = 32842;
constexpr int kStyleDefault = 32839;
constexpr int kStyleButton = 32973;

// External tool buttons of configbutton.cfg: 50000 + button number (1..35).
constexpr int kExternalToolBase = 50000;
constexpr int kExternalToolFirst = 50001;
constexpr int kExternalToolLast = 50035;
// Ids 50000..50099 belong to configured buttons; those outside 50001..50035 have no command.
constexpr int kExternalToolReservedLast = 50099;

// Pane ids (accepted and ignored when a command carries them).
constexpr int kProtocolPane = 32803;
constexpr int kIpPane = 32792;
constexpr int kMacPane = 32793;
constexpr int kOutputPane = 32804;

// Timer of the main frame.
constexpr int kTimerTick = 1223;

}  // namespace cmd
