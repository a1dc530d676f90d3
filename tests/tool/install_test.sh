#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the installed command as a user
# runs it: it finds the installed library by its own place (not the build
# tree's), reads a station of the installed simulator, and the manual page,
# the bash completion and the documents are where they belong.
# Then the supported set of installed files: stripped binaries, both
# manual pages, the examples, pkg-config and CMake package files from which
# the client example builds with that prefix alone, a client library that
# exports only its supported symbols, and a command that, without its
# installed library, fails clearly instead of loading one of the build.
# Usage: install_test.sh BUILD_DIR [C_COMPILER [C_FLAGS]]
set -euo pipefail
build=$1
cc=${2:-cc}
cflags=${3:--m32}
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
[ -f "$prefix/share/doc/kaltry/docs/kaltry-command.md" ] || fail "no documents"
[ -f "$prefix/share/man/man1/kaltry-sim.1" ] || fail "no man page kaltry-sim(1)"
for doc in LICENSE CHANGELOG.md docs/client-api.md examples/read_words.c examples/minimal_host.c; do
    [ -f "$prefix/share/doc/kaltry/$doc" ] || fail "no $doc among the documents"
done
[ -f "$prefix/include/kaltry/client.h" ] || fail "no kaltry/client.h"
# Every link of the installed README.md to a document leads to one.
for link in $(grep -o '](\(docs/[^)]*\|LICENSE\|CHANGELOG.md\))' "$prefix/share/doc/kaltry/README.md" | sed 's/^](//; s/)$//' | sort -u); do
    [ -f "$prefix/share/doc/kaltry/$link" ] || fail "README.md links to $link, which is not installed"
done
grep -Eq 'kaltry\\?-sim' "$prefix/share/man/man1/kaltry.1" && [ -f "$prefix/share/man/man1/kaltry-sim.1" ] ||
    fail "kaltry(1) cites kaltry-sim(1), which is not installed"
[ -f "$prefix/include/kaltry/kaltry.h" ] || fail "no kaltry/kaltry.h"
for binary in "$kaltry" "$prefix/bin/kaltry-sim" "$library"; do
    file -L "$binary" | grep -q ', stripped' || fail "$binary is not stripped: $(file -L "$binary")"
done
client=$(find "$prefix" -name libkaltry_hostemu.so | head -n 1)
[ -n "$client" ] || fail "no libkaltry_hostemu.so"
[ "$(dirname "$client")" = "$(dirname "$library")" ] || fail "the client library is not beside the driver's"
# Only the client API and what the driver looks up in the process.
exported=$(nm -D --defined-only "$client" | awk '{print $3}' | sort | tr '\n' ' ')
expected="ChannelCheck ChannelOpen ChannelRead ChannelRequest ChannelSetReceiver ChannelWrite MessageBoxA \
ParameterGetInt QueueAppend QueueCount QueueFirst QueueNext QueueRemove QueueTakeFirst ReportRequestError \
SerialDriversClose SerialDriversOpen kaltry_close kaltry_open kaltry_read_bits kaltry_read_words \
kaltry_status_text kaltry_write_bits kaltry_write_words "
[ "$exported" = "$expected" ] || fail "libkaltry_hostemu.so exports: $exported"
if readelf -d "$kaltry" | grep -q 'libkaltry_hostemu'; then fail "the installed command needs libkaltry_hostemu.so"; fi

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

# The client example, built from the prefix alone, reads D100 2.
pcdir=$(dirname "$(find "$prefix" -name kaltry.pc | head -n 1)")
work=$prefix/work
mkdir -p "$work"
PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir \
    "$cc" $cflags -std=c99 -Wall -Werror "$prefix/share/doc/kaltry/examples/read_words.c" \
    $(PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs kaltry) -o "$work/read_words_pc" ||
    fail "the example does not build with pkg-config kaltry"
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(read_words C)
find_package(kaltry REQUIRED)
add_executable(read_words_cmake $prefix/share/doc/kaltry/examples/read_words.c)
target_link_libraries(read_words_cmake PRIVATE kaltry::client)
CMAKE
cmake -G Ninja -S "$work" -B "$work/build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null || fail "find_package(kaltry) failed"
cmake --build "$work/build" >/dev/null || fail "the example does not build with find_package(kaltry)"
for example in "$work/read_words_pc" "$work/build/read_words_cmake"; do
    got=$(timeout 30 "$example" "$line" 38400) || fail "$example failed: $got"
    [ "$got" = "$(printf 'D100 = 356\nD101 = 357')" ] || fail "$example read: $got"
done

# Without its installed library the command fails clearly, and names where it looked.
rm "$library"
if version=$("$kaltry" --version 2>&1); then fail "--version without the library succeeded: $version"; fi
echo "$version" | grep -q "not found (looked at $(dirname "$kaltry")" || fail "--version said: $version"
echo "$version" | grep -q "$build" && fail "--version looked in the build tree: $version"
if out=$(timeout 30 "$kaltry" read --port "$line" --baud 38400 D100 2 2>&1); then fail "a read without the library succeeded"; fi
echo "$out" | grep -q "cannot find the driver library" || fail "a read without the library said: $out"
echo "install_test: installed in $prefix, the command found $found and read the simulator; the client example built from the prefix read it too"
