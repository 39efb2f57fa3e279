#!/usr/bin/env bash
# Checks corvane_stamp() the way a C project uses it, with Corvane installed
# under the given prefix (tests/cmake is the project): clean parallel builds
# with Unix Makefiles and Ninja, with and without ALWAYS, in which the
# shared and the static library and the app carry one stamp; a second build
# that restamps only with ALWAYS; arguments and output names that reach the
# step byte for byte; quiet success; and failures (no anchor, extra fence
# lines) that show the report once, say what the status means, and keep the
# previous output. Needs cmake, make, ninja, binutils and a C compiler.
# Usage: scripts/check-cmake-function.sh PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prefix=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
configure() { # FOLDER GENERATOR [OPTIONS...]
  local folder=$1 generator=$2
  shift 2
  cmake -G "$generator" -S "$folder" -B "$folder/build" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
}
stamped() { grep -Eq '^long long trial_expires_at\(void\) \{ return [0-9]+000LL; \}$' "$1"; }
# The stamp that a source, a library or an object carries.
stamp_in() { strings -a "$1" | grep -Eo 'trial stamp [0-9]+000' | sort -u; }

for generator in "Unix Makefiles" Ninja; do
  for always in OFF ON; do
    tag="${generator// /-}-$always"
    echo "== $generator, ALWAYS=$always: clean parallel builds carry one stamp"
    for round in 1 2 3; do
      rm -rf "${work:?}/$tag"
      cp -r "$root/tests/cmake" "$work/$tag"
      configure "$work/$tag" "$generator" -DSTAMP_ALWAYS=$always
      cmake --build "$work/$tag/build" -j4 >"$work/build.log" 2>&1 ||
        fail "$tag: clean build $round failed: $(tail -20 "$work/build.log")"
      build=$work/$tag/build
      source_stamp=$(stamp_in "$build/trial.c")
      [ -n "$source_stamp" ] || fail "$tag: trial.c carries no stamp"
      for library in libstamped_shared.so libstamped_static.a; do
        [ "$(stamp_in "$build/$library")" = "$source_stamp" ] ||
          fail "$tag: one build gave $library another stamp than trial.c (round $round)"
      done
      [ "$(grep -c 'Stamping trial.c' "$work/build.log")" = 1 ] ||
        fail "$tag: one build stamped trial.c more than once: $(grep Stamping "$work/build.log")"
    done
    stamped "$build/trial.c" || fail "$tag: trial.c carries no stamp"
    [ "$("$build/app/app")" = "Trial valid until $(grep -Eo '[0-9]+000LL' "$build/trial.c" | head -n 1 | tr -d L)" ] ||
      fail "$tag: the app in another folder does not run the stamped code"
    raw="$build/v@PROJECT_NAME@\${NAME} (1) \$x %x.js"
    [ -f "$raw" ] || fail "$tag: the output's name did not reach the step as written"
    grep -q '^const T = [0-9]*000;$' "$raw" || fail "$tag: the arguments did not reach the step as written"
    grep -qxF 'const DAYS = 30;' "$raw" || fail "$tag: a variable was expanded"
    [ -f "$build/$(printf 'n%.0s' {1..252}).c" ] || fail "$tag: the long output name was not stamped"
    ! grep -q 'Input filename' "$work/build.log" || fail "$tag: a successful stamp shows the tool's report"
    ! grep -q 'Generating' "$work/build.log" || fail "$tag: the build says more than the step's comment"
    ! holds_staged_file "$build" || fail "$tag: a staged file stays"

    echo "== $generator, ALWAYS=$always: the second build"
    first=$(cat "$build/trial.c")
    wait_for_next_second
    cmake --build "$build" -j2 >"$work/build.log" 2>&1 || fail "$tag: the second build failed: $(tail -20 "$work/build.log")"
    if [ $always = ON ]; then
      [ "$(grep -c 'Stamping trial.c' "$work/build.log")" = 1 ] || fail "$tag: ALWAYS does not restamp once"
      [ "$first" != "$(cat "$build/trial.c")" ] || fail "$tag: ALWAYS kept the old stamp"
      [ "$(stamp_in "$build/libstamped_static.a")" = "$(stamp_in "$build/trial.c")" ] ||
        fail "$tag: the restamped library does not carry the new stamp"
    else
      ! grep -q 'Stamping' "$work/build.log" || fail "$tag: an up-to-date output is restamped"
    fi
    stamped "$build/trial.c" || fail "$tag: trial.c lost its stamp"
  done
done

echo "== SOURCE_DATE_EPOCH, read when the build runs: clean builds in different seconds give the same bytes"
sde=$work/source-date-epoch
cp -r "$root/tests/cmake" "$sde"
# A clean build with ALWAYS, the variable set (or empty) for the build alone.
clean_build() { # VALUE
  rm -rf "$sde/build"
  configure "$sde" Ninja -DSTAMP_ALWAYS=ON
  SOURCE_DATE_EPOCH=$1 cmake --build "$sde/build" >"$work/build.log" 2>&1 ||
    fail "the build with SOURCE_DATE_EPOCH=$1 failed: $(tail -20 "$work/build.log")"
}
clean_build 1765411200
[ "$(stamp_in "$sde/build/trial.c")" = "trial stamp 1768003200000" ] ||
  fail "SOURCE_DATE_EPOCH=1765411200 stamped $(stamp_in "$sde/build/trial.c")"
mkdir "$work/first"
cp "$sde/build/libstamped_shared.so" "$sde/build/libstamped_static.a" "$sde/build/trial.c" "$work/first/"
wait_for_next_second
clean_build 1765411200
for file in libstamped_shared.so libstamped_static.a trial.c; do
  cmp "$work/first/$file" "$sde/build/$file" || fail "$file differs between two builds with one SOURCE_DATE_EPOCH"
done
# With ALWAYS the step runs again, but its unchanged output keeps its time,
# so nothing built from it is rebuilt.
times() { stat -c '%n %.9Y' "$sde/build/trial.c" "$sde/build/libstamped_shared.so" "$sde/build/libstamped_static.a"; }
before=$(times)
wait_for_next_second
SOURCE_DATE_EPOCH=1765411200 cmake --build "$sde/build" >"$work/build.log" 2>&1 || fail "the second build failed"
grep -q 'Stamping trial.c' "$work/build.log" || fail "ALWAYS did not run the step"
[ "$before" = "$(times)" ] || fail "an unchanged stamp rebuilt its output or the libraries: $before / $(times)"
# Without it (empty is unset), each build stamps its own moment.
clean_build ""
without=$(stamp_in "$sde/build/trial.c")
wait_for_next_second
clean_build ""
[ "$without" != "$(stamp_in "$sde/build/trial.c")" ] || fail "two builds without SOURCE_DATE_EPOCH gave one stamp"

echo "== failures show the report once, say what failed, and keep the previous output"
for generator in "Unix Makefiles" Ninja; do
  for broken in anchor fences; do
    folder="$work/broken-$broken-${generator// /-}"
    cp -r "$root/tests/cmake" "$folder"
    configure "$folder" "$generator"
    cmake --build "$folder/build" >/dev/null || fail "$broken: the first build failed"
    previous=$(cat "$folder/build/trial.c")
    case $broken in
      anchor) sed -i 's/EXPIRY_DATE/0/g' "$folder/trial.c.in"
              expected='status 3, the block holds no date anchor' ;;
      fences) printf '/* TRIAL-BEGIN\nint second_block = 1;\nTRIAL-END */\n' >>"$folder/trial.c.in"
              expected='status 8, the template has more fence lines than one block' ;;
    esac
    if cmake --build "$folder/build" >"$work/build.log" 2>&1; then
      fail "$broken: the build succeeds"
    fi
    line="corvane-stamp: $expected"
    grep -qF "$line" "$work/build.log" || fail "$broken: the failure does not say why: $(cat "$work/build.log")"
    grep -qF "; template $folder/trial.c.in, output $folder/build/trial.c: the previous output was kept" "$work/build.log" ||
      fail "$broken: the failure does not name the files: $(cat "$work/build.log")"
    [ "$(grep -c "^Output filename: $folder/build/trial.c\$" "$work/build.log")" = 1 ] ||
      fail "$broken: the report is not shown once: $(cat "$work/build.log")"
    ! grep -q 'CorvaneStamp\|Call Stack' "$work/build.log" || fail "$broken: the failure shows Corvane's CMake files"
    [ "$previous" = "$(cat "$folder/build/trial.c")" ] || fail "$broken: the previous output was not kept"
    ! holds_staged_file "$folder/build" || fail "$broken: a staged file stays"
  done
done
configure "$work/broken-fences-Ninja" Ninja -DSTAMP_ALLOW_EXTRA=ON
cmake --build "$work/broken-fences-Ninja/build" >/dev/null || fail "ALLOW_EXTRA_MARKERS does not accept extra fence lines"
stamped "$work/broken-fences-Ninja/build/trial.c" || fail "ALLOW_EXTRA_MARKERS: no stamp"

echo "== MAP_LINES: #line names the template from the top source folder, the same in any build folder"
maps=$work/map-lines
cp -r "$root/tests/cmake" "$maps"
for folder in build elsewhere/deeper; do
  cmake -G Ninja -S "$maps" -B "$maps/$folder" -DCMAKE_PREFIX_PATH="$prefix" -DSTAMP_MAP_LINES=ON >/dev/null
  SOURCE_DATE_EPOCH=1765411200 cmake --build "$maps/$folder" >"$work/build.log" 2>&1 ||
    fail "MAP_LINES: the build in $folder failed: $(tail -20 "$work/build.log")"
done
head -n 1 "$maps/build/trial.c" | grep -qxF '#line 1 "trial.c.in"' ||
  fail "MAP_LINES: trial.c does not begin by naming trial.c.in: $(head -n 1 "$maps/build/trial.c")"
cmp "$maps/build/trial.c" "$maps/elsewhere/deeper/trial.c" || fail "MAP_LINES: two build folders wrote two copies"
# MAP_FORM and MAP_NAME come with MAP_LINES.
cp -r "$root/tests/cmake" "$work/map-name"
printf 'corvane_stamp(named.c TEMPLATE trial.c.in OPENING "/*" CLOSING "*/" ANCHOR X MAP_NAME x.c)\n' \
  >>"$work/map-name/CMakeLists.txt"
if cmake -S "$work/map-name" -B "$work/map-name/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1; then
  fail "configuring with MAP_NAME and no MAP_LINES succeeds"
fi
grep -q 'corvane_stamp: MAP_NAME is given without MAP_LINES' "$work/configure.log" ||
  fail "MAP_NAME without MAP_LINES is not named: $(cat "$work/configure.log")"

echo "== arguments CMake cannot pass are refused when configuring, naming the argument"
# shellcheck disable=SC2016 # $(HOME) is the text to refuse, not to expand.
for bad in 'a$(HOME)' '|' $'line\nfeed'; do
  cp -r "$root/tests/cmake" "$work/refused"
  printf 'corvane_stamp(refused.c TEMPLATE trial.c.in OPENING [==[%s]==] CLOSING "*/" ANCHOR X)\n' "$bad" \
    >>"$work/refused/CMakeLists.txt"
  if cmake -S "$work/refused" -B "$work/refused/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1; then
    fail "configuring with OPENING $bad succeeds"
  fi
  grep -q 'corvane_stamp: OPENING' "$work/configure.log" || fail "the refusal does not name OPENING: $(cat "$work/configure.log")"
  rm -rf "$work/refused"
done

# A marker written unquoted reaches the function in pieces: it says to quote.
cp -r "$root/tests/cmake" "$work/unquoted"
printf 'corvane_stamp(unquoted.c TEMPLATE trial.c.in OPENING "/*" CLOSING TRIAL-END */ ANCHOR X)\n' \
  >>"$work/unquoted/CMakeLists.txt"
! cmake -S "$work/unquoted" -B "$work/unquoted/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
  fail "configuring with an unquoted marker succeeds"
tr -s ' \n' '  ' <"$work/configure.log" | grep -F 'unexpected arguments: */ (a marker holding a blank must be one argument, quoted)' >/dev/null ||
  fail "the refusal of an unquoted marker does not say to quote it: $(cat "$work/configure.log")"

# An empty value, as an unset variable gives, is named as empty.
cp -r "$root/tests/cmake" "$work/empty"
# shellcheck disable=SC2016 # ${UNSET_ANCHOR} is CMake's to expand.
printf 'corvane_stamp(empty.c TEMPLATE trial.c.in OPENING "/*" CLOSING "*/" ANCHOR "${UNSET_ANCHOR}")\n' \
  >>"$work/empty/CMakeLists.txt"
if cmake -S "$work/empty" -B "$work/empty/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1; then
  fail "configuring with an empty ANCHOR succeeds"
fi
grep -q 'corvane_stamp: ANCHOR is empty' "$work/configure.log" || fail "an empty ANCHOR is not named as empty: $(cat "$work/configure.log")"

echo "== a project that declares CMake 3.0 finds the package and stamps"
# The package's functions run under their own policies, whatever the
# caller declares (CMake 4 refuses a 3.0 minimum itself: this CMake does
# not).
mkdir -p "$work/old"
cat >"$work/old/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.0)
project(old NONE)
find_package(Corvane REQUIRED)
corvane_stamp(trial.txt TEMPLATE trial.txt.in OPENING "/* TRIAL-BEGIN" CLOSING "TRIAL-END */"
              ANCHOR EXPIRY_DATE TARGET stamp_trial)
add_custom_target(everything ALL)
add_dependencies(everything stamp_trial)
EOF
printf 'a\n/* TRIAL-BEGIN\nx = EXPIRY_DATE;\nTRIAL-END */\n' >"$work/old/trial.txt.in"
cmake -S "$work/old" -B "$work/old/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
  fail "a project declaring CMake 3.0 does not configure: $(cat "$work/configure.log")"
! grep -q 'CorvaneStamp.cmake' "$work/configure.log" ||
  fail "the package warns under a caller's CMake 3.0 policies: $(cat "$work/configure.log")"
cmake --build "$work/old/build" >/dev/null || fail "a project declaring CMake 3.0 does not build"
grep -Eqx 'x = [0-9]+000;' "$work/old/build/trial.txt" || fail "a project declaring CMake 3.0 got no stamp"

echo "corvane_stamp() checked: Make and Ninja, with and without ALWAYS, and under a caller's CMake 3.0"
