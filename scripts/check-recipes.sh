#!/usr/bin/env bash
# Builds the Make, CMake, Meson and npm recipes under examples/ with the Corvane of
# the given build folder, checks that each output carries a stamp and no
# fence lines, and that a template without its anchor fails each build. The
# CMake recipe is built against Corvane installed under a fresh prefix,
# restamped on every build with ALWAYS and only on change without it,
# refused when its output would be the template through a linked folder
# (with Ninja and Make), and built once more with Corvane's sources added
# through FetchContent; the Meson recipe is built against the installed
# prefix, restamped on every build, and failed by a template without its
# anchor or a fence; the npm recipe installs the package that
# scripts/pack-npm.sh made. Needs make, ninja, meson, a C compiler and node.
# Usage: scripts/check-recipes.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
corvane=$build/Corvane
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$corvane" "$work/bin/Corvane"
export PATH="$work/bin:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Returns once the clock has moved on to its next second, so that a stamp
# made from now on differs from every one made before.
wait_for_next_second() {
  local now
  now=$(date +%s)
  while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done
}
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

echo "== Make"
copy_recipe make make
[ -z "$(make -s -C "$work/make")" ] || fail "make's stamp is not quiet when it succeeds"
check_stamped "$work/make/build/trial.js"
make -q -C "$work/make" || fail "make rebuilds an up-to-date output"
touch "$work/make/src/trial.js.in"
! make -q -C "$work/make" || fail "make does not see the changed template"
make -s -C "$work/make" >/dev/null
! make -q -C "$work/make" ALWAYS=1 || fail "make ALWAYS=1 does not restamp"
copy_recipe make make-broken broken
! make -s -C "$work/make-broken" >"$work/make.log" 2>&1 || fail "make succeeds without the anchor"
grep -qxF 'Corvane ended with status 3, the block holds no date anchor: template src/trial.js.in, output build/trial.js was not stamped' \
  "$work/make.log" || fail "make does not say what status 3 means: $(cat "$work/make.log")"
grep -q '^No matching date anchor was found.$' "$work/make.log" || fail "make does not show the tool's report"
[ ! -e "$work/make-broken/build/trial.js" ] || fail "make keeps a failed output"
copy_recipe make make-extra
printf '/* TRIAL-BEGIN\nconst second = 1;\nTRIAL-END */\n' >>"$work/make-extra/src/trial.js.in"
! make -s -C "$work/make-extra" >"$work/make.log" 2>&1 || fail "make accepts a template with extra fence lines"
grep -q 'more fence lines than one block' "$work/make.log" || fail "make does not say why: $(cat "$work/make.log")"
[ ! -e "$work/make-extra/build/trial.js" ] || fail "make keeps the output of a template with extra fence lines"
! make -s -C "$work/make" CORVANE="$work/no-such-tool" ALWAYS=1 >"$work/make.log" 2>&1 || fail "make succeeds without the tool"
grep -q 'status 127, Corvane was not found' "$work/make.log" || fail "make does not say the tool is missing: $(cat "$work/make.log")"

echo "== CMake, against an installed prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# Found through the prefix alone, not through PATH.
export PATH="${PATH#"$work/bin:"}"
copy_recipe cmake cmake
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake/build" >/dev/null
check_stamped "$work/cmake/build/stamped/trial.js"
grep -q 'Stamping' <<<"$(cmake --build "$work/cmake/build")" && fail "cmake restamps an up-to-date output"
touch "$work/prefix/bin/Corvane"
grep -q 'Stamping' <<<"$(cmake --build "$work/cmake/build")" || fail "cmake does not restamp when the tool changes"
copy_recipe cmake cmake-broken broken
cmake -S "$work/cmake-broken" -B "$work/cmake-broken/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
! cmake --build "$work/cmake-broken/build" >/dev/null 2>&1 || fail "cmake succeeds without the anchor"
[ ! -e "$work/cmake-broken/build/stamped/trial.js" ] || fail "cmake leaves an output behind"
! cmake --build "$work/cmake-broken/build" >/dev/null 2>&1 || fail "a second cmake build takes the failed output as done"
! ls "$work/cmake-broken/build/stamped/"*.tmp >/dev/null 2>&1 || fail "a failed stamp leaves its temporary file"

echo "== CMake: corvane_stamp() in a C library"
"$root/scripts/check-cmake-function.sh" "$work/prefix"

echo "== CMake: ALWAYS restamps every build, without it only on change"
copy_recipe cmake cmake-always
sed -i 's/ANCHOR EXPIRY_DATE)$/ANCHOR EXPIRY_DATE ALWAYS)/' "$work/cmake-always/CMakeLists.txt"
grep -q ' ALWAYS)$' "$work/cmake-always/CMakeLists.txt" || fail "the recipe's corvane_stamp() line changed"
cmake -S "$work/cmake-always" -B "$work/cmake-always/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-always/build" >/dev/null
first=$(cat "$work/cmake-always/build/stamped/trial.js")
wait_for_next_second
grep -q 'Stamping' <<<"$(cmake --build "$work/cmake-always/build")" || fail "ALWAYS does not restamp"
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
# Ninja runs a new output's step at once, so there an unchecked step
# replaces the template; Make takes the template for an up-to-date output.
for generator in Ninja "Unix Makefiles"; do
  tag=${generator// /-}
  link_project "linked-$tag"
  ln -s . "$work/linked-$tag/link"
  ! cmake -G "$generator" -S "$work/linked-$tag" -B "$work/linked-$tag/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    >"$work/linked.log" 2>&1 || fail "$generator: configuring accepts an output that is the template"
  # CMake wraps its messages: match them with the lines joined.
  tr -s ' \n' '  ' <"$work/linked.log" | grep -q 'is the template' || fail "configuring does not say why it refuses: $(cat "$work/linked.log")"
  cmp -s "$root/examples/cmake/trial.js.in" "$work/linked-$tag/trial.js" || fail "$generator: configuring touched the template"
  link_project "relinked-$tag"
  ln -s elsewhere "$work/relinked-$tag/link"
  cmake -G "$generator" -S "$work/relinked-$tag" -B "$work/relinked-$tag/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  ln -sfn . "$work/relinked-$tag/link"
  ! cmake --build "$work/relinked-$tag/build" >"$work/relinked.log" 2>&1 ||
    fail "$generator: a link changed after configuring lets the build replace the template"
  tr -s ' \n' '  ' <"$work/relinked.log" | grep -q 'is now the template' || fail "the build does not say why it refuses: $(cat "$work/relinked.log")"
  cmp -s "$root/examples/cmake/trial.js.in" "$work/relinked-$tag/trial.js" || fail "$generator: the build replaced the template"
  ! ls "$work/relinked-$tag/"*.tmp >/dev/null 2>&1 || fail "$generator: the refused build leaves its temporary file"
done
export PATH="$work/bin:$PATH"

echo "== Meson, against the installed package"
copy_recipe meson meson
(cd "$work/meson" && PATH="$work/prefix/bin:$PATH" meson setup build >/dev/null) || fail "meson setup failed"
meson compile -C "$work/meson/build" >"$work/meson.log" 2>&1 || fail "meson compile failed: $(cat "$work/meson.log")"
! grep -q 'Input filename' "$work/meson.log" || fail "meson's stamp is not quiet when it succeeds"
trial_c=$work/meson/build/trial.c
grep -Eq '^static const long long trial_end = [0-9]+000LL;$' "$trial_c" || fail "meson's trial.c carries no stamp"
! grep -q 'TRIAL-' "$trial_c" || fail "meson's trial.c still holds a fence line"
[ "$("$work/meson/build/trial-app")" = "Trial valid until $(sed -n 's/^static const long long trial_end = \([0-9]*\)LL;$/\1/p' "$trial_c")" ] ||
  fail "the Meson app does not run the stamped code"
first=$(cat "$trial_c")
wait_for_next_second
meson compile -C "$work/meson/build" >/dev/null || fail "the second meson compile failed"
[ "$first" != "$(cat "$trial_c")" ] || fail "meson does not restamp on every build"
for broken in anchor fence; do
  stamped=$(cat "$trial_c")
  cp "$root/examples/meson/src/trial.c.in" "$work/meson/src/trial.c.in"
  case $broken in
    anchor) sed -i 's/EXPIRY_DATE/0/' "$work/meson/src/trial.c.in"; expected='status 3, the block holds no date anchor' ;;
    fence) sed -i '/^TRIAL-END/d' "$work/meson/src/trial.c.in"
           expected='status 4, the comment markers were not found: fewer than two fence lines' ;;
  esac
  ! meson compile -C "$work/meson/build" >"$work/meson.log" 2>&1 || fail "meson builds a template without its $broken"
  grep -q "$expected: template ../src/trial.c.in, output trial.c was not stamped" "$work/meson.log" ||
    fail "meson does not say why: $(cat "$work/meson.log")"
  [ "$stamped" = "$(cat "$trial_c")" ] || fail "meson replaced the previous output after a failure"
  ! ls "$work/meson/build/"*.tmp >/dev/null 2>&1 || fail "meson's failed stamp leaves its temporary file"
done

echo "== CMake, with Corvane's sources through FetchContent"
copy_recipe cmake cmake-fetched
cmake -S "$work/cmake-fetched" -B "$work/cmake-fetched/build" -DTRIAL_CORVANE_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/cmake-fetched/build" -j2 >/dev/null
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
(cd "$work/npm" && npm run --silent build) | grep -q '^Trial valid until ' || fail "npm build did not run the stamped code"
check_stamped "$work/npm/src/trial.js"
! (cd "$work/npm-broken" && npm run --silent build >/dev/null 2>&1) || fail "npm build succeeds without the anchor"

echo "recipes built and checked: make, cmake (installed and fetched), meson, npm"
