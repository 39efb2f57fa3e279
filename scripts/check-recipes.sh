#!/usr/bin/env bash
# Builds the Make, CMake, Meson, automake and npm recipes under examples/ with the
# corvane-stamp of the given build folder, checks that each output carries
# a stamp and no fence lines, and that a template without its anchor fails
# each build and keeps the previous output. The CMake recipe is built
# against Corvane installed under a fresh prefix, restamped on every build
# with ALWAYS and only on change without it, refused when its output would
# be the template through a linked folder (with Ninja and Make), and built
# once more with Corvane's sources added through FetchContent; the Meson
# recipe runs the installed step, restamps on every build, and fails on a
# template without its anchor or a fence; the npm recipe installs the
# package that scripts/pack-npm.sh made. Each build's own status is checked
# before its log is looked into. Needs make, ninja, meson, a C compiler and
# node.
# Usage: scripts/check-recipes.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
corvane=$build/Corvane
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$corvane" "$work/bin/Corvane"
ln -s "$build/corvane-stamp" "$work/bin/corvane-stamp"
export PATH="$work/bin:$PATH"

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# The output carries a stamp, no fence line, every other comment of the
# template, and is JavaScript that Node accepts.
check_stamped() {
  grep -Eq '^const trialExpiresAt = [0-9]+000;$' "$1" || fail "$1 carries no stamp"
  ! grep -Eq 'TRIAL-(BEGIN|END)' "$1" || fail "$1 still holds a fence line"
  grep -qF '"Hello from the demo app."; /* shown on every start */' "$1" || fail "$1 lost an inline comment"
  [ "$(grep -c '^/\*\*$' "$1")" -eq 2 ] || fail "$1 lost a documentation comment"
  node --check "$1" || fail "$1 is not valid JavaScript"
}
# Copies a recipe into the work folder, without its anchor when asked.
copy_recipe() {
  cp -r "$root/examples/$1" "$work/$2"
  if [ "${3:-}" = broken ]; then
    find "$work/$2" -name trial.js.in -exec sed -i 's/EXPIRY_DATE/0/' {} +
  fi
}

# Builds a CMake project folder into a log, failing on the build's own
# status; the log is then looked into.
cmake_build_log() { # FOLDER
  cmake --build "$1" >"$work/cmake.log" 2>&1 || fail "cmake --build $1 failed: $(cat "$work/cmake.log")"
}

echo "== Make"
copy_recipe make make
make -s -C "$work/make" >"$work/make.log" 2>&1 || fail "make failed: $(cat "$work/make.log")"
[ ! -s "$work/make.log" ] || fail "make's stamp is not quiet when it succeeds: $(cat "$work/make.log")"
check_stamped "$work/make/build/trial.js"
make -q -C "$work/make" || fail "make rebuilds an up-to-date output"
make -q -C "$work/make" ALWAYS=0 || fail "make ALWAYS=0 restamps"
touch "$work/make/src/trial.js.in"
! make -q -C "$work/make" || fail "make does not see the changed template"
make -s -C "$work/make" >/dev/null || fail "make failed after the template changed"
! make -q -C "$work/make" ALWAYS=1 || fail "make ALWAYS=1 does not restamp"
# The README's rule alone, copied into a Makefile of its own, works.
mkdir -p "$work/make-readme/src"
cp "$root/examples/make/src/trial.js.in" "$work/make-readme/src/"
# shellcheck disable=SC2016 # $ ends a sed address here, not a variable.
sed -n '/^### Make$/,/^### Meson$/p' "$root/README.md" | sed -n '/^```make$/,/^```$/p' | sed '1d;$d' >"$work/make-readme/Makefile"
make -s -C "$work/make-readme" ALWAYS=1 >/dev/null 2>&1 || fail "the README's Make rule does not build as copied: $(cat "$work/make-readme/Makefile")"
check_stamped "$work/make-readme/build/trial.js"
# why=yes in the environment once made a good stamp fail.
why=yes make -s -C "$work/make" ALWAYS=1 >/dev/null 2>&1 || fail "make fails with why=yes in the environment"
check_stamped "$work/make/build/trial.js"
previous=$(cat "$work/make/build/trial.js")
sed -i 's/EXPIRY_DATE/0/' "$work/make/src/trial.js.in"
! make -s -C "$work/make" >"$work/make.log" 2>&1 || fail "make succeeds without the anchor"
grep -qxF 'corvane-stamp: status 3, the block holds no date anchor; template src/trial.js.in, output build/trial.js: the previous output was kept' \
  "$work/make.log" || fail "make does not say what status 3 means: $(cat "$work/make.log")"
grep -q '^No matching date anchor was found.$' "$work/make.log" || fail "make does not show the tool's report"
[ "$previous" = "$(cat "$work/make/build/trial.js")" ] || fail "make did not keep the previous output"
copy_recipe make make-extra
printf '/* TRIAL-BEGIN\nconst second = 1;\nTRIAL-END */\n' >>"$work/make-extra/src/trial.js.in"
! make -s -C "$work/make-extra" >"$work/make.log" 2>&1 || fail "make accepts a template with extra fence lines"
grep -q 'status 8, the template has more fence lines than one block' "$work/make.log" || fail "make does not say why: $(cat "$work/make.log")"
[ ! -e "$work/make-extra/build/trial.js" ] || fail "make keeps the output of a template with extra fence lines"
! make -s -C "$work/make" CORVANE_STAMP="$work/no-such-tool" ALWAYS=1 >"$work/make.log" 2>&1 || fail "make succeeds without the step"
# A marker holding $ (written $$) and an anchor holding ; reach the step
# as written.
copy_recipe make make-shell
sed -i -e "s|'/\* TRIAL-BEGIN'|'/* TRIAL\$\$BEGIN'|" -e "s|'EXPIRY_DATE'|'EXPIRY;DATE'|" "$work/make-shell/Makefile"
# shellcheck disable=SC2016 # $ is the text to write, not to expand.
sed -i -e 's|^/\* TRIAL-BEGIN$|/* TRIAL$BEGIN|' -e 's|EXPIRY_DATE|EXPIRY;DATE|' "$work/make-shell/src/trial.js.in"
make -s -C "$work/make-shell" >"$work/make.log" 2>&1 || fail "make with \$\$ and ; in its arguments failed: $(cat "$work/make.log")"
check_stamped "$work/make-shell/build/trial.js"
# shellcheck disable=SC2016
! grep -F 'TRIAL$BEGIN' "$work/make-shell/build/trial.js" >/dev/null || fail "make's \$\$ did not reach the step as \$"
# SOURCE_DATE_EPOCH reaches the step through make: one moment, one stamp,
# whenever the build runs.
copy_recipe make make-epoch
SOURCE_DATE_EPOCH=1765411200 make -s -C "$work/make-epoch" >/dev/null || fail "make with SOURCE_DATE_EPOCH failed"
grep -qx 'const trialExpiresAt = 1768003200000;' "$work/make-epoch/build/trial.js" || fail "make's stamp is not SOURCE_DATE_EPOCH's"
first=$(cat "$work/make-epoch/build/trial.js")
wait_for_next_second
SOURCE_DATE_EPOCH=1765411200 make -s -C "$work/make-epoch" ALWAYS=1 >/dev/null || fail "make ALWAYS=1 with SOURCE_DATE_EPOCH failed"
[ "$first" = "$(cat "$work/make-epoch/build/trial.js")" ] || fail "two make builds with one SOURCE_DATE_EPOCH differ"
# MAP_LINES=1 adds the source map's line, and nothing else changes.
SOURCE_DATE_EPOCH=1765411200 make -s -C "$work/make-epoch" ALWAYS=1 MAP_LINES=1 >/dev/null || fail "make MAP_LINES=1 failed"
tail -n 1 "$work/make-epoch/build/trial.js" | grep -E '^//# sourceMappingURL=data:application/json;base64,[A-Za-z0-9+/=]+$' >/dev/null ||
  fail "make MAP_LINES=1 wrote no source map"
[ "$(sed '$d' "$work/make-epoch/build/trial.js")" = "$first" ] || fail "make MAP_LINES=1 changed more than the map's line"

echo "== CMake, against an installed prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# Found through the prefix alone, not through PATH.
export PATH="${PATH#"$work/bin:"}"
copy_recipe cmake cmake
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake_build_log "$work/cmake/build"
check_stamped "$work/cmake/build/stamped/trial.js"
cmake_build_log "$work/cmake/build"
! grep -q 'Stamping' "$work/cmake.log" || fail "cmake restamps an up-to-date output"
touch "$work/prefix/bin/corvane-stamp"
cmake_build_log "$work/cmake/build"
grep -q 'Stamping' "$work/cmake.log" || fail "cmake does not restamp when the step changes"
copy_recipe cmake cmake-broken broken
cmake -S "$work/cmake-broken" -B "$work/cmake-broken/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
! cmake --build "$work/cmake-broken/build" >/dev/null 2>&1 || fail "cmake succeeds without the anchor"
[ ! -e "$work/cmake-broken/build/stamped/trial.js" ] || fail "cmake leaves an output behind"
! cmake --build "$work/cmake-broken/build" >/dev/null 2>&1 || fail "a second cmake build takes the failed output as done"
! holds_staged_file "$work/cmake-broken/build/stamped/" || fail "a failed stamp leaves its staged file"

echo "== CMake: corvane_stamp() in a C library"
"$root/scripts/check-cmake-function.sh" "$work/prefix"

echo "== CMake: the README's lines as written, in a C library built with Unix Makefiles"
mkdir "$work/cmake-readme"
cp "$root/tests/cmake/trial.c.in" "$root/tests/cmake/library.c" "$work/cmake-readme/"
{
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(ReadmeSnippet C)\n'
  # shellcheck disable=SC2016 # $ ends a sed address here, not a variable.
  sed -n '/^### CMake$/,/^### Make$/p' "$root/README.md" | sed -n '/^```cmake$/,/^```$/p' | sed '1d;$d'
} >"$work/cmake-readme/CMakeLists.txt"
cmake -G "Unix Makefiles" -S "$work/cmake-readme" -B "$work/cmake-readme/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null ||
  fail "the README's CMake lines do not configure: $(cat "$work/cmake-readme/CMakeLists.txt")"
cmake_build_log "$work/cmake-readme/build"
[ "$(grep -c 'Stamping trial.c' "$work/cmake.log")" = 1 ] || fail "the README's CMake lines stamp more than once a build"

echo "== CMake: ALWAYS restamps every build, without it only on change"
copy_recipe cmake cmake-always
sed -i 's/ANCHOR EXPIRY_DATE)$/ANCHOR EXPIRY_DATE ALWAYS)/' "$work/cmake-always/CMakeLists.txt"
grep -q ' ALWAYS)$' "$work/cmake-always/CMakeLists.txt" || fail "the recipe's corvane_stamp() line changed"
cmake -S "$work/cmake-always" -B "$work/cmake-always/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake_build_log "$work/cmake-always/build"
first=$(cat "$work/cmake-always/build/stamped/trial.js")
wait_for_next_second
cmake_build_log "$work/cmake-always/build"
grep -q 'Stamping' "$work/cmake.log" || fail "ALWAYS does not restamp"
[ "$first" != "$(cat "$work/cmake-always/build/stamped/trial.js")" ] || fail "ALWAYS kept the old stamp"
check_stamped "$work/cmake-always/build/stamped/trial.js"

echo "== CMake: the template is never replaced, through a linked folder either"
link_project() {
  mkdir -p "$work/$1/elsewhere"
  cp "$root/examples/cmake/trial.js.in" "$work/$1/trial.js"
  cat >"$work/$1/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(LinkedOutput NONE)
find_package(Corvane 1.0 REQUIRED)
corvane_stamp(${CMAKE_CURRENT_SOURCE_DIR}/link/trial.js TEMPLATE trial.js
              OPENING "/* TRIAL-BEGIN" CLOSING "TRIAL-END */" ANCHOR EXPIRY_DATE)
add_custom_target(trial ALL DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/link/trial.js)
CMAKE
}
# A link to the template's own folder is refused when configuring; one
# made only after configuring is refused by the step when it runs.
for generator in Ninja "Unix Makefiles"; do
  tag=${generator// /-}
  link_project "linked-$tag"
  ln -s . "$work/linked-$tag/link"
  ! cmake -G "$generator" -S "$work/linked-$tag" -B "$work/linked-$tag/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    >"$work/linked.log" 2>&1 || fail "$generator: configuring accepts an output that is the template"
  tr -s ' \n' '  ' <"$work/linked.log" | grep 'is the template itself' >/dev/null || fail "configuring does not say why it refuses: $(cat "$work/linked.log")"
  cmp -s "$root/examples/cmake/trial.js.in" "$work/linked-$tag/trial.js" || fail "$generator: configuring touched the template"
  link_project "relinked-$tag"
  ln -s elsewhere "$work/relinked-$tag/link"
  cmake -G "$generator" -S "$work/relinked-$tag" -B "$work/relinked-$tag/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  ln -sfn . "$work/relinked-$tag/link"
  if cmake --build "$work/relinked-$tag/build" >"$work/linked.log" 2>&1; then
    # Make may take the template for an up-to-date output and run nothing.
    [ "$generator" = "Unix Makefiles" ] || fail "$generator: a link changed after configuring passes the build"
  else
    grep -q 'Input and output must be different files' "$work/linked.log" ||
      fail "the build does not say why it refuses: $(cat "$work/linked.log")"
  fi
  cmp -s "$root/examples/cmake/trial.js.in" "$work/relinked-$tag/trial.js" || fail "$generator: the build replaced the template"
  ! holds_staged_file "$work/relinked-$tag/" || fail "$generator: the refused build leaves its staged file"
done
export PATH="$work/bin:$PATH"

echo "== Meson, with corvane-stamp from the installed prefix on PATH"
copy_recipe meson meson
(cd "$work/meson" && PATH="$work/prefix/bin:$PATH" meson setup build >/dev/null) || fail "meson setup failed"
meson compile -C "$work/meson/build" >"$work/meson.log" 2>&1 || fail "meson compile failed: $(cat "$work/meson.log")"
! grep -q 'Input filename' "$work/meson.log" || fail "meson's stamp is not quiet when it succeeds"
trial_c=$work/meson/build/trial.c
grep -Eq '^static const long long trial_end = [0-9]+000LL;$' "$trial_c" || fail "meson's trial.c carries no stamp"
[ "$(head -n 1 "$trial_c")" = '#line 1 "src/trial.c.in"' ] || fail "meson's trial.c does not name its template: $(head -n 1 "$trial_c")"
! grep -q 'TRIAL-' "$trial_c" || fail "meson's trial.c still holds a fence line"
[ "$("$work/meson/build/trial-app")" = "Trial valid until $(sed -n 's/^static const long long trial_end = \([0-9]*\)LL;$/\1/p' "$trial_c")" ] ||
  fail "the Meson app does not run the stamped code"
first=$(cat "$trial_c")
wait_for_next_second
meson compile -C "$work/meson/build" >/dev/null || fail "the second meson compile failed"
[ "$first" != "$(cat "$trial_c")" ] || fail "meson does not restamp on every build"
SOURCE_DATE_EPOCH=1765411200 meson compile -C "$work/meson/build" >/dev/null || fail "meson compile with SOURCE_DATE_EPOCH failed"
grep -qx 'static const long long trial_end = 1768003200000LL;' "$trial_c" || fail "meson's stamp is not SOURCE_DATE_EPOCH's"
for broken in anchor fence; do
  stamped=$(cat "$trial_c")
  cp "$root/examples/meson/src/trial.c.in" "$work/meson/src/trial.c.in"
  case $broken in
    anchor) sed -i 's/EXPIRY_DATE/0/' "$work/meson/src/trial.c.in"; expected='status 3, the block holds no date anchor' ;;
    fence) sed -i '/^TRIAL-END/d' "$work/meson/src/trial.c.in"
           expected='status 4, the comment markers were not found: fewer than two fence lines' ;;
  esac
  ! meson compile -C "$work/meson/build" >"$work/meson.log" 2>&1 || fail "meson builds a template without its $broken"
  grep -qF "corvane-stamp: $expected; template ../src/trial.c.in, output trial.c: the previous output was kept" "$work/meson.log" ||
    fail "meson does not say why: $(cat "$work/meson.log")"
  [ "$stamped" = "$(cat "$trial_c")" ] || fail "meson replaced the previous output after a failure"
  ! holds_staged_file "$work/meson/build/" || fail "meson's failed stamp leaves its staged file"
done
# What Meson would change in a marker or the anchor is refused by name
# when configuring; another @...@ word passes. Lines are rewritten by the
# shell itself, as sed would read the backslash.
rewrite_lines() { # FILE FROM TO: each FROM in each line becomes TO
  local line
  while IFS= read -r line; do printf '%s\n' "${line//"$2"/"$3"}"; done <"$1" >"$1.new"
  mv "$1.new" "$1"
}
declare -A meson_fence=([opening]='/* TRIAL-BEGIN' [closing]='TRIAL-END */' [anchor]='EXPIRY_DATE')
for case in 'opening:/* TRIAL\BEGIN:a backslash' 'anchor:@OUTDIR@:@OUTDIR@' \
  'closing:TRIAL-END @BASENAME@ */:@BASENAME@' 'anchor:@STAMP@:'; do
  IFS=: read -r argument value refusal <<<"$case"
  rm -rf "$work/meson-words"
  copy_recipe meson meson-words
  # In Meson's strings a backslash is written twice.
  rewrite_lines "$work/meson-words/meson.build" "$argument = '${meson_fence[$argument]}'" "$argument = '${value//\\/\\\\}'"
  grep -qF "$argument = '${value//\\/\\\\}'" "$work/meson-words/meson.build" || fail "the recipe's $argument was not replaced"
  rewrite_lines "$work/meson-words/src/trial.c.in" "${meson_fence[$argument]}" "$value"
  status=0
  (cd "$work/meson-words" && PATH="$work/prefix/bin:$PATH" meson setup build >"$work/meson.log" 2>&1) || status=$?
  if [ -z "$refusal" ]; then
    [ "$status" -eq 0 ] || fail "meson setup refused $argument $value: $(tail -5 "$work/meson.log")"
    meson compile -C "$work/meson-words/build" >"$work/meson.log" 2>&1 || fail "meson compile with $argument $value failed: $(cat "$work/meson.log")"
    grep -Eq '^static const long long trial_end = [0-9]+000LL;$' "$work/meson-words/build/trial.c" || fail "$value did not reach the step"
  else
    [ "$status" -ne 0 ] || fail "meson setup accepted $argument $value"
    grep -F "corvane-stamp's $argument holds $refusal" "$work/meson.log" >/dev/null ||
      fail "meson setup does not name the $argument and why: $(tail -5 "$work/meson.log")"
  fi
done

echo "== automake, with the installed CORVANE_PROG_STAMP: autoreconf, a VPATH build, make -j, make distcheck"
copy_recipe automake automake
export ACLOCAL_PATH=$work/prefix/share/aclocal
(cd "$work/automake" && autoreconf -fi >"$work/automake.log" 2>&1) || fail "autoreconf failed: $(cat "$work/automake.log")"
[ -f "$work/automake/m4/corvane.m4" ] || fail "aclocal --install did not copy corvane.m4 into the project"
mkdir "$work/automake/build"
(cd "$work/automake/build" && PATH="$work/prefix/bin:$PATH" ../configure >"$work/automake.log" 2>&1) ||
  fail "configure failed: $(cat "$work/automake.log")"
grep -F "checking the version of $work/prefix/bin/corvane-stamp... $(cat "$root/VERSION")" "$work/automake.log" >/dev/null ||
  fail "configure did not find the installed step: $(cat "$work/automake.log")"
make -s -j2 -C "$work/automake/build" >"$work/automake.log" 2>&1 || fail "make -j failed: $(cat "$work/automake.log")"
[ ! -e "$work/automake/trial.c" ] || fail "the VPATH build stamped into the source folder"
automake_trial=$work/automake/build/trial.c
grep -Eq '^static const long long trial_end = [0-9]+000LL;$' "$automake_trial" || fail "automake's trial.c carries no stamp"
[ "$(head -n 1 "$automake_trial")" = '#line 1 "src/trial.c.in"' ] ||
  fail "automake's trial.c does not name its template from the top source folder: $(head -n 1 "$automake_trial")"
[ "$("$work/automake/build/trial-app")" = "Trial valid until $(sed -n 's/^static const long long trial_end = \([0-9]*\)LL;$/\1/p' "$automake_trial")" ] ||
  fail "the automake app does not run the stamped code"
make -s -C "$work/automake/build" distcheck >"$work/automake.log" 2>&1 || fail "make distcheck failed: $(tail -30 "$work/automake.log")"
tar -tzf "$work/automake/build/trial-app-1.0.0.tar.gz" >"$work/automake.list"
grep -x 'trial-app-1.0.0/src/trial.c.in' "$work/automake.list" >/dev/null || fail "the tarball lacks the template"
! grep -x 'trial-app-1.0.0/trial.c' "$work/automake.list" >/dev/null || fail "the tarball carries the stamped copy"
grep -x 'trial-app-1.0.0/m4/corvane.m4' "$work/automake.list" >/dev/null || fail "the tarball lacks corvane.m4"
# Without the step, configure stops and says what to do.
mkdir "$work/automake/bare"
status=0
(cd "$work/automake/bare" && PATH=/usr/bin:/bin ../configure >"$work/automake.log" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "configure without corvane-stamp succeeded"
grep -F 'configure: error: corvane-stamp was not found on PATH.' "$work/automake.log" >/dev/null ||
  fail "configure without the step does not say so: $(tail -5 "$work/automake.log")"
# A step that is too old, or is not the step, stops configure too.
printf '#!/bin/sh\necho "corvane-stamp 0.9"\n' >"$work/old-stamp"
chmod +x "$work/old-stamp"
for named in "$work/old-stamp:is version 0.9; 1.0 or later is needed." "/bin/true:does not run as corvane-stamp."; do
  status=0
  (cd "$work/automake/bare" && CORVANE_STAMP=${named%%:*} ../configure >"$work/automake.log" 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "configure with CORVANE_STAMP=${named%%:*} succeeded"
  grep -F "configure: error: ${named%%:*} ${named#*:}" "$work/automake.log" >/dev/null ||
    fail "configure with CORVANE_STAMP=${named%%:*} does not say why: $(tail -5 "$work/automake.log")"
done
unset ACLOCAL_PATH

echo "== CMake, with Corvane's sources through FetchContent"
copy_recipe cmake cmake-fetched
cmake -S "$work/cmake-fetched" -B "$work/cmake-fetched/build" -DTRIAL_CORVANE_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/cmake-fetched/build" -j2 >/dev/null || fail "the build with Corvane's sources failed"
check_stamped "$work/cmake-fetched/build/stamped/trial.js"

echo "== npm, with the package from build-npm (scripts/pack-npm.sh)"
tarball=$(ls "$root"/build-npm/corvane-*.tgz 2>/dev/null) || fail "no npm package: run scripts/pack-npm.sh first"
# The package's Corvane, not one found on PATH.
export PATH="${PATH#"$work/bin:"}"
for recipe in npm npm-broken; do
  copy_recipe npm "$recipe" "${recipe#npm-}"
  # The recipe names the tarball relative to its place in the repository.
  (cd "$work/$recipe" && npm pkg set "devDependencies.corvane=file:$tarball" &&
    npm install --offline --no-audit --no-fund >/dev/null 2>&1) ||
    fail "npm cannot install $tarball"
done
(cd "$work/npm" && npm run --silent build) | grep '^Trial valid until ' >/dev/null || fail "npm build did not run the stamped code"
check_stamped "$work/npm/src/trial.js"
# With ignore-scripts, as many projects and CI set it, npm skips pre- and
# post-scripts: the step at the head of the build script still runs.
rm "$work/npm/src/trial.js"
(cd "$work/npm" && npm_config_ignore_scripts=true npm run --silent build) | grep '^Trial valid until ' >/dev/null ||
  fail "npm build with ignore-scripts did not stamp"
check_stamped "$work/npm/src/trial.js"
# A script's line with markers holding every character that both shells
# pass inside double quotes, and a build script calling stamp() for the
# markers that they do not.
passable_template "$work/npm/src/passable.in"
(cd "$work/npm" && npm pkg set "scripts.passable=$(passable_line src/passable.in src/passable.out)" &&
  npm run --silent passable) || fail "npm's script with the passable markers failed"
passable_stamped "$work/npm/src/passable.out" || fail "the passable markers did not arrive intact through npm and sh"
# shellcheck disable=SC2016 # $ is the marker's own, for no shell to read.
printf '%s\n' '% TRIAL$BEGIN "50%"' 'x = `EXPIRY\DATE`;' '% TRIAL$END' >"$work/npm/src/unpassable.in"
cat >"$work/npm/stamp.mjs" <<'SCRIPT'
import { stamp } from 'corvane';

try {
  await stamp({
    input: 'src/unpassable.in',
    opening: '% TRIAL$BEGIN "50%"',
    closing: '% TRIAL$END',
    anchor: '`EXPIRY\\DATE`',
    output: 'src/unpassable.out',
  });
} catch (error) {
  console.error(error.message);
  process.exit(error.exitCode);
}
SCRIPT
(cd "$work/npm" && npm pkg set "scripts.unpassable=node stamp.mjs" && npm run --silent unpassable) ||
  fail "the build script calling stamp() failed"
grep -Eqx 'x = [0-9]+000;' "$work/npm/src/unpassable.out" || fail "stamp() did not carry the markers: $(cat "$work/npm/src/unpassable.out")"
# The broken template fails the build through the step, whose line says
# why, and the previous output stays.
echo 'previous output' >"$work/npm-broken/src/trial.js"
npm_status=0
(cd "$work/npm-broken" && npm_config_ignore_scripts=true npm run --silent build >"$work/npm.log" 2>&1) || npm_status=$?
[ "$npm_status" -ne 0 ] || fail "npm build succeeds without the anchor"
grep -qxF 'corvane-stamp: status 3, the block holds no date anchor; template src/trial.js.in, output src/trial.js: the previous output was kept' \
  "$work/npm.log" || fail "npm build does not say what status 3 means: $(cat "$work/npm.log")"
[ "$(cat "$work/npm-broken/src/trial.js")" = 'previous output' ] || fail "npm build did not keep the previous output"

echo "recipes built and checked: make, cmake (installed and fetched), meson, automake, npm"
