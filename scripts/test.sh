#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   the main build's tests (GUI tests under Xvfb, live-capture tests when run as root, database tests
#   against a throw-away MariaDB server), the engine tests again under ASan+UBSan and under TSan, and
#   each libFuzzer target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# The live-capture tests need root. A user who is not root runs this through sudo, asked for here; without
# sudo (a minimal image has none) those tests are skipped and the rest run.
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo --preserve-env=FUZZ_SECONDS,TMPDIR -- "$ROOT/scripts/test.sh" "$@"
  fi
  echo "test.sh: not root and no sudo: the live-capture tests will be skipped" >&2
fi
# Run through sudo: the build folders go back to the user who asked, so that their own builds
# (scripts/run.sh) can go on writing there.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
  trap 'chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$ROOT"/build "$ROOT"/build-asan "$ROOT"/build-tsan 2>/dev/null || true' EXIT
fi
JOBS=$(nproc)
# Many tests wait on sockets, namespaces or Xvfb rather than the CPU.
CTEST_JOBS=$(( JOBS < 4 ? 4 : JOBS ))
FUZZ_SECONDS=${FUZZ_SECONDS:-45}

bash scripts/install-deps.sh

status=0
step() { echo; echo "=== $*"; }

step "main build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$CTEST_JOBS" --timeout 600) || status=1

step "engine tests under AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets share this build)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARVEX_ENGINE_ONLY=ON -DQUARVEX_SANITIZE=ON -DQUARVEX_FUZZ=ON -DQUARVEX_BENCH=OFF
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$CTEST_JOBS" -L engine --timeout 900) || status=1

step "engine tests under ThreadSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARVEX_ENGINE_ONLY=ON -DQUARVEX_TSAN=ON -DQUARVEX_BENCH=OFF
cmake --build build-tsan -j "$JOBS"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/tests/tsan.supp" ctest --output-on-failure -j "$CTEST_JOBS" -L engine --timeout 900) || status=1

step "fuzzers, ${FUZZ_SECONDS}s each"
fuzz_pass=0; fuzz_fail=0
for f in build-asan/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  corpus=$(mktemp -d)
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "$corpus" >"build-asan/$(basename "$f").log" 2>&1; then
    fuzz_pass=$((fuzz_pass + 1)); echo "fuzz $(basename "$f"): ok"
  else
    fuzz_fail=$((fuzz_fail + 1)); echo "fuzz $(basename "$f"): FAILED"; tail -40 "build-asan/$(basename "$f").log"
    status=1
  fi
  rm -rf "$corpus"
done
echo "fuzz: $fuzz_pass passed, $fuzz_fail failed"

exit $status
