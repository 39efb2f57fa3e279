#!/usr/bin/env bash
# Builds the binaries that the release archives and the npm package carry
# (Corvane and the build step corvane-stamp),
# each in its own folder under build-release/: linux-x64 and linux-arm64,
# fully static (no C library needed at run time), and win64 with MinGW-w64.
# Stripped copies, the ones that ship, go to build-release/shipped/<target>/.
# Installs the cross toolchains when they are missing. Run again, it only
# rebuilds what changed. Run from anywhere. With CORVANE_WINDOWS_TESTS=ON,
# the win64 folder also builds the test suite, warnings as errors, so that
# the very build that ships is the one tested under Wine; the programs are
# the same bytes either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-release

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
help_or_no_arguments "$root/scripts/$(basename "$0")" "$@"
scripts/deps.sh g++-mingw-w64-x86-64 g++-aarch64-linux-gnu groff-base
# The Windows linker and strip write a time into the executable's header.
SOURCE_DATE_EPOCH=$(source_date_epoch)
export SOURCE_DATE_EPOCH

build() {
  local folder=$1
  shift
  echo "building $folder in $out/$folder"
  # The toolchain file counts only when a folder is first configured.
  cmake --no-warn-unused-cli -S . -B "$out/$folder" -DCORVANE_TESTS=OFF "$@" >/dev/null
  cmake --build "$out/$folder" -j2 >/dev/null
}
build linux-x64 -DCORVANE_FULLY_STATIC=ON
build linux-arm64 -DCORVANE_FULLY_STATIC=ON -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
windows_tests=${CORVANE_WINDOWS_TESTS:-OFF}
build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCORVANE_TESTS="$windows_tests" \
  -DCORVANE_WERROR="$windows_tests"

# Without symbols and without the sections Debian strips from every binary.
ship() {
  local strip=$1 from=$2 to=$out/shipped/$3
  mkdir -p "$(dirname "$to")"
  "$strip" --strip-all --remove-section=.comment --remove-section=.note -o "$to" "$from"
  chmod 0755 "$to"
}
for program in Corvane corvane-stamp; do
  ship strip "$out/linux-x64/$program" "linux-x64/$program"
  ship aarch64-linux-gnu-strip "$out/linux-arm64/$program" "linux-arm64/$program"
  ship x86_64-w64-mingw32-strip "$out/win64/$program.exe" "win64/$program.exe"
done
