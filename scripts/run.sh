#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# Live capture for an operator who is not root: the program gets the capture capabilities (a relink
# drops them, so this follows every build).
if [ "$(id -u)" -eq 0 ]; then
  setcap cap_net_raw,cap_net_admin+eip build/bin/quarvex
elif command -v sudo >/dev/null 2>&1; then
  sudo setcap cap_net_raw,cap_net_admin+eip build/bin/quarvex
else
  echo "run.sh: no sudo to give the program its capture capabilities: live capture needs root" >&2
fi
exec build/bin/quarvex "$@"
