#!/usr/bin/env bash
# The analysis side by side with tshark and ndpiReader, on the same captures, in one run.
#
#   bench/side_by_side.sh [-b build folder] [-o output folder] [-c cpu] [--skip-largest] [host counts...]
#
# Makes the captures with the benchmark programs (bench_analysis writes its 1M-frame LAN capture and the
# 1M-frame host captures hosts-<n>.pcap, running BM_Hosts/<n> on each as it writes it; the real test
# captures are the Ethernet files of tests/data/pcaps concatenated and repeated), then times on one
# processor, one capture after the other:
#   - bench_replay <file>: the whole analysis on method 1 and reading the file alone, per packet as the
#     program gives it (CPU time);
#   - tshark -n -q -z endpoints,ip -r <file>;
#   - ndpiReader -q -i <file>;
# the last two as user plus system time of the whole process (start-up included) divided by the frames of
# the capture (capinfos). Prints a markdown table of the figures and one of each program's peak resident
# memory.
#
# Host counts: any of the sizes bench_analysis's BM_Hosts knows (default: all of them, 200 to 1,000,000);
# --skip-largest leaves out the largest one of the list. Without -o the captures go to a temporary folder
# removed at the end; with -o they are kept there. Nothing is written outside the output folder and the
# build folder.
set -euo pipefail

REAL_REPEAT=100
DEFAULT_HOSTS=(200 2000 20000 200000 1000000)

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  cat <<'EOF'

Options:
  -b, --build DIR    build folder holding bench/bench_analysis and bench/bench_replay
                     (default: build/ of this checkout)
  -o, --out DIR      folder for the generated captures, kept afterwards (default: a temporary folder)
  -c, --cpu N        the processor every program runs on (default: the last one this shell may use)
  --skip-largest     leave out the largest host count of the list
  -h, --help         this text
EOF
}

die() {
  echo "side_by_side.sh: $*" >&2
  exit 1
}

build=""
out=""
cpu=""
skip_largest=0
hosts=()
while [ $# -gt 0 ]; do
  case "$1" in
    -b | --build)
      [ $# -ge 2 ] || die "$1 needs a folder"
      build=$2
      shift 2
      ;;
    -o | --out)
      [ $# -ge 2 ] || die "$1 needs a folder"
      out=$2
      shift 2
      ;;
    -c | --cpu)
      [ $# -ge 2 ] || die "$1 needs a processor number"
      cpu=$2
      shift 2
      ;;
    --skip-largest)
      skip_largest=1
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    -*) die "unknown option $1 (see --help)" ;;
    *)
      [[ "$1" =~ ^[0-9]+$ ]] || die "host count '$1' is not a number"
      hosts+=("$1")
      shift
      ;;
  esac
done
[ ${#hosts[@]} -gt 0 ] || hosts=("${DEFAULT_HOSTS[@]}")
if [ "$skip_largest" -eq 1 ]; then
  largest=$(printf '%s\n' "${hosts[@]}" | sort -n | tail -1)
  kept=()
  for h in "${hosts[@]}"; do [ "$h" = "$largest" ] || kept+=("$h"); done
  hosts=(${kept[@]+"${kept[@]}"})
fi

# --- the tools --------------------------------------------------------------------------------------------
missing=()
need() {  # need <command> <Debian package>
  command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)")
}
need taskset util-linux
need tshark tshark
need capinfos wireshark-common
need mergecap wireshark-common
need ndpiReader libndpi-bin
need awk mawk
[ -x /usr/bin/time ] || missing+=("/usr/bin/time, GNU time (Debian package time)")
if [ ${#missing[@]} -gt 0 ]; then
  printf 'side_by_side.sh: missing: %s\n' "${missing[@]}" >&2
  die "install them (scripts/install-deps.sh installs them all)"
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ -n "$build" ] || build=$repo/build
[ -d "$build" ] || die "no build folder $build (give it with -b)"
build=$(cd "$build" && pwd)
analysis_bin=$build/bench/bench_analysis
replay_bin=$build/bench/bench_replay
for b in "$analysis_bin" "$replay_bin"; do
  [ -x "$b" ] || die "$b is missing: cmake --build $build --target bench_analysis bench_replay"
done
pcaps=$repo/tests/data/pcaps
[ -d "$pcaps" ] || die "no test captures in $pcaps"

# The sizes BM_Hosts knows, from the program itself.
known=$("$analysis_bin" --benchmark_list_tests --benchmark_filter='^BM_Hosts/' 2>/dev/null |
  awk -F/ '{print $2}' | sort -un | tr '\n' ' ')
for h in ${hosts[@]+"${hosts[@]}"}; do
  [[ " $known" == *" $h "* ]] || die "bench_analysis makes host captures of ${known% } hosts only, not $h"
done

if [ -z "$cpu" ]; then
  allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
  cpu=${allowed##*[,-]}
fi
[[ "$cpu" =~ ^[0-9]+$ ]] || die "processor '$cpu' is not a number"
taskset -c "$cpu" true 2>/dev/null || die "cannot run on processor $cpu"

# --- folders ----------------------------------------------------------------------------------------------
temp_out=0
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/side-by-side.XXXXXX")
  temp_out=1
else
  mkdir -p "$out"
fi
out=$(cd "$out" && pwd)
scratch=$(mktemp -d "$out/.side-by-side-scratch.XXXXXX")
cleanup() {
  rm -rf "$scratch"
  if [ "$temp_out" -eq 1 ]; then rm -rf "$out"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The benchmark programs make their configuration folders under TMPDIR; tshark reads (and may write) its
# profile under HOME: both go to the scratch folder, so the run sees no one's settings and leaves nothing.
mkdir -p "$scratch/home"
export TMPDIR=$scratch

# 300 to 400 MB a 1M-frame capture; each one is removed after its row when the output folder is temporary.
captures=$((${#hosts[@]} + 2))
if [ "$temp_out" -eq 1 ]; then captures=2; fi
need_mb=$((captures * 400))
avail_mb=$(df -Pm "$out" | awk 'NR==2 {print $4}')
[ "$avail_mb" -ge "$need_mb" ] || die "$out has ${avail_mb} MB free, the captures need about ${need_mb} MB"

log() { echo "side_by_side.sh: $*" >&2; }

# --- helpers ----------------------------------------------------------------------------------------------
# A column of the first row of a benchmark CSV whose name starts with <name>. The file begins with the
# machine's description; the table starts at the line of the column names.
csv_field() {  # csv_field <file> <name> <column>
  awk -F, -v name="$2" -v col="$3" '
    !table && /^name,/ { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); at[h] = i } table = 1; next }
    table { n = $1; gsub(/"/, "", n); if (index(n, name) == 1) { if (col in at) print $at[col]; exit } }' "$1"
}

frames_of() { capinfos -T -r -c -M "$1" | awk -F'\t' 'NR == 1 {print $2}'; }

# 1234567 -> 1,234,567
grouped() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

# Nanoseconds per packet, as the README writes them.
us() {
  awk -v ns="$1" 'BEGIN {
    if (ns == "") { print "failed"; exit }
    u = ns / 1000
    if (u < 10) printf "%.2f µs\n", u; else if (u < 100) printf "%.1f µs\n", u; else printf "%.0f µs\n", u }'
}

# How much faster ours is than theirs (both in ns per packet).
ratio() {
  awk -v ours="$1" -v theirs="$2" 'BEGIN {
    if (ours == "" || theirs == "" || ours <= 0 || theirs <= 0) { print "-"; exit }
    r = theirs / ours; word = "faster"
    if (r < 1) { r = 1 / r; word = "slower" }
    f = (r >= 10) ? "%.0f" : "%.1f"
    if (sprintf(f, r) == "1.0") f = "%.2f"
    printf f "x %s\n", r, word }'
}

mb() { awk -v kb="$1" 'BEGIN { if (kb == "") print "failed"; else if (kb >= 1048576) printf "%.2f GB\n", kb / 1048576; else printf "%.0f MB\n", kb / 1024 }'; }

# Runs a program on the chosen processor under GNU time; sets t_ns (user + system per frame) and t_kb (peak
# resident). On failure both stay empty and the log is shown.
timed() {  # timed <name> <frames> <command...>
  local name=$1 frames=$2
  shift 2
  t_ns=""
  t_kb=""
  local times=$scratch/$name.time
  if HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
    /usr/bin/time -o "$times" -f '%U %S %M' taskset -c "$cpu" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"; then
    local user sys
    read -r user sys t_kb <"$times"
    t_ns=$(awk -v u="$user" -v s="$sys" -v n="$frames" 'BEGIN { printf "%.1f", (u + s) * 1e9 / n }')
  else
    log "$name failed ($*); its last words:"
    tail -5 "$scratch/$name.err" >&2 || true
  fi
}

rows=()
memory_rows=()
notes=()

# Measures one capture and adds its rows.
measure() {  # measure <label> <file>
  local label=$1 file=$2 frames
  frames=$(frames_of "$file") || die "capinfos cannot read $file"
  [ -n "$frames" ] && [ "$frames" -gt 0 ] || die "capinfos finds no frames in $file"
  log "measuring $label ($frames frames)"

  local csv=$scratch/replay.csv ours="" alone="" replayed="" growth="" ours_kb=""
  rm -f "$csv"
  timed bench_replay "$frames" "$replay_bin" "$file" --benchmark_filter='^(BM_ReplayFullMethod1|BM_CountPackets)/' \
    --benchmark_out="$csv" --benchmark_out_format=csv
  ours_kb=$t_kb
  if [ -s "$csv" ]; then
    # The per-packet counter is written in seconds.
    ours=$(awk -v s="$(csv_field "$csv" BM_ReplayFullMethod1 ns_per_packet)" 'BEGIN { if (s != "") printf "%.1f", s * 1e9 }')
    alone=$(awk -v s="$(csv_field "$csv" BM_CountPackets ns_per_packet)" 'BEGIN { if (s != "") printf "%.1f", s * 1e9 }')
    replayed=$(csv_field "$csv" BM_ReplayFullMethod1 packets)
    growth=$(csv_field "$csv" BM_ReplayFullMethod1 peak_growth_MB)
    [ -n "$ours" ] && [ -n "$alone" ] || log "bench_replay's figures are missing from its table"
    if [ -n "$replayed" ] && ! awk -v a="$replayed" -v b="$frames" 'BEGIN { exit !(a + 0 == b + 0) }'; then
      notes+=("$label: bench_replay replayed $replayed packets, capinfos counts $frames frames.")
    fi
  fi

  timed tshark "$frames" tshark -n -q -z endpoints,ip -r "$file"
  local tshark_ns=$t_ns tshark_kb=$t_kb
  timed ndpiReader "$frames" ndpiReader -q -i "$file"
  local ndpi_ns=$t_ns ndpi_kb=$t_kb

  rows+=("| $label | $(us "$ours") | $(us "$alone") | $(us "$tshark_ns") | $(ratio "$ours" "$tshark_ns") | $(us "$ndpi_ns") | $(ratio "$ours" "$ndpi_ns") |")
  local added="failed"
  [ -n "$growth" ] && added=$(awk -v m="$growth" 'BEGIN { if (m >= 1024) printf "%.2f GB", m / 1024; else printf "%.1f MB", m }')
  memory_rows+=("| $label | $(grouped "$frames") | $(mb "$ours_kb") | $added | $(mb "$tshark_kb") | $(mb "$ndpi_kb") |")
}

# Removes a generated capture once measured when the output folder is temporary.
done_with() { if [ "$temp_out" -eq 1 ]; then rm -f "$1"; fi; }

# --- the run ----------------------------------------------------------------------------------------------
log "output folder $out, processor $cpu, host counts: ${hosts[*]:-none}"

lan=$out/lan-1M.pcap
log "writing the LAN capture"
QUARVEX_BENCH_PCAP=$lan taskset -c "$cpu" "$analysis_bin" --benchmark_filter='^$' >"$scratch/lan.log" 2>&1 ||
  die "bench_analysis could not write $lan (see above)"
[ -s "$lan" ] || die "bench_analysis wrote no $lan"
measure "generated LAN, $(grouped "$(frames_of "$lan")" | sed 's/,000,000$/M/') frames (bench_analysis's capture)" "$lan"
done_with "$lan"

for h in ${hosts[@]+"${hosts[@]}"}; do
  file=$out/hosts-$h.pcap
  csv=$scratch/hosts.csv
  rm -f "$file" "$csv"
  log "writing the capture of $h hosts (bench_analysis runs BM_Hosts/$h on it)"
  QUARVEX_BENCH_PCAP_DIR=$out taskset -c "$cpu" "$analysis_bin" --benchmark_filter="^BM_Hosts/$h/" \
    --benchmark_out="$csv" --benchmark_out_format=csv >"$scratch/hosts.log" 2>&1 ||
    { tail -5 "$scratch/hosts.log" >&2; die "bench_analysis failed on BM_Hosts/$h"; }
  [ -s "$file" ] || die "bench_analysis wrote no $file"
  frames=$(frames_of "$file") || die "capinfos cannot read $file"
  name=$(grouped "$h")
  [ "$h" = 1000000 ] && name=1M
  label="$(grouped "$frames" | sed 's/,000,000$/M/') frames, $name hosts"
  reached=$(csv_field "$csv" BM_Hosts/ budget_reached)
  if [ -n "$reached" ] && awk -v r="$reached" 'BEGIN { exit !(r + 0 > 0) }'; then label="$label (budget reached)"; fi
  measure "$label" "$file"
  done_with "$file"
done

log "writing the real test captures"
ether=()
while IFS=$'\t' read -r f encap; do
  [ "$encap" = ether ] && ether+=("$f")
done < <(find "$pcaps" -maxdepth 1 -type f \( -name '*.pcap' -o -name '*.pcapng' \) -print0 |
  LC_ALL=C sort -z | xargs -0 capinfos -T -r -E)
[ ${#ether[@]} -gt 0 ] || die "no Ethernet captures in $pcaps"
once=$scratch/real-once.pcap
mergecap -a -F pcap -w "$once" "${ether[@]}"
copies=()
for _ in $(seq "$REAL_REPEAT"); do copies+=("$once"); done
real=$out/real-captures.pcap
mergecap -a -F pcap -w "$real" "${copies[@]}"
rm -f "$once"
measure "real test captures (the ${#ether[@]} Ethernet files of tests/data/pcaps concatenated, repeated $REAL_REPEAT times: $(grouped "$(frames_of "$real")") frames)" "$real"
done_with "$real"

# --- the tables -------------------------------------------------------------------------------------------
echo
echo "Per packet on processor $cpu ($(nproc) usable, load $(cut -d' ' -f1-3 /proc/loadavg)); ours as bench_replay gives it (CPU time, mean of 3 runs), tshark and ndpiReader as user plus system time of one run."
echo
echo "| capture | ours, method 1 | reading alone | tshark endpoints | ratio | ndpiReader | ratio |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Peak resident memory of each program (GNU time); bench_replay's includes the signatures, patterns and blacklists it loads."
echo
echo "| capture | frames | bench_replay | of it added by the replay | tshark endpoints | ndpiReader |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${memory_rows[@]}"
if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf -- '- %s\n' "${notes[@]}"
fi
if [ "$temp_out" -eq 0 ]; then
  echo
  echo "Captures kept in $out."
fi
