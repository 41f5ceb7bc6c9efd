#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# Live capture for an operator who is not root: the program gets the capture capabilities (a relink
# drops them, so this follows every build).
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO setcap cap_net_raw,cap_net_admin+eip build/bin/quarvex
exec build/bin/quarvex "$@"
