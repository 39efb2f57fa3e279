#!/usr/bin/env bash
# Checks that the release archives and the npm package are reproducible:
# the sources of this work tree, copied to another folder and packed there
# from scratch, must give the same SHA256SUMS and the same npm tarball, byte
# for byte, as build-release/ and build-npm/ here (made first with
# scripts/pack-release.sh and scripts/pack-npm.sh). Both packings take the
# same SOURCE_DATE_EPOCH, and so do two builds of the CMake recipe, whose
# stamped files must be the same too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
version=$(cat VERSION)
if [ ! -f build-release/SHA256SUMS ] || [ ! -f "build-npm/corvane-$version.tgz" ]; then
  fail "pack the release and the npm package first"
fi

SOURCE_DATE_EPOCH=$(source_date_epoch)
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/elsewhere/corvane
mkdir -p "$copy"
copy_work_tree "$copy"
(cd "$copy" && scripts/pack-release.sh >/dev/null && scripts/pack-npm.sh >/dev/null)

diff build-release/SHA256SUMS "$copy/build-release/SHA256SUMS" ||
  fail "the release archives differ when packed in another folder"
cmp "build-npm/corvane-$version.tgz" "$copy/build-npm/corvane-$version.tgz" ||
  fail "the npm package differs when packed in another folder"
for exe in Corvane.exe corvane-stamp.exe; do
  tar -xzf "build-npm/corvane-$version.tgz" -C "$work" "package/prebuilt/win32-x64/$exe"
  unzip -p "build-release/corvane-$version-win64.zip" "corvane-$version-win64/$exe" |
    cmp - "$work/package/prebuilt/win32-x64/$exe" || fail "the zip and the npm package carry different $exe files"
done
# A build that stamps, as a project builds it: the CMake recipe, with
# Corvane's sources from each copy, gives the same stamped file.
for tree in "$root" "$copy"; do
  rm -rf "$work/recipe"
  cp -r "$tree/examples/cmake" "$work/recipe"
  cmake -S "$work/recipe" -B "$work/recipe/build" -DTRIAL_CORVANE_SOURCE_DIR="$tree" >/dev/null
  cmake --build "$work/recipe/build" -j2 >/dev/null || fail "the CMake recipe did not build from $tree"
  cp "$work/recipe/build/stamped/trial.js" "$work/trial-$([ "$tree" = "$root" ] && echo here || echo elsewhere).js"
done
cmp "$work/trial-here.js" "$work/trial-elsewhere.js" || fail "two builds with one SOURCE_DATE_EPOCH stamped differently"
grep -qx "const trialExpiresAt = $((SOURCE_DATE_EPOCH + 2592000))000;" "$work/trial-here.js" ||
  fail "the recipe's stamp is not SOURCE_DATE_EPOCH's"
echo "reproducible: the release archives, the npm package and a stamped build, made again in another folder"
