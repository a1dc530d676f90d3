#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the installed command as a user
# runs it: it finds the installed library by its own place (not the build
# tree's), reads a station of the installed simulator, and the manual page,
# the bash completion and the documents are where they belong.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
kaltry=$prefix/bin/kaltry
[ -x "$kaltry" ] || fail "no bin/kaltry"
[ -x "$prefix/bin/kaltry-sim" ] || fail "no bin/kaltry-sim"
library=$(find "$prefix" -name libkaltry.so | head -n 1)
[ -n "$library" ] || fail "no libkaltry.so"
[ -f "$prefix/share/man/man1/kaltry.1" ] || fail "no man page kaltry(1)"
[ -f "$prefix/share/bash-completion/completions/kaltry" ] || fail "no bash completion"
bash -n "$prefix/share/bash-completion/completions/kaltry" || fail "the completion is not bash"
[ -f "$prefix/share/doc/kaltry/kaltry-command.md" ] || fail "no documents"

unset KALTRY_LIBRARY
found=$("$kaltry" --version | sed -n 's/^driver library: //p')
[ "$(readlink -f "$found")" = "$(readlink -f "$library")" ] || fail "the installed command loads '$found', not '$library'"

# The simulator prints its line's path once the line is ready.
exec 3< <(exec "$prefix/bin/kaltry-sim" --pty --baud 38400 --stations 1 --pattern 2>/dev/null)
sim_pid=$!
line=
read -r -t 10 line <&3 || fail "the installed simulator made no line"
out=$(timeout 30 "$kaltry" read --port "$line" --baud 38400 D100 2) || fail "the installed command failed to read"
echo "$out" | grep -q '^D100    0x0164' || fail "unexpected read: $out"
echo "install_test: installed in $prefix, the command found $found and read the simulator"
