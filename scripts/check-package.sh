#!/usr/bin/env bash
# Checks what a user installs: the manual pages render without warnings,
# `cmake --install` lays out bin/ (the tool and the build step corvane-stamp),
# the manuals and the CMake package under a
# prefix and under DESTDIR, the tool is built hardened, and CPack's .deb
# (which lintian must accept) and .tar.gz hold a working tool, a gzipped
# manual page, the copyright and the changelog.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

echo "== manual pages"
for page in Corvane corvane-stamp; do
  warnings=$(groff -ww -z -man "$build/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$build/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $page.1: $warnings"
done

echo "== install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in Corvane corvane-stamp; do
  [ -x "$work/prefix/bin/$program" ] || fail "no bin/$program under the prefix"
  [ -f "$work/prefix/share/man/man1/$program.1" ] || fail "no manual page of $program under the prefix"
done
[ -f "$work/prefix/lib/cmake/Corvane/CorvaneConfig.cmake" ] || fail "no CMake package under the prefix"
[ -f "$work/prefix/lib/cmake/Corvane/CorvaneConfigVersion.cmake" ] || fail "no CMake package version"
[ -f "$work/prefix/share/aclocal/corvane.m4" ] || fail "no autoconf macro under the prefix"
[ ! -e "$work/prefix/share/lintian" ] || fail "a prefix install holds lintian's overrides, which only the .deb needs"
grep -q 'Corvane::corvane-stamp' "$work/prefix/lib/cmake/Corvane/CorvaneTargets.cmake" ||
  fail "the CMake package lacks the imported target Corvane::corvane-stamp"
version=$(cat "$(dirname "$0")/../VERSION")
[ "$("$work/prefix/bin/Corvane" --version)" = "Corvane $version" ] || fail "--version does not give the project's version"
[ "$("$work/prefix/bin/corvane-stamp" --version)" = "corvane-stamp $version" ] ||
  fail "corvane-stamp --version does not give the project's version"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >/dev/null
[ -x "$work/stage/usr/local/bin/Corvane" ] || fail "DESTDIR staging lost bin/Corvane"
[ -f "$work/stage/usr/local/share/man/man1/Corvane.1" ] || fail "DESTDIR staging lost the manual"

echo "== hardening"
flags=$(compile_flags "$build" Corvane; compile_flags "$build" corvane_core)
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE; do
  grep -q -- "$flag" <<<"$flags" || fail "the tool is built without $flag"
done
headers=$(readelf -d -l "$build/Corvane")
grep -q 'GNU_RELRO' <<<"$headers" || fail "no read-only relocations"
grep -q 'BIND_NOW' <<<"$headers" || fail "relocations are not bound at start-up"
grep -q 'DYN (Position-Independent Executable' <<<"$(readelf -h "$build/Corvane")" || fail "not a PIE"

echo "== a distribution's own flags"
# Its fortification level is kept, never lowered to 2, and the C++ runtime
# can be shared.
CXXFLAGS=-D_FORTIFY_SOURCE=3 cmake -S "$(dirname "$0")/.." -B "$work/distro" -DCORVANE_TESTS=OFF \
  -DCORVANE_STATIC_RUNTIME=OFF >/dev/null
cmake --build "$work/distro" -j2 --target Corvane >/dev/null
flags=$(compile_flags "$work/distro" Corvane; compile_flags "$work/distro" corvane_core)
grep -q -- '-D_FORTIFY_SOURCE=3' <<<"$flags" || fail "the caller's _FORTIFY_SOURCE=3 is gone"
! grep -q -- '_FORTIFY_SOURCE=2' <<<"$flags" || fail "the caller's _FORTIFY_SOURCE=3 is lowered to 2"
ldd "$work/distro/Corvane" | grep 'libstdc++' >/dev/null || fail "CORVANE_STATIC_RUNTIME=OFF still links the C++ runtime in"
! ldd "$build/Corvane" | grep 'libstdc++' >/dev/null || fail "the default build does not link the C++ runtime in"

echo "== packages"
# A dpkg-shlibdeps that runs but finds nothing would leave Depends empty:
# no .deb then, and a line that names the packages needed.
mkdir "$work/broken-tools"
printf '#!/bin/sh\nexit 0\n' >"$work/broken-tools/dpkg-shlibdeps"
chmod +x "$work/broken-tools/dpkg-shlibdeps"
status=0
(cd "$build" && rm -f ./*.deb ./*.tar.gz && PATH="$work/broken-tools:$PATH" cpack >"$work/cpack.log" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "cpack with a dpkg-shlibdeps that finds nothing succeeded"
! ls "$build"/corvane_*.deb >/dev/null 2>&1 || fail "cpack kept a .deb without Depends"
grep -q "dpkg-shlibdeps and file (Debian packages dpkg-dev and file) must work here" "$work/cpack.log" ||
  fail "cpack did not say why: $(tail -5 "$work/cpack.log")"
# Made as a clone under umask 0002 would make it, the overrides' file
# group-writable, the .deb still holds every file and folder with the
# modes lintian expects.
overrides=$(sed -n 's/^set(CPACK_CORVANE_LINTIAN_OVERRIDES "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -f "$overrides" ] || fail "CPack names no lintian overrides"
mode=$(stat -c %a "$overrides")
chmod g+w "$overrides"
(cd "$build" && rm -f ./*.deb ./*.tar.gz && umask 0002 && cpack >/dev/null)
chmod "$mode" "$overrides"
writable=$(dpkg-deb -c "$build"/corvane_*.deb | grep -E '^[-d].{4}w' || true)
[ -z "$writable" ] || fail "under umask 0002 the .deb holds group-writable files: $writable"
# Two runs from one source, one after the other, with no SOURCE_DATE_EPOCH, give
# the same files.
(cd "$build" && rm -f ./*.deb ./*.tar.gz && env -u SOURCE_DATE_EPOCH cpack >/dev/null)
mkdir "$work/first"
cp "$build"/corvane_*.deb "$build"/corvane-*.tar.gz "$work/first/"
touch "$build/Corvane" "$build/corvane-stamp"
(cd "$build" && rm -f ./*.deb ./*.tar.gz && env -u SOURCE_DATE_EPOCH cpack >/dev/null)
for file in "$work"/first/*; do
  cmp -s "$file" "$build/$(basename "$file")" || fail "two cpack runs gave two $(basename "$file")"
done
deb=$(ls "$build"/corvane_*.deb)
info=$(dpkg-deb -I "$deb")
for field in "Package: corvane" "Maintainer: " "Description: " "Depends: libc6" "Version: "; do
  grep -q "^ $field" <<<"$info" || fail "the .deb lacks '$field'"
done
lintian_report=$(lintian -I "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_report" ] || fail "lintian: $lintian_report"
dpkg-deb -x "$deb" "$work/deb"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/deb/usr/share/doc/corvane/copyright" || fail "the .deb lacks a machine-readable copyright"
zcat "$work/deb/usr/share/doc/corvane/changelog.gz" | grep '^corvane (' >/dev/null || fail "the .deb lacks the changelog"
[ -f "$work/deb/usr/share/man/man1/Corvane.1.gz" ] || fail "the .deb lacks the gzipped manual"
[ -f "$work/deb/usr/share/man/man1/corvane-stamp.1.gz" ] || fail "the .deb lacks corvane-stamp's gzipped manual"
[ -f "$work/deb/usr/share/lintian/overrides/corvane" ] || fail "the .deb lacks its lintian overrides"
man -l "$work/deb/usr/share/man/man1/Corvane.1.gz" 2>/dev/null | grep 'EXIT STATUS' >/dev/null ||
  fail "the packaged manual does not render"
"$work/deb/usr/bin/Corvane" -h | grep '^Corvane.exe inputfile ' >/dev/null || fail "the packaged tool does not run"
"$work/deb/usr/bin/corvane-stamp" --help | grep '^Usage: corvane-stamp ' >/dev/null || fail "the packaged step does not run"
mkdir "$work/tgz"
tar -xzf "$build"/corvane-*.tar.gz -C "$work/tgz"
unpacked=("$work"/tgz/corvane-*)
[ ${#unpacked[@]} -eq 1 ] || fail "the .tar.gz does not unpack to one folder"
"${unpacked[0]}/usr/bin/Corvane" -h >/dev/null || fail "the .tar.gz tool does not run"
"${unpacked[0]}/usr/bin/corvane-stamp" --version >/dev/null || fail "the .tar.gz step does not run"
[ -f "${unpacked[0]}/usr/share/man/man1/Corvane.1.gz" ] || fail "the .tar.gz lacks the manual"
echo "package built and checked: $(basename "$deb")"
