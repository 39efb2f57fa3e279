#!/usr/bin/env bash
# Measures Corvane against the per-line write floor: a C program that reads
# 64 KiB at a time and writes each line with one write(2), the least any
# tool can do when every line must reach the output before the next is read,
# and against awk bound by the same flush. Two cases, each timed side by
# side, the runs interleaved over several rounds: a new output (the previous
# one removed before each run, outside the timing) and an existing output of
# the same size (the rebuild case, where every command must empty it first).
# Wall time is reported as the median and the minimum of the rounds, with
# the median user and system time beside it: on a shared machine processor
# time is the steadier figure. The console goes to /dev/null throughout.
#
# --variant "CMAKE OPTIONS" also builds Corvane with those options and times
# it beside the default build, e.g. --variant -DCORVANE_HARDENING=OFF.
#
# Usage: bench/run.sh [--lines N] [--rounds R] [--startup-runs S] [--variant OPTIONS]
# Needs: cmake, g++, gcc, awk, sed, hyperfine, /usr/bin/time (Debian
# packages cmake g++ gcc mawk sed hyperfine time).
set -euo pipefail

lines=1000000 rounds=9 startup_runs=200 variant=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lines) lines=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --variant) variant=$2; shift 2 ;;
    *) echo "usage: $0 [--lines N] [--rounds R] [--startup-runs S] [--variant OPTIONS]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j2 >/dev/null
corvane=$root/build-bench/Corvane
tools=(corvane floor awk sed)
if [ -n "$variant" ]; then
  # shellcheck disable=SC2086 # the options are words on purpose
  cmake -S "$root" -B "$root/build-bench-variant" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF $variant >/dev/null
  cmake --build "$root/build-bench-variant" -j2 >/dev/null
  variant_corvane=$root/build-bench-variant/Corvane
  tools=(corvane variant floor awk sed)
fi
gcc -O2 -o "$work/floor" "$root/bench/floor.c"

small_lines=$((lines / 10))
awk -v LINES="$lines" -f "$root/bench/gen.awk" >"$work/large.js"
awk -v LINES="$small_lines" -f "$root/bench/gen.awk" >"$work/small.js"
awk -v LINES=200 -f "$root/bench/gen.awk" >"$work/tiny.js"

# Runs the command once with its output prepared as the case asks, and
# prints its wall, user and system seconds.
TIMEFORMAT='%3R %3U %3S'
times_of() {
  local case=$1
  shift
  rm -f "$work/out.js"
  [ "$case" = new ] || cp "$work/large.js" "$work/out.js"
  { time "$@" >/dev/null; } 2>&1
}
# The median of the numbers given, one a line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }

run_corvane() { "$corvane" "$1" '/*' '*/' EXPIRY_DATE "$work/out.js"; }
run_variant() { "$variant_corvane" "$1" '/*' '*/' EXPIRY_DATE "$work/out.js"; }
run_floor() { "$work/floor" "$1" "$work/out.js"; }
run_awk() { awk '{ print; fflush() }' "$1" >"$work/out.js"; }
run_sed() { sed 's/EXPIRY_DATE/1767225600000/' "$1" >"$work/out.js"; }
# Prints the mean seconds of a start-up run, timed by hyperfine without a
# shell in between.
startup_seconds() {
  hyperfine -N --style none --warmup 10 --runs "$startup_runs" --export-csv "$work/startup.csv" \
    --prepare "rm -f $work/out.js" "$1" >/dev/null 2>&1
  awk -F, 'NR == 2 { print $2 }' "$work/startup.csv"
}

cases=(new existing)
declare -A best
for ((round = 1; round <= rounds; round++)); do
  for case in "${cases[@]}"; do
    for tool in "${tools[@]}"; do
      times_of "$case" "run_$tool" "$work/large.js" >>"$work/times-$case-$tool"
    done
  done
  best[start_corvane]=$(printf '%s\n' "$(startup_seconds "$corvane $work/tiny.js /* */ EXPIRY_DATE $work/out.js")" ${best[start_corvane]:-} | minimum)
  if [ -n "$variant" ]; then
    best[start_variant]=$(printf '%s\n' "$(startup_seconds "$variant_corvane $work/tiny.js /* */ EXPIRY_DATE $work/out.js")" ${best[start_variant]:-} | minimum)
  fi
  best[start_floor]=$(printf '%s\n' "$(startup_seconds "$work/floor $work/tiny.js $work/out.js")" ${best[start_floor]:-} | minimum)
done

rss() {
  rm -f "$work/out.js"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
rss_small=$(rss "$corvane" "$work/small.js" '/*' '*/' EXPIRY_DATE "$work/out.js")
rss_large=$(rss "$corvane" "$work/large.js" '/*' '*/' EXPIRY_DATE "$work/out.js")
rss_floor=$(rss "$work/floor" "$work/large.js" "$work/out.js")

size_mb=$(awk -v b="$(stat -c %s "$work/large.js")" 'BEGIN { printf "%.0f", b / 1e6 }')
label_of() {
  case $1 in
    floor) echo "floor (one write per line)" ;;
    corvane) echo "Corvane" ;;
    variant) echo "Corvane $variant" ;;
    awk) echo "awk '{print; fflush()}'" ;;
    sed) echo "sed (buffered, not bound to flush)" ;;
  esac
}
for case in "${cases[@]}"; do
  echo
  if [ "$case" = new ]; then
    echo "New output: $lines lines ($size_mb MB), $rounds interleaved rounds"
  else
    echo "Existing output of the same size, emptied by each command: $lines lines ($size_mb MB), $rounds interleaved rounds"
  fi
  floor_median=$(cut -d' ' -f1 "$work/times-$case-floor" | median)
  printf '| %-36s | %8s | %8s | %8s | %8s | %8s |\n' "command" "median s" "x floor" "min s" "user s" "system s"
  printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------------------------" "----------" "----------" "----------" "----------" "----------"
  for tool in floor "${tools[@]/floor/}"; do
    [ -n "$tool" ] || continue
    file=$work/times-$case-$tool
    wall=$(cut -d' ' -f1 "$file" | median)
    printf '| %-36s | %8.3f | %8.2f | %8.3f | %8.3f | %8.3f |\n' "$(label_of "$tool")" "$wall" \
      "$(awk -v a="$wall" -v b="$floor_median" 'BEGIN { print a / b }')" \
      "$(cut -d' ' -f1 "$file" | minimum)" "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)"
  done
done
echo
echo "Start-up: a 200-line file, mean of $startup_runs runs, minimum of $rounds rounds"
printf '| %-36s | %9s | %8s |\n' "command" "ms a run" "x floor"
printf '|%s|%s|%s|\n' "--------------------------------------" "-----------" "----------"
startup_tools=(floor corvane)
[ -z "$variant" ] || startup_tools+=(variant)
for tool in "${startup_tools[@]}"; do
  label=$tool
  [ "$tool" != variant ] || label="Corvane $variant"
  [ "$tool" != corvane ] || label="Corvane"
  printf '| %-36s | %9s | %8s |\n' "$label" \
    "$(awk -v a="${best[start_$tool]}" 'BEGIN { printf "%.3f", a * 1000 }')" \
    "$(awk -v a="${best[start_$tool]}" -v b="${best[start_floor]}" 'BEGIN { printf "%.2f", a / b }')"
done
echo
echo "Peak memory (max RSS)"
printf '| %-36s | %9s |\n' "run" "KiB"
printf '|%s|%s|\n' "--------------------------------------" "-----------"
printf '| %-36s | %9s |\n' "Corvane, $small_lines lines" "$rss_small" "Corvane, $lines lines" "$rss_large" \
  "floor, $lines lines" "$rss_floor"
