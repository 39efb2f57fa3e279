#!/usr/bin/env bash
# Measures Corvane against the per-line write floor: a C program that reads
# 64 KiB at a time and writes each line with one write(2), the least any
# tool can do when every line must reach the output before the next is read,
# and against awk bound by the same flush. And the build step
# corvane-stamp, whose own file nobody sees until it is renamed onto the
# output and which so writes it in large blocks, against the buffered floor
# (the same program writing 64 KiB blocks) and against sed and awk making
# the same edit (the fence lines dropped, the anchor stamped), buffered.
#
# Large files: each case timed side by side, the runs interleaved over
# several rounds. Corvane: a new output (the previous one removed before
# each run, outside the timing) and an existing output of the same size
# (the rebuild case, where every command must empty or replace it). The
# step, from a fixed SOURCE_DATE_EPOCH: a new output, an earlier run's
# output with another stamp (read up to the stamp, then replaced), and an
# output that already holds its bytes (compared whole and kept; the others
# write it again). Wall time is reported
# as the median and the minimum of the rounds, with the median user and
# system time beside it: on a shared machine processor time is the steadier
# figure.
#
# Start-up: a 200-line file, as builds stamp, timed by hyperfine (mean of a
# run, minimum over the rounds), with the instructions of one run counted by
# valgrind's callgrind beside it, which noise does not move. Each command
# writes the same output file: the default build (the C library shared),
# the fully static build that the release archives and the npm package
# ship, the step into a new and into an existing output, the floor, mawk
# with a flush per line, and sed.
#
# The console goes to /dev/null throughout. --variant "CMAKE OPTIONS" also
# builds Corvane with those options and times it beside the default build,
# e.g. --variant -DCORVANE_HARDENING=OFF.
#
# Usage: bench/run.sh [--lines N] [--rounds R] [--startup-runs S] [--variant OPTIONS]
# Needs: cmake, g++, gcc, mawk, sed, hyperfine, valgrind, /usr/bin/time
# (Debian packages cmake g++ gcc mawk sed hyperfine valgrind time).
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

build() { # FOLDER [CMAKE OPTIONS...]
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF "$@" >/dev/null
  cmake --build "$folder" -j2 --target Corvane corvane-stamp >/dev/null
}
build "$root/build-bench"
build "$root/build-bench-static" -DCORVANE_FULLY_STATIC=ON
corvane=$root/build-bench/Corvane
step=$root/build-bench/corvane-stamp
static=$root/build-bench-static/Corvane
tools=(corvane floor awk sed)
step_tools=(buffered step step_map_c step_map_js sed_edit awk_edit)
if [ -n "$variant" ]; then
  # shellcheck disable=SC2086 # the options are words on purpose
  build "$root/build-bench-variant" $variant
  variant_corvane=$root/build-bench-variant/Corvane
  tools=(corvane variant floor awk sed)
fi
gcc -O2 -o "$work/floor" "$root/bench/floor.c"

small_lines=$((lines / 10))
awk -v LINES="$lines" -f "$root/bench/gen.awk" >"$work/large.js"
awk -v LINES="$small_lines" -f "$root/bench/gen.awk" >"$work/small.js"
awk -v LINES=200 -f "$root/bench/gen.awk" >"$work/tiny.js"

# The step stamps this moment; an earlier run stamped the one before it.
export SOURCE_DATE_EPOCH=1765411200
for form in "" c js; do
  map=()
  [ -z "$form" ] || map=(--map-lines="$form")
  "$step" --template "$work/large.js" --output "$work/identical${form:+-$form}.js" --opening '/*' \
    --closing '*/' --anchor EXPIRY_DATE "${map[@]}" 2>/dev/null
  SOURCE_DATE_EPOCH=1765411199 "$step" --template "$work/large.js" \
    --output "$work/earlier${form:+-$form}.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE \
    "${map[@]}" 2>/dev/null
done

# Runs the command once with its output prepared as the case asks, and
# prints its wall, user and system seconds.
TIMEFORMAT='%3R %3U %3S'
times_of() {
  local case=$1
  shift
  # A step with a map of lines meets outputs with the same map.
  local form=""
  case $1 in
    run_step_map_c) form=-c ;;
    run_step_map_js) form=-js ;;
  esac
  rm -f "$work/out.js"
  case $case in
    existing) cp "$work/large.js" "$work/out.js" ;;
    earlier) cp "$work/earlier$form.js" "$work/out.js" ;;
    identical) cp "$work/identical$form.js" "$work/out.js" ;;
  esac
  { time "$@" >/dev/null 2>&1; } 2>&1
}
# The median of the numbers given, one a line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }

run_corvane() { "$corvane" "$1" '/*' '*/' EXPIRY_DATE "$work/out.js"; }
run_variant() { "$variant_corvane" "$1" '/*' '*/' EXPIRY_DATE "$work/out.js"; }
run_step() { "$step" --template "$1" --output "$work/out.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE "${@:2}"; }
# With a map of lines: C's #line directives, or the inline source map that
# is held until the end.
run_step_map_c() { run_step "$1" --map-lines=c; }
run_step_map_js() { run_step "$1" --map-lines=js; }
run_floor() { "$work/floor" "$1" "$work/out.js"; }
run_awk() { awk '{ print; fflush() }' "$1" >"$work/out.js"; }
run_sed() { sed 's/EXPIRY_DATE/1767225600000/' "$1" >"$work/out.js"; }
run_buffered() { "$work/floor" --buffered "$1" "$work/out.js"; }
run_sed_edit() { sed -e '/^\/\*$/d' -e '/^\*\/$/d' -e 's/EXPIRY_DATE/1768003200000/' "$1" >"$work/out.js"; }
run_awk_edit() { awk '$0 == "/*" || $0 == "*/" { next } { gsub(/EXPIRY_DATE/, "1768003200000") } 1' "$1" >"$work/out.js"; }

# The start-up commands, each writing the same output file with no shell
# in between: a name, whether the output exists before each run, and the
# command.
startup_names=(floor corvane corvane-existing static step-new step-existing mawk sed)
declare -A startup_output startup_command
startup_output=([floor]=new [corvane]=new [corvane-existing]=existing [static]=new [step-new]=new
  [step-existing]=existing [mawk]=new [sed]=new)
startup_command=(
  [floor]="$work/floor $work/tiny.js $work/out.js"
  [corvane]="$corvane $work/tiny.js /* */ EXPIRY_DATE $work/out.js"
  [corvane-existing]="$corvane $work/tiny.js /* */ EXPIRY_DATE $work/out.js"
  [static]="$static $work/tiny.js /* */ EXPIRY_DATE $work/out.js"
  [step-new]="$step --template $work/tiny.js --output $work/out.js --opening /* --closing */ --anchor EXPIRY_DATE"
  [step-existing]="$step --template $work/tiny.js --output $work/out.js --opening /* --closing */ --anchor EXPIRY_DATE"
  [mawk]="mawk -v out=$work/out.js {print>out;fflush(out)} $work/tiny.js"
  [sed]="sed -n s/EXPIRY_DATE/1767225600000/;w$work/out.js $work/tiny.js"
)
if [ -n "$variant" ]; then
  startup_names+=(variant)
  startup_output[variant]=new
  startup_command[variant]="$variant_corvane $work/tiny.js /* */ EXPIRY_DATE $work/out.js"
fi
# The existing output is an earlier run's, as in a rebuild: of the same
# size, with another stamp, so the step reads it up to the stamp and
# replaces it, and Corvane empties it.
SOURCE_DATE_EPOCH=1765411199 "$step" --template "$work/tiny.js" --output "$work/previous.js" \
  --opening '/*' --closing '*/' --anchor EXPIRY_DATE 2>/dev/null
prepare_startup() { # NAME
  if [ "${startup_output[$1]}" = new ]; then
    echo "rm -f $work/out.js"
  else
    echo "cp $work/previous.js $work/out.js"
  fi
}
# Prints the mean seconds of a start-up run, timed by hyperfine.
startup_seconds() { # NAME
  hyperfine -N --style none --warmup 10 --runs "$startup_runs" --export-csv "$work/startup.csv" \
    --prepare "$(prepare_startup "$1")" "${startup_command[$1]}" >/dev/null 2>&1
  awk -F, 'NR == 2 { print $2 }' "$work/startup.csv"
}
# Prints the instructions of one run, as callgrind counts them.
instructions() { # NAME
  eval "$(prepare_startup "$1")"
  # The command is words on purpose, and "/*" among them is a marker.
  set -f
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" ${startup_command[$1]} >/dev/null 2>&1
  set +f
  awk '/^totals:/ { print $2 }' "$work/callgrind.out"
}

cases=(new existing)
step_cases=(new earlier identical)
declare -A best
for ((round = 1; round <= rounds; round++)); do
  for case in "${cases[@]}"; do
    for tool in "${tools[@]}"; do
      times_of "$case" "run_$tool" "$work/large.js" >>"$work/times-$case-$tool"
    done
  done
  for case in "${step_cases[@]}"; do
    for tool in "${step_tools[@]}"; do
      times_of "$case" "run_$tool" "$work/large.js" >>"$work/times-step-$case-$tool"
    done
  done
  for name in "${startup_names[@]}"; do
    seconds=$(startup_seconds "$name")
    if [ -n "${best[$name]:-}" ]; then
      seconds=$(printf '%s\n' "$seconds" "${best[$name]}" | minimum)
    fi
    best[$name]=$seconds
  done
done
declare -A counted
for name in "${startup_names[@]}"; do
  counted[$name]=$(instructions "$name")
done

rss() {
  rm -f "$work/out.js"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
rss_small=$(rss "$corvane" "$work/small.js" '/*' '*/' EXPIRY_DATE "$work/out.js")
rss_large=$(rss "$corvane" "$work/large.js" '/*' '*/' EXPIRY_DATE "$work/out.js")
rss_floor=$(rss "$work/floor" "$work/large.js" "$work/out.js")
rss_step_small=$(rss "$step" --template "$work/small.js" --output "$work/out.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE)
rss_step_large=$(rss "$step" --template "$work/large.js" --output "$work/out.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE)
rss_map_small=$(rss "$step" --template "$work/small.js" --output "$work/out.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE --map-lines)
rss_map_large=$(rss "$step" --template "$work/large.js" --output "$work/out.js" --opening '/*' --closing '*/' --anchor EXPIRY_DATE --map-lines)

size_mb=$(awk -v b="$(stat -c %s "$work/large.js")" 'BEGIN { printf "%.0f", b / 1e6 }')
label_of() {
  case $1 in
    floor) echo "floor (one write per line)" ;;
    corvane) echo "Corvane" ;;
    corvane-existing) echo "Corvane, existing output" ;;
    variant) echo "Corvane $variant" ;;
    static) echo "Corvane, fully static (shipped)" ;;
    step) echo "corvane-stamp" ;;
    step_map_c) echo "corvane-stamp --map-lines=c" ;;
    step_map_js) echo "corvane-stamp --map-lines=js" ;;
    buffered) echo "floor, buffered (64 KiB writes)" ;;
    sed_edit) echo "sed, the same edit" ;;
    awk_edit) echo "awk, the same edit" ;;
    step-new) echo "corvane-stamp, new output" ;;
    step-existing) echo "corvane-stamp, existing output" ;;
    awk) echo "awk '{print; fflush()}'" ;;
    mawk) echo "mawk, a flush per line" ;;
    sed) echo "sed (buffered, not bound to flush)" ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for case in "${cases[@]}"; do
  echo
  if [ "$case" = new ]; then
    echo "New output: $lines lines ($size_mb MB), $rounds interleaved rounds"
  else
    echo "Existing output of the same size, emptied or replaced by each command: $lines lines ($size_mb MB), $rounds interleaved rounds"
  fi
  floor_median=$(cut -d' ' -f1 "$work/times-$case-floor" | median)
  corvane_median=$(cut -d' ' -f1 "$work/times-$case-corvane" | median)
  printf '| %-36s | %8s | %8s | %10s | %8s | %8s | %8s |\n' "command" "median s" "x floor" "x Corvane" "min s" "user s" "system s"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' "--------------------------------------" "----------" "----------" "------------" "----------" "----------" "----------"
  for tool in floor "${tools[@]/floor/}"; do
    [ -n "$tool" ] || continue
    file=$work/times-$case-$tool
    wall=$(cut -d' ' -f1 "$file" | median)
    printf '| %-36s | %8.3f | %8s | %10s | %8.3f | %8.3f | %8.3f |\n' "$(label_of "$tool")" "$wall" \
      "$(ratio "$wall" "$floor_median")" "$(ratio "$wall" "$corvane_median")" \
      "$(cut -d' ' -f1 "$file" | minimum)" "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)"
  done
done
for case in "${step_cases[@]}"; do
  echo
  case $case in
    new) echo "The step, new output: $lines lines ($size_mb MB), $rounds interleaved rounds" ;;
    earlier) echo "The step, an earlier run's output (another stamp) in place: $lines lines, $rounds interleaved rounds" ;;
    identical) echo "The step, an output already holding its bytes (compared whole, kept): $lines lines, $rounds interleaved rounds" ;;
  esac
  floor_median=$(cut -d' ' -f1 "$work/times-step-$case-buffered" | median)
  step_median=$(cut -d' ' -f1 "$work/times-step-$case-step" | median)
  printf '| %-36s | %8s | %15s | %8s | %8s | %8s | %8s |\n' "command" "median s" "x buffered floor" "x step" "min s" "user s" "system s"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' "--------------------------------------" "----------" "-----------------" "----------" "----------" "----------" "----------"
  for tool in "${step_tools[@]}"; do
    file=$work/times-step-$case-$tool
    wall=$(cut -d' ' -f1 "$file" | median)
    printf '| %-36s | %8.3f | %15s | %8s | %8.3f | %8.3f | %8.3f |\n' "$(label_of "$tool")" "$wall" \
      "$(ratio "$wall" "$floor_median")" "$(ratio "$wall" "$step_median")" "$(cut -d' ' -f1 "$file" | minimum)" \
      "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)"
  done
done
echo
echo "Start-up: a 200-line file, mean of $startup_runs runs, minimum of $rounds rounds; instructions of one run"
printf '| %-36s | %9s | %8s | %10s | %12s | %8s |\n' "command" "ms a run" "x floor" "x Corvane" "instructions" "x floor"
printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------------------------" "-----------" "----------" "------------" "--------------" "----------"
for name in "${startup_names[@]}"; do
  printf '| %-36s | %9s | %8s | %10s | %12s | %8s |\n' "$(label_of "$name")" \
    "$(awk -v a="${best[$name]}" 'BEGIN { printf "%.3f", a * 1000 }')" \
    "$(ratio "${best[$name]}" "${best[floor]}")" "$(ratio "${best[$name]}" "${best[corvane]}")" \
    "${counted[$name]}" "$(ratio "${counted[$name]}" "${counted[floor]}")"
done
echo
echo "Peak memory (max RSS)"
printf '| %-36s | %9s |\n' "run" "KiB"
printf '|%s|%s|\n' "--------------------------------------" "-----------"
printf '| %-36s | %9s |\n' "Corvane, $small_lines lines" "$rss_small" "Corvane, $lines lines" "$rss_large" \
  "floor, $lines lines" "$rss_floor" "corvane-stamp, $small_lines lines" "$rss_step_small" \
  "corvane-stamp, $lines lines" "$rss_step_large" \
  "corvane-stamp --map-lines=js, $small_lines lines" "$rss_map_small" \
  "corvane-stamp --map-lines=js, $lines lines" "$rss_map_large"
