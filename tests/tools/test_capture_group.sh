#!/usr/bin/env bash
# Checks whom scripts/capture-group.sh adds to the capture group: the one who called sudo only when it runs
# as root through sudo, else the one who runs it, whatever SUDO_USER the shell carries.
#   test_capture_group.sh <path of capture-group.sh>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/programs"
touch "$work/programs/quarvex-capture"

# Stand-ins for the system commands: the caller's ids come from FAKE_UID and FAKE_USER, nobody is in the
# group yet, and every change is logged instead of made.
cat >"$work/bin/id" <<'STUB'
#!/usr/bin/env bash
case "$1" in
  -u) echo "$FAKE_UID" ;;
  -un) echo "$FAKE_USER" ;;
  -nG) echo "${2:-$FAKE_USER}" ;;
esac
STUB
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/getent"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/getcap"
for cmd in groupadd usermod chown chmod setcap; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$LOG"\n' "$cmd" >"$work/bin/$cmd"
done
chmod +x "$work/bin/"*

failures=0
# uid, user running it, SUDO_USER (- = unset), who is added (- = nobody)
while read -r uid user sudo_user expected; do
  export LOG="$work/log"
  : >"$LOG"
  env_args=(PATH="$work/bin:$PATH" FAKE_UID="$uid" FAKE_USER="$user" LOG="$LOG")
  [ "$sudo_user" = - ] || env_args+=(SUDO_USER="$sudo_user")
  if ! env -i "${env_args[@]}" bash "$script" "$work/programs" >/dev/null 2>&1; then
    echo "FAIL: uid $uid user $user SUDO_USER $sudo_user: the script failed"
    failures=$((failures + 1))
    continue
  fi
  added=$(awk '$1 == "usermod" { print $NF }' "$LOG")
  [ -n "$added" ] || added=-
  if [ "$added" != "$expected" ]; then
    echo "FAIL: uid $uid user $user SUDO_USER $sudo_user: added '$added', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'TABLE'
1000 operator root     operator
1000 operator -        operator
1000 operator other    operator
0    root     operator operator
0    root     root     -
0    root     -        -
TABLE
[ "$failures" -eq 0 ] || exit 1
echo "all cases pass"
