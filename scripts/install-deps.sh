#!/usr/bin/env bash
# Installs every Debian package the program, its tests and its benchmarks need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libpcap-dev libwireshark-dev libwiretap-dev libwsutil-dev libwireshark-data libglib2.0-dev
  libsparsehash-dev
  libmariadb-dev mariadb-server mariadb-client
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  xvfb xauth fonts-dejavu-core fonts-wqy-microhei librsvg2-common imagemagick
  tshark wireshark-common
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 tcpreplay libcap2-bin passwd login util-linux time
  libndpi-bin
  libhyperscan-dev
  # GTK calls the toolkit offers no way to make (menu widths, input kept from the web view).
  libgtk-3-dev
  # The IP-location database conf/iptable.dat is made at build time from the GeoIP country database.
  geoip-database libgeoip-dev
  locales wx3.2-i18n xdotool
  # A window manager for the tests of the window's placement (maximised, floating panes above it).
  openbox x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # Root installs directly (a minimal image has no sudo); anyone else through sudo.
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps.sh: missing packages: ${missing[*]}" >&2
      echo "install-deps.sh: installing them needs root: run this as root, or install sudo" >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  # sudo clears the environment: the setting goes on each command line.
  APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive)
  # tshark asks whether non-root users may capture; answer it up front.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${APT[@]}" debconf-set-selections
  "${APT[@]}" apt-get update -q
  "${APT[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The program's language: the Chinese locale (the toolkit's and GTK's own texts, file choosers included).
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN\.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
