#!/usr/bin/env bash
# The C example host against the controller simulator. The simulator's
# stations start with word n = n + 0x100 * station, so station 1 holds 356
# to 359 at D100 to D103; the example prints them, writes 4660 to D100 and
# prints what it reads back. A station that is not on the line ends with
# exit status 1, a port that does not exist with 3.
#
# Usage: minimal_host_test.sh SIM RUN EXAMPLE LIBRARY [PORT]
#   SIM      the kaltry-sim program (Linux)
#   RUN      how to run EXAMPLE: - on Linux, the Wine runner for Windows
#   EXAMPLE  the example program; LIBRARY the driver it loads
#   PORT     Windows: the COM port the pseudo-terminal is seen as
# Windows also sets, in the environment, KALTRY_WINEPREFIX_FOR_TEST (the
# Wine prefix) and LINK (its dosdevices entry for PORT), and leaves out the
# missing port, whose message box would wait for a person (SKIP_MISSING_PORT).
# Exits 77 (skipped) when the simulator program has not been built.
set -uo pipefail
sim=$1
run=$2
example=$3
library=$4
port=${5:-}
[ "$run" = - ] && run=

if [ ! -x "$sim" ]; then
    echo "minimal_host_test: the simulator program $sim is not built (build the linux-i386 preset first); skipping"
    exit 77
fi
# The prefix must exist before the link goes into it.
if [ -n "${KALTRY_WINEPREFIX_FOR_TEST:-}" ]; then
    "$run" || exit 1
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "${KALTRY_WINEPREFIX_FOR_TEST:-}" ]; then
        # Wine has the pseudo-terminal open: stop its server first, so that
        # the end of the simulator's side does not hang it up.
        WINEPREFIX="$KALTRY_WINEPREFIX_FOR_TEST" timeout 30 wineserver -k 2>/dev/null
        WINEPREFIX="$KALTRY_WINEPREFIX_FOR_TEST" timeout 30 wineserver -w 2>/dev/null
    fi
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    [ -n "${LINK:-}" ] && rm -f "$LINK"
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/paths"
link_option=()
if [ -n "${LINK:-}" ]; then
    rm -f "$LINK"
    link_option=(--link "$LINK")
fi
"$sim" --pty "${link_option[@]}" --pattern --baud 38400 --stations 1 >"$work/paths" 2>"$work/sim.log" </dev/null &
sim_pid=$!
exec 3<"$work/paths"
if ! read -r -t 30 -u 3 pty; then
    echo "minimal_host_test: the simulator did not report its pseudo-terminal" >&2
    cat "$work/sim.log" >&2
    exit 1
fi
[ -n "$port" ] || port=$pty

failures=0
# expect STATUS TEXT... -- ARGUMENTS: runs the example, checks its exit
# status and that its output holds each TEXT.
expect() {
    local want=$1
    shift
    local texts=()
    while [ "$1" != -- ]; do
        texts+=("$1")
        shift
    done
    shift
    $run "$example" "$@" >"$work/out" 2>&1
    local got=$?
    local ok=1
    [ "$got" -eq "$want" ] || ok=0
    for text in "${texts[@]}"; do
        grep -qF -- "$text" "$work/out" || ok=0
    done
    if [ $ok -eq 0 ]; then
        echo "minimal_host_test: 'minimal_host $*' exited $got (expected $want); its output:" >&2
        cat "$work/out" >&2
        printf 'expected to find: %s\n' "${texts[@]}" >&2
        failures=$((failures + 1))
    else
        echo "minimal_host_test: 'minimal_host $*' exited $got as expected"
    fi
}

expect 0 "protocol Kaltry" "station 1 D100..D103: 356 357 358 359" "station 1 D100: wrote 4660, read back 4660" \
    -- "$library" "$port" 1
expect 1 "registering the station failed with status 21" -- "$library" "$port" 9
if [ -z "${SKIP_MISSING_PORT:-}" ]; then
    expect 3 "opening the line failed" "Error 0x2 on opening '/dev/kaltry-no-such-port' for protocol 'Kaltry'" \
        -- "$library" /dev/kaltry-no-such-port 1
fi

if [ $failures -ne 0 ]; then
    echo "--- simulator log" >&2
    cat "$work/sim.log" >&2
    exit 1
fi
