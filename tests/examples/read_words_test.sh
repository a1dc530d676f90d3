#!/usr/bin/env bash
# The client API's example (examples/read_words.c) against the simulator on
# a pseudo-terminal: it reads D100 2 of station 1.
# Usage: read_words_test.sh KALTRY_SIM READ_WORDS DRIVER_LIBRARY
set -euo pipefail
sim=$1
example=$2
export KALTRY_LIBRARY=$3
sim_pid=
cleanup() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
exec 3< <(exec "$sim" --pty --baud 38400 --stations 1 --pattern 2>/dev/null)
sim_pid=$!
read -r -t 10 line <&3 || { echo "read_words_test: the simulator made no line" >&2; exit 1; }
got=$(timeout 30 "$example" "$line" 38400)
[ "$got" = "$(printf 'D100 = 356\nD101 = 357')" ] || { echo "read_words_test: read $got" >&2; exit 1; }
if silent=$(timeout 30 "$example" /nonexistent/tty 38400 2>&1); then
    echo "read_words_test: a missing device was read" >&2
    exit 1
fi
echo "$silent" | grep -q "No such file or directory" || { echo "read_words_test: said $silent" >&2; exit 1; }
echo "read_words_test: read D100 2 from $line"
