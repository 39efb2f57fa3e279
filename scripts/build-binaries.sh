#!/usr/bin/env bash
# Builds the binaries that the release archives and the npm package carry,
# each in its own folder under build-release/: linux-x64 and linux-arm64,
# fully static (no C library needed at run time), and win64 with MinGW-w64,
# with its zip. Installs the cross toolchains when they are missing. Run
# again, it only rebuilds what changed. Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-release

scripts/deps.sh g++-mingw-w64-x86-64 g++-aarch64-linux-gnu groff-base

build() {
  local folder=$1
  shift
  # The toolchain file counts only when a folder is first configured.
  cmake --no-warn-unused-cli -S . -B "$out/$folder" -DCORVANE_TESTS=OFF "$@" >/dev/null
  cmake --build "$out/$folder" -j2 >/dev/null
}
build linux-x64 -DCORVANE_FULLY_STATIC=ON
build linux-arm64 -DCORVANE_FULLY_STATIC=ON -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
