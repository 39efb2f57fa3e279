#!/usr/bin/env bash
# Checks corvane_stamp() the way a C project uses it, with Corvane installed
# under the given prefix (tests/cmake is the project): clean parallel builds
# with Unix Makefiles and Ninja, with and without ALWAYS, a second build that
# restamps only with ALWAYS, the stamp's own target used from another
# folder, arguments that reach the tool byte for byte, a leftover temporary
# name that is never written through, quiet success, and failures (no
# anchor, extra fence lines) that say what the status means and keep the
# previous output. Needs cmake, make, ninja and a C compiler.
# Usage: scripts/check-cmake-function.sh PREFIX
set -euo pipefail

prefix=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Returns once the clock has moved on to its next second, so that a stamp
# made from now on differs from every one made before.
wait_for_next_second() {
  local now
  now=$(date +%s)
  while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done
}
configure() { # FOLDER GENERATOR [OPTIONS...]
  local folder=$1 generator=$2
  shift 2
  cmake -G "$generator" -S "$folder" -B "$folder/build" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
}
stamped() { grep -Eq '^long long trial_expires_at\(void\) \{ return [0-9]+000LL; \}$' "$1"; }

for generator in "Unix Makefiles" Ninja; do
  for always in OFF ON; do
    tag="${generator// /-}-$always"
    echo "== $generator, ALWAYS=$always: clean parallel builds"
    for round in 1 2 3; do
      rm -rf "$work/$tag"
      cp -r "$root/tests/cmake" "$work/$tag"
      configure "$work/$tag" "$generator" -DSTAMP_ALWAYS=$always
      cmake --build "$work/$tag/build" -j2 >"$work/build.log" 2>&1 ||
        fail "$tag: clean build $round failed: $(tail -20 "$work/build.log")"
    done
    build=$work/$tag/build
    stamped "$build/trial.c" || fail "$tag: trial.c carries no stamp"
    [ "$("$build/app/app")" = "Trial valid until $(grep -Eo '[0-9]+000' "$build/trial.c")" ] ||
      fail "$tag: the app in another folder does not run the stamped code"
    grep -q '^const T = [0-9]*000;$' "$build/v@PROJECT_NAME@\${NAME}.js" ||
      fail "$tag: the arguments did not reach the tool as written"
    grep -qxF 'const DAYS = 30;' "$build/v@PROJECT_NAME@\${NAME}.js" || fail "$tag: a variable was expanded"
    ! grep -q 'Input filename' "$work/build.log" || fail "$tag: a successful stamp shows the tool's report"
    ! ls "$build"/*.tmp >/dev/null 2>&1 || fail "$tag: a temporary file stays"

    echo "== $generator, ALWAYS=$always: the second build"
    first=$(cat "$build/trial.c")
    wait_for_next_second
    cmake --build "$build" -j2 >"$work/build.log" 2>&1 || fail "$tag: the second build failed: $(tail -20 "$work/build.log")"
    if [ $always = ON ]; then
      grep -q 'Stamping trial.c' "$work/build.log" || fail "$tag: ALWAYS does not restamp"
      [ "$first" != "$(cat "$build/trial.c")" ] || fail "$tag: ALWAYS kept the old stamp"
    else
      ! grep -q 'Stamping' "$work/build.log" || fail "$tag: an up-to-date output is restamped"
    fi
    stamped "$build/trial.c" || fail "$tag: trial.c lost its stamp"
  done
done

echo "== a leftover temporary name is never written through"
cp -r "$root/tests/cmake" "$work/leftover"
mkdir -p "$work/leftover/build"
echo victim >"$work/victim.txt"
ln -s ../../victim.txt "$work/leftover/build/trial.c.tmp"
configure "$work/leftover" Ninja
cmake --build "$work/leftover/build" >/dev/null
[ "$(cat "$work/victim.txt")" = victim ] || fail "the build wrote through a leftover link"
[ -f "$work/leftover/build/trial.c" ] && [ ! -L "$work/leftover/build/trial.c" ] || fail "the output is not a file of its own"

echo "== failures say what the status means and keep the previous output"
for broken in anchor fences; do
  cp -r "$root/tests/cmake" "$work/broken-$broken"
  configure "$work/broken-$broken" Ninja
  cmake --build "$work/broken-$broken/build" >/dev/null
  previous=$(cat "$work/broken-$broken/build/trial.c")
  case $broken in
    anchor) sed -i 's/EXPIRY_DATE/0/' "$work/broken-$broken/trial.c.in"
            expected='status 3: the block holds no date anchor' ;;
    fences) printf '/* TRIAL-BEGIN\nint second_block = 1;\nTRIAL-END */\n' >>"$work/broken-$broken/trial.c.in"
            expected='more fence lines than one block' ;;
  esac
  ! cmake --build "$work/broken-$broken/build" >"$work/build.log" 2>&1 || fail "$broken: the build succeeds"
  joined=$(tr -s ' \n' '  ' <"$work/build.log")
  grep -qF "$expected" <<<"$joined" || fail "$broken: the failure does not say why: $joined"
  grep -qF "Template $work/broken-$broken/trial.c.in" <<<"$joined" || fail "$broken: the failure does not name the template"
  grep -qF "$work/broken-$broken/build/trial.c was not stamped" <<<"$joined" || fail "$broken: the failure does not name the output"
  grep -q 'Input filename' "$work/build.log" || fail "$broken: the failure does not show the tool's report"
  [ "$previous" = "$(cat "$work/broken-$broken/build/trial.c")" ] || fail "$broken: the previous output was not kept"
  ! ls "$work/broken-$broken/build"/*.tmp >/dev/null 2>&1 || fail "$broken: a temporary file stays"
done
configure "$work/broken-fences" Ninja -DSTAMP_ALLOW_EXTRA=ON
cmake --build "$work/broken-fences/build" >/dev/null || fail "ALLOW_EXTRA_MARKERS does not accept extra fence lines"
stamped "$work/broken-fences/build/trial.c" || fail "ALLOW_EXTRA_MARKERS: no stamp"

echo "corvane_stamp() checked: Make and Ninja, with and without ALWAYS"
