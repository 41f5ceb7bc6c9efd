#!/usr/bin/env bash
# Lets the members of the capture group, and only them, capture live traffic with the program:
#   the group (quarvex, or $QUARVEX_CAPTURE_GROUP) is created when missing,
#   the user who called this (through sudo: $SUDO_USER) becomes a member,
#   the program file becomes root:<group>, mode 0750, with cap_net_raw,cap_net_admin in its permitted and
#   effective sets. The program itself keeps them effective only while it opens an adapter, and loads no
#   code from its caller's environment or folders while it holds them.
# Usage: scripts/capture-group.sh <program file>. Run it again after every build: linking makes a new file
# without capabilities.
set -euo pipefail
GROUP=${QUARVEX_CAPTURE_GROUP:-quarvex}
program=${1:?usage: $0 <program file>}
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"

if ! getent group "$GROUP" >/dev/null; then
  $SUDO groupadd --system "$GROUP"
  echo "Created the capture group $GROUP."
fi
user=${SUDO_USER:-$(id -un)}
if [ "$user" != root ] && ! id -nG "$user" | tr ' ' '\n' | grep -qx "$GROUP"; then
  $SUDO usermod -a -G "$GROUP" "$user"
  echo "Added $user to the capture group $GROUP: it takes effect at the next login (or in a shell started"
  echo "with 'newgrp $GROUP'). Other operators join with: sudo usermod -a -G $GROUP <user>"
fi
$SUDO chown "root:$GROUP" "$program"
$SUDO chmod 0750 "$program"
$SUDO setcap cap_net_raw,cap_net_admin+ep "$program"
