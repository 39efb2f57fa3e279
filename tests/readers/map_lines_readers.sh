#!/bin/sh
# What the readers of a stamped copy make of its map of lines: gcc and clang
# name the template's line in their messages, __FILE__ and __LINE__ and gdb
# follow it, and Node.js names the template's line of a thrown error. A
# reader that is not installed is left out and said so; none at all skips.
set -eu
step=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir src build
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
stamp() {
    "$step" --template "$1" --output "$2" --opening '/* TRIAL-BEGIN' --closing 'TRIAL-END */' \
        --anchor EXPIRY --map-lines || fail "the step failed on $1"
}
ran=0

# A mistake on line 12; the fences on lines 2 and 4 are dropped.
printf '%s\n' '#include <stdio.h>' '/* TRIAL-BEGIN' 'static const long long expires = EXPIRY;' \
    'TRIAL-END */' 'int main(void) {' '    printf("%s:%d\n", __FILE__, __LINE__);' '    return 0;' \
    '}' '' '' 'int broken(void) {' '    return undefined_name;' '}' >src/mistake.c.in
stamp src/mistake.c.in build/mistake.c
sed '11,13d' src/mistake.c.in >src/trial.c.in
stamp src/trial.c.in build/trial.c
for cc in gcc clang; do
    if ! command -v "$cc" >/dev/null; then
        echo "$cc is not installed: left out"
        continue
    fi
    if "$cc" -c build/mistake.c -o build/mistake.o 2>build/messages.txt; then
        fail "$cc compiled the mistake"
    fi
    grep '^src/mistake.c.in:12:' build/messages.txt >/dev/null ||
        fail "$cc did not name src/mistake.c.in:12: $(cat build/messages.txt)"
    "$cc" -g -O0 build/trial.c -o build/trial || fail "$cc did not build the trial"
    [ "$(./build/trial)" = "src/trial.c.in:6" ] || fail "$cc: __FILE__:__LINE__ is $(./build/trial)"
    if command -v gdb >/dev/null; then
        gdb -nx -batch -ex 'info line main' build/trial >build/gdb.txt 2>&1 || true
        grep 'Line 5 of "src/trial.c.in"' build/gdb.txt >/dev/null ||
            fail "gdb after $cc: $(cat build/gdb.txt)"
    fi
    echo "$cc names src/mistake.c.in:12, and src/trial.c.in:6 by __FILE__ and __LINE__"
    ran=$((ran + 1))
done

# With --map-root, as the CMake, Meson and automake routes pass it, the name
# is relative to the project while the compiler runs in the build folder:
# gdb finds no source there, and finds the template once told the root.
if command -v gcc >/dev/null && command -v gdb >/dev/null; then
    "$step" --template src/trial.c.in --output build/rooted.c --opening '/* TRIAL-BEGIN' \
        --closing 'TRIAL-END */' --anchor EXPIRY --map-lines --map-root . || fail "the step failed"
    (cd build && gcc -g -O0 rooted.c -o rooted) || fail "gcc did not build the rooted trial"
    (cd build && gdb -nx -batch -ex 'list main' ./rooted) >build/gdb-alone.txt 2>&1 || true
    grep 'src/trial.c.in' build/gdb-alone.txt >/dev/null ||
        fail "gdb without the root: $(cat build/gdb-alone.txt)"
    (cd build && gdb -nx -batch -ex "directory $work" -ex 'list main' ./rooted) >build/gdb-root.txt 2>&1 ||
        true
    grep '__FILE__, __LINE__' build/gdb-root.txt >/dev/null ||
        fail "gdb with the root did not show the template: $(cat build/gdb-root.txt)"
    echo "gdb shows src/trial.c.in, relative to the root, once told the root"
fi

printf '%s\n' 'const a = 1;' '/* TRIAL-BEGIN' 'const expires = EXPIRY;' 'TRIAL-END */' \
    'console.log(a);' 'throw new Error("expires at " + expires);' >src/trial.js.in
stamp src/trial.js.in build/trial.js
if command -v node >/dev/null; then
    if node --enable-source-maps build/trial.js >build/node.txt 2>&1; then
        fail "node ran the throw through"
    fi
    grep "src/trial.js.in:6" build/node.txt >/dev/null || fail "node: $(cat build/node.txt)"
    echo "node --enable-source-maps names src/trial.js.in:6"
    ran=$((ran + 1))
else
    echo "node is not installed: left out"
fi

if [ "$ran" -eq 0 ]; then
    echo "no reader of line maps is installed here"
    exit 77
fi
