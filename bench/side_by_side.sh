#!/usr/bin/env bash
# The analysis side by side with tshark and ndpiReader, on the same captures, in one run, every program
# timed the same way.
#
#   bench/side_by_side.sh [-b build folder] [-o output folder] [-c cpu] [-n runs] [-r repeats]
#                         [--skip-largest] [host counts...]
#
# The captures: the generated LAN capture of bench_analysis (1M frames), the real test captures (the
# Ethernet files of tests/data/pcaps concatenated, the whole set repeated -r times) and, for each host count
# given, bench_analysis's 1M-frame capture among that many hosts (hosts-<n>.pcap, written while
# bench_analysis runs BM_Hosts/<n> on it). Of each capture also a one-frame file of the same kind (its
# first frame, same file format and link type).
#
# The programs, each a whole process on one processor (taskset), one after the other:
#   - ours:       bench_replay --once <file>: the set-up the program makes (the analysis engine, 1024
#                 trojan signatures, 4096 dynamic-domain patterns and 10,000 blacklisted addresses and
#                 domains loaded, the packet ring) and one full replay of the file (method 1, whole analysis);
#   - ours, no lists: the same with no signature, pattern or blacklisted name loaded (--bare);
#   - tshark -n -q -z endpoints,ip -r <file>;
#   - ndpiReader -q -i <file>.
# Each program runs -n times on each capture and on its one-frame file, the runs of all programs
# interleaved, and is given two ways, per frame of the capture (capinfos):
#   - whole process: the CPU time (user plus system) and the wall time of the run on the capture, start-up
#     and end included, over its frames;
#   - start-up left out: the run on the capture less the run on the one-frame file of the same round, over
#     the frames less one.
# Each figure is the median of the runs, with the lowest and highest. Then bench_replay's own figure for
# ours, as a third way: the CPU time of its timed loop (BM_ReplayFullMethod1, mean of 3 replays in one
# process, the set-up left out), and that of reading the file alone through libwiretap (BM_CountPackets).
# Prints markdown tables: the figures, the ratios of ours to each peer, and each program's peak resident
# memory (GNU time).
#
# Host counts: any of the sizes bench_analysis's BM_Hosts knows (200 to 1,000,000); none by default;
# --skip-largest leaves out the largest one of the list. Without -o the captures go to a temporary folder
# removed at the end; with -o they are kept there. Nothing is written outside the output folder and the
# build folder.
set -euo pipefail

DEFAULT_RUNS=5
DEFAULT_REAL_REPEAT=100

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  cat <<EOF

Options:
  -b, --build DIR    build folder holding bench/bench_analysis and bench/bench_replay
                     (default: build/ of this checkout)
  -o, --out DIR      folder for the generated captures, kept afterwards (default: a temporary folder)
  -c, --cpu N        the processor every program runs on (default: the last one this shell may use)
  -n, --runs N       runs of each program on each file (default: $DEFAULT_RUNS)
  -r, --repeat N     times the real test captures are repeated (default: $DEFAULT_REAL_REPEAT)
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
runs=$DEFAULT_RUNS
real_repeat=$DEFAULT_REAL_REPEAT
skip_largest=0
hosts=()
while [ $# -gt 0 ]; do
  case "$1" in
    -b | --build | -o | --out | -c | --cpu | -n | --runs | -r | --repeat)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        -b | --build) build=$2 ;;
        -o | --out) out=$2 ;;
        -c | --cpu) cpu=$2 ;;
        -n | --runs) runs=$2 ;;
        -r | --repeat) real_repeat=$2 ;;
      esac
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
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "runs '$runs' is not a number from 1 up"
[[ "$real_repeat" =~ ^[1-9][0-9]*$ ]] || die "repeats '$real_repeat' is not a number from 1 up"
if [ "$skip_largest" -eq 1 ] && [ ${#hosts[@]} -gt 0 ]; then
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
need editcap wireshark-common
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
if [ ${#hosts[@]} -gt 0 ]; then
  known=$("$analysis_bin" --benchmark_list_tests --benchmark_filter='^BM_Hosts/' 2>/dev/null |
    awk -F/ '{print $2}' | sort -un | tr '\n' ' ')
  for h in "${hosts[@]}"; do
    [[ " $known" == *" $h "* ]] || die "bench_analysis makes host captures of ${known% } hosts only, not $h"
  done
fi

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

# 300 to 400 MB a 1M-frame capture; each one is removed after its rows when the output folder is temporary.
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

# Seconds, as milliseconds or seconds.
secs() {
  awk -v s="$1" 'BEGIN {
    if (s == "") { print "failed"; exit }
    if (s < 1) printf "%.0f ms\n", s * 1000; else if (s < 10) printf "%.2f s\n", s; else printf "%.1f s\n", s }'
}

# The median, lowest and highest of numbers (one line, space-separated; empty when there are none).
spread() {
  tr ' ' '\n' | awk 'NF { v[n++] = $1 + 0 }
    END {
      if (n == 0) exit
      for (i = 1; i < n; i++) { x = v[i]; for (j = i - 1; j >= 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      m = (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
      printf "%.9g %.9g %.9g\n", m, v[0], v[n - 1] }'
}

# "median (lowest to highest)" of numbers, each shown by the formatter given (us or secs).
shown() {  # shown <formatter> <numbers...>
  local f=$1 m lo hi
  shift
  read -r m lo hi < <(echo "$*" | spread) || true
  if [ -z "${m:-}" ]; then
    echo "failed"
  elif [ "$#" -eq 1 ]; then
    "$f" "$m"
  else
    echo "$("$f" "$m") ($("$f" "$lo" | sed 's/ .*//') to $("$f" "$hi"))"
  fi
}

median() { echo "$*" | spread | awk '{print $1}'; }

# How ours stands to a peer (both in ns per packet).
ratio() {
  awk -v ours="$1" -v theirs="$2" 'BEGIN {
    if (ours == "" || theirs == "" || ours <= 0 || theirs <= 0) { print "-"; exit }
    r = theirs / ours; word = "faster"
    if (r < 1) { r = 1 / r; word = "slower" }
    f = (r >= 10) ? "%.0f" : "%.1f"
    if (sprintf(f, r) == "1.0") f = "%.2f"
    printf "ours " f "x %s\n", r, word }'
}

mb() { awk -v kb="$1" 'BEGIN { if (kb == "") print "failed"; else if (kb >= 1048576) printf "%.2f GB\n", kb / 1048576; else printf "%.0f MB\n", kb / 1024 }'; }

# Runs a program on the chosen processor; sets r_wall and r_cpu (seconds, user plus system, from the
# shell's clock in milliseconds) and r_kb (peak resident, from GNU time). Returns non-zero on failure,
# showing the program's last words.
run_timed() {  # run_timed <name> <command...>
  local name=$1 TIMEFORMAT='%3R %3U %3S' wall user sys
  shift
  r_wall=""
  r_cpu=""
  r_kb=""
  if { time HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
    taskset -c "$cpu" /usr/bin/time -f '%M' -o "$scratch/$name.mem" "$@" \
    >"$scratch/$name.out" 2>"$scratch/$name.err"; } 2>"$scratch/$name.time"; then
    read -r wall user sys <"$scratch/$name.time"
    r_wall=$wall
    r_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    r_kb=$(tail -1 "$scratch/$name.mem")
    return 0
  fi
  log "$name failed ($*); its last words:"
  tail -5 "$scratch/$name.err" >&2 || true
  return 1
}

# Seconds to nanoseconds per packet.
per() {  # per <packets> <seconds...>
  local n=$1 s
  shift
  for s in "$@"; do awk -v s="$s" -v n="$n" 'BEGIN { printf "%.1f ", s * 1e9 / n }'; done
}

# The programs compared, in the order of the tables.
programs=(ours bare tshark ndpi)
declare -A title=(
  [ours]="ours, method 1"
  [bare]="ours, no lists"
  [tshark]="tshark endpoints"
  [ndpi]="ndpiReader"
)
command_of() {  # command_of <program> <file>: the command line, one word a line
  case "$1" in
    ours) printf '%s\n' "$replay_bin" --once "$2" ;;
    bare) printf '%s\n' "$replay_bin" --bare --once "$2" ;;
    tshark) printf '%s\n' tshark -n -q -z endpoints,ip -r "$2" ;;
    ndpi) printf '%s\n' ndpiReader -q -i "$2" ;;
  esac
}

figure_rows=()
ratio_rows=()
loop_rows=()
memory_rows=()
notes=()

# Measures one capture and adds its rows.
measure() {  # measure <label> <file>
  local label=$1 file=$2 frames
  frames=$(frames_of "$file") || die "capinfos cannot read $file"
  [ -n "$frames" ] && [ "$frames" -gt 1 ] || die "capinfos finds fewer than 2 frames in $file"
  local one=$scratch/one-frame.pcap
  rm -f "$one"
  editcap -r "$file" "$one" 1 || die "editcap cannot take the first frame of $file"
  log "measuring $label ($frames frames), $runs runs of each program"

  # The samples of each program: whole-process CPU and wall seconds, the one-frame run's, their per-round
  # differences, peak resident KB.
  declare -A cpu_s=() wall_s=() one_cpu=() left_cpu=() left_wall=() kb=()
  local round p cmd
  for round in $(seq "$runs"); do
    log "  round $round of $runs"
    for p in "${programs[@]}"; do
      mapfile -t cmd < <(command_of "$p" "$file")
      run_timed "$p" "${cmd[@]}" || continue
      local fc=$r_cpu fw=$r_wall fk=$r_kb
      if [ "$p" = ours ] || [ "$p" = bare ]; then
        local replayed
        replayed=$(awk '/packets replayed/ {print $1}' "$scratch/$p.out")
        [ "$replayed" = "$frames" ] ||
          notes+=("$label: bench_replay replayed ${replayed:-no} packets, capinfos counts $frames frames.")
      fi
      mapfile -t cmd < <(command_of "$p" "$one")
      run_timed "$p-one" "${cmd[@]}" || continue
      cpu_s[$p]+="$fc "
      wall_s[$p]+="$fw "
      kb[$p]+="$fk "
      one_cpu[$p]+="$r_cpu "
      left_cpu[$p]+="$(awk -v a="$fc" -v b="$r_cpu" 'BEGIN { printf "%.3f", a - b }') "
      left_wall[$p]+="$(awk -v a="$fw" -v b="$r_wall" 'BEGIN { printf "%.3f", a - b }') "
    done
  done

  declare -A whole_med=() left_med=()
  local memory="| $label |"
  for p in "${programs[@]}"; do
    local w c lc lw
    c=$(per "$frames" ${cpu_s[$p]:-})
    w=$(per "$frames" ${wall_s[$p]:-})
    lc=$(per $((frames - 1)) ${left_cpu[$p]:-})
    lw=$(per $((frames - 1)) ${left_wall[$p]:-})
    whole_med[$p]=$(median $c)
    left_med[$p]=$(median $lc)
    figure_rows+=("| $label | ${title[$p]} | $(shown us $c) | $(shown us $w) | $(shown secs ${one_cpu[$p]:-}) | $(shown us $lc) | $(shown us $lw) |")
    memory+=" $(mb "$(median ${kb[$p]:-})") |"
  done
  memory_rows+=("$memory")
  for p in tshark ndpi; do
    ratio_rows+=("| $label | ${title[$p]} | $(ratio "${whole_med[ours]}" "${whole_med[$p]}") | $(ratio "${left_med[ours]}" "${left_med[$p]}") | $(ratio "${left_med[bare]}" "${left_med[$p]}") |")
  done

  # bench_replay's own loop figure, with and without the lists, and reading the file alone.
  local csv=$scratch/replay.csv loop="" loop_bare="" alone=""
  rm -f "$csv"
  if run_timed loop "$replay_bin" "$file" --benchmark_filter='^(BM_ReplayFullMethod1|BM_CountPackets)/' \
    --benchmark_out="$csv" --benchmark_out_format=csv && [ -s "$csv" ]; then
    # The per-packet counter is written in seconds.
    loop=$(awk -v s="$(csv_field "$csv" BM_ReplayFullMethod1 ns_per_packet)" 'BEGIN { if (s != "") printf "%.1f", s * 1e9 }')
    alone=$(awk -v s="$(csv_field "$csv" BM_CountPackets ns_per_packet)" 'BEGIN { if (s != "") printf "%.1f", s * 1e9 }')
  fi
  rm -f "$csv"
  if run_timed loop-bare "$replay_bin" --bare "$file" --benchmark_filter='^BM_ReplayFullMethod1/' \
    --benchmark_out="$csv" --benchmark_out_format=csv && [ -s "$csv" ]; then
    loop_bare=$(awk -v s="$(csv_field "$csv" BM_ReplayFullMethod1 ns_per_packet)" 'BEGIN { if (s != "") printf "%.1f", s * 1e9 }')
  fi
  loop_rows+=("| $label | $(us "$loop") | $(us "$loop_bare") | $(us "$alone") |")
}

# Removes a generated capture once measured when the output folder is temporary.
done_with() { if [ "$temp_out" -eq 1 ]; then rm -f "$1"; fi; }

# --- the run ----------------------------------------------------------------------------------------------
log "output folder $out, processor $cpu, $runs runs, host counts: ${hosts[*]:-none}"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

lan=$out/lan-1M.pcap
log "writing the LAN capture"
QUARVEX_BENCH_PCAP=$lan taskset -c "$cpu" "$analysis_bin" --benchmark_filter='^$' >"$scratch/lan.log" 2>&1 ||
  die "bench_analysis could not write $lan (see above)"
[ -s "$lan" ] || die "bench_analysis wrote no $lan"
measure "generated LAN, $(grouped "$(frames_of "$lan")" | sed 's/,000,000$/M/') frames" "$lan"
done_with "$lan"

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
for _ in $(seq "$real_repeat"); do copies+=("$once"); done
real=$out/real-captures.pcap
mergecap -a -F pcap -w "$real" "${copies[@]}"
rm -f "$once"
real_label="real test captures x$real_repeat, $(grouped "$(frames_of "$real")") frames"
measure "$real_label" "$real"
done_with "$real"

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

# --- the tables -------------------------------------------------------------------------------------------
echo
echo "Ours: bench_replay --once, the whole analysis (method 1) with 1024 signatures, 4096 dynamic-domain patterns and"
echo "10,000 blacklisted addresses and domains loaded; ours, no lists: the same with none of them (--bare)."
echo "Processor $cpu ($(nproc) usable), load $load_before at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; $runs runs of each program on each capture."
echo "Real test captures: the ${#ether[@]} Ethernet files of tests/data/pcaps concatenated, the set repeated $real_repeat times."
echo
echo "Per frame: median of the runs (lowest to highest). Whole process: the run on the capture over its frames,"
echo "start-up and end included. Start-up left out: the run on the capture less the run on its first frame alone,"
echo "over the frames less one. The one-frame run's own CPU time is the start-up column."
echo
echo "| capture | program | whole process, CPU | whole process, wall | start-up (one frame), CPU | start-up left out, CPU | start-up left out, wall |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${figure_rows[@]}"
echo
echo "Ours beside each peer, on the medians of CPU time."
echo
echo "| capture | peer | whole process | start-up left out | start-up left out, ours with no lists |"
echo "|---|---|---|---|---|"
printf '%s\n' "${ratio_rows[@]}"
echo
echo "bench_replay's own figure: CPU time of its timed loop over the packets, mean of 3 replays in one process, the set-up left out."
echo
echo "| capture | method 1 loop | the same with no signatures, patterns or blacklists | reading the file alone |"
echo "|---|---|---|---|"
printf '%s\n' "${loop_rows[@]}"
echo
echo "Peak resident memory of each program on the capture (GNU time, median of the runs)."
echo
echo "| capture | ${title[ours]} | ${title[bare]} | ${title[tshark]} | ${title[ndpi]} |"
echo "|---|---|---|---|---|"
printf '%s\n' "${memory_rows[@]}"
if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf -- '- %s\n' "${notes[@]}" | sort -u
fi
if [ "$temp_out" -eq 0 ]; then
  echo
  echo "Captures kept in $out."
fi
