#!/usr/bin/env bash
# Runs the README's two quick-start commands, exactly as written there, in
# a minimal Debian bookworm root (debootstrap --variant=minbase, what the
# debian:bookworm container image holds), so that they are shown to work
# on a fresh machine, not only on one that already has everything; then
# the README's command that makes the Debian package, whose Depends field
# must name the C library. Needs root. The root is kept in
# build-quickstart/ and reused when present; --prepare only makes it, so
# that CI can fetch it while other checks run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
target=$root/build-quickstart/root
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare_only=false
case "${1:-}" in
  "") ;;
  --prepare) prepare_only=true ;;
  -h | --help) print_help "$0"; exit 0 ;;
  *) echo "check-quick-start.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac

quick_start=$(scripts/quick-start-commands.sh)
mapfile -t commands <<<"$quick_start"
package=$(grep -m1 '^ *scripts/deps.sh --package ' README.md | sed 's/^ *//')
[ -n "$package" ] || fail "the README names no command that makes the Debian package"
commands+=("$package")

scripts/deps.sh debootstrap
if [ ! -x "$target/usr/bin/apt-get" ]; then
  rm -rf "$target"
  mkdir -p "$target"
  debootstrap --variant=minbase bookworm "$target" "$mirror" >"$root/build-quickstart/debootstrap.log" 2>&1 ||
    { tail -20 "$root/build-quickstart/debootstrap.log"; fail "debootstrap failed"; }
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"
if $prepare_only; then
  echo "the minimal root is ready in $target"
  exit 0
fi

# The sources as they stand in the work tree, without any build folder.
rm -rf "$target/src"
mkdir "$target/src"
copy_work_tree "$target/src"

mount -t proc proc "$target/proc"
mount --bind /dev "$target/dev"
trap 'umount "$target/dev" "$target/proc"' EXIT
for command in "${commands[@]}"; do
  echo "\$ $command"
  start=$(date +%s)
  # The Valgrind run of the suite and the full-size property test are left
  # to CI's main run of the same Debian: here the commands themselves are
  # what is proven.
  chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    CORVANE_SKIP_VALGRIND_RUN=1 CORVANE_PROPERTY_CASES=150 \
    /bin/bash -c "cd /src && $command" >"$root/build-quickstart/command.log" 2>&1 ||
    { tail -40 "$root/build-quickstart/command.log"; fail "the quick-start command failed in a minimal root: $command"; }
  tail -3 "$root/build-quickstart/command.log"
  echo "passed in $(($(date +%s) - start)) s"
done
# "Your own file": the C template and the step's line, as written there.
own_template=$(awk '/^## Quick start/ { section = 1 } /^## Install/ { section = 0 }
                    section && /^```c$/ { block = 1; next } block && /^```$/ { exit } block { print }' README.md)
own_line=$(awk '/^## Quick start/ { section = 1 } /^## Install/ { section = 0 }
                section && /^```sh$/ { blocks++; next } blocks == 2 && /^```$/ { exit } blocks == 2 { print }' README.md)
if [ -z "$own_template" ] || [ -z "$own_line" ]; then fail "the quick start shows no template and line of your own"; fi
printf '%s\n' "$own_template" >"$target/src/trial.c.in"
echo "\$ $own_line"
chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  /bin/bash -c "cd /src && $own_line" >"$root/build-quickstart/command.log" 2>&1 ||
  { cat "$root/build-quickstart/command.log"; fail "the quick start's line for your own file failed"; }
[ ! -s "$root/build-quickstart/command.log" ] || fail "the step is not quiet: $(cat "$root/build-quickstart/command.log")"
grep -Eqx 'static const long long trial_end = [0-9]{13}LL;' "$target/src/trial.c" ||
  fail "your own file is not stamped: $(cat "$target/src/trial.c")"
depends=$(chroot "$target" /bin/bash -c 'dpkg-deb -f /src/build/corvane_*.deb Depends')
case $depends in *libc6*) echo "the .deb depends on: $depends" ;; *) fail "the .deb's Depends field names no C library: '$depends'" ;; esac
