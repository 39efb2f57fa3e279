#!/usr/bin/env bash
# Installs the Debian packages that Corvane needs, when they are missing:
# building the tool needs cmake, g++ and make (CMake's default build
# program, which a minimal system lacks); --tests adds what the test suite
# needs, and --package what `cpack` needs for the .deb (dpkg-shlibdeps, in
# dpkg-dev, and file). Further Debian package names may be given as
# arguments.
# Usage: scripts/deps.sh [--tests | --package] [PACKAGE...]
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=(cmake g++ make)
case "${1:-}" in
  --tests) shift; packages+=(libgtest-dev faketime valgrind) ;;
  --package) shift; packages+=(dpkg-dev file) ;;
  -h | --help) print_help "$0"; exit 0 ;;
esac
for package in "$@"; do
  case $package in
    -*) echo "deps.sh: unknown option $package (see --help)" >&2; exit 2 ;;
  esac
done
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
