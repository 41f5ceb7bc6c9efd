#!/usr/bin/env bash
# Installs what is missing, builds what the program needs (the program, the capture helper, the dissection
# server, the database access library and the conf/ files; not the tests) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quarvex_runtime
# Live capture for an operator who is not root: only members of the capture group may run the capture
# helper, which alone carries the capture capabilities (a relink drops them, so this follows every build).
GROUP=${QUARVEX_CAPTURE_GROUP:-quarvex}
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "run.sh: no sudo to set up the capture group: live capture needs root" >&2
  exec build/bin/quarvex "$@"
fi
bash scripts/capture-group.sh build/bin
if [ "$(id -u)" -eq 0 ] || id -nG | tr ' ' '\n' | grep -qx "$GROUP"; then
  exec build/bin/quarvex "$@"
fi
# Just added to the group: this login session does not carry it yet.
exec sg "$GROUP" -c "$(printf '%q ' build/bin/quarvex "$@")"
