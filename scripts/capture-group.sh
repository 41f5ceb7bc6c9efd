#!/usr/bin/env bash
# Lets the members of the capture group, and only them, capture live traffic:
#   the group (quarvex, or $QUARVEX_CAPTURE_GROUP) is created when missing,
#   the user who runs this (when it runs as root through sudo: $SUDO_USER) becomes a member,
#   the capture helper (quarvex-capture, beside the program) becomes root:<group>, mode 0750, with
#   cap_net_raw,cap_net_admin in its permitted and effective sets. It is the only file that carries
#   capabilities: any left on the window program (quarvex) are removed.
# Usage: scripts/capture-group.sh <folder of the programs>, e.g. build/bin or <prefix>/bin. Run it again after
# every build: linking makes a new file without capabilities.
set -euo pipefail
GROUP=${QUARVEX_CAPTURE_GROUP:-quarvex}
folder=${1:?usage: $0 <folder holding quarvex and quarvex-capture>}
[ -d "$folder" ] || folder=$(dirname "$folder")  # a program file given: its folder
helper="$folder/quarvex-capture"
program="$folder/quarvex"
[ -f "$helper" ] || { echo "capture-group.sh: no capture helper $helper" >&2; exit 1; }
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"

if ! getent group "$GROUP" >/dev/null; then
  $SUDO groupadd --system "$GROUP"
  echo "Created the capture group $GROUP."
fi
# The operator: the one who called sudo when this runs as root through sudo, else the one who runs it (a
# shell entered with "sudo -u <operator> -i" still carries SUDO_USER=root, which names nobody to add).
user=$(id -un)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then user=$SUDO_USER; fi
if [ "$user" != root ] && ! id -nG "$user" | tr ' ' '\n' | grep -qx "$GROUP"; then
  $SUDO usermod -a -G "$GROUP" "$user"
  echo "Added $user to the capture group $GROUP: it takes effect at the next login (or in a shell started"
  echo "with 'newgrp $GROUP'). Other operators join with: sudo usermod -a -G $GROUP <user>"
fi
$SUDO chown "root:$GROUP" "$helper"
$SUDO chmod 0750 "$helper"
$SUDO setcap cap_net_raw,cap_net_admin+ep "$helper"
# The window program needs no capability (an older set-up gave it some).
if [ -f "$program" ] && [ -n "$(getcap "$program" 2>/dev/null)" ]; then
  $SUDO setcap -r "$program"
fi
