#!/usr/bin/env bash
# The gateway under a thread checker: clients' threads, the line's worker,
# the driver's timer and reader threads and the trace routine race with
# nothing and take no locks in a bad order. Reads of three stations (one
# of them silent after its registration), a write, the diagnostic block,
# then SIGTERM. helgrind's exit status 9 when it reports anything.
#   helgrind_test.sh VALGRIND SUPPRESSIONS KALTRY KALTRY_SIM MBPOLL MAP
set -u
valgrind=$1 suppressions=$2 kaltry=$3 sim=$4 mbpoll=$5 map=$6
dir=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null; rm -rf "$dir"' EXIT
"$sim" --pty --baud 115200 --stations 1-3 --pattern --link "$dir/line" \
    --fault station=3,kind=silence,after=1 >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$dir/line" ] && break; sleep 0.1; done
"$valgrind" --tool=helgrind -q --error-exitcode=9 --suppressions="$suppressions" \
    "$kaltry" gateway --config "$map" --device "$dir/line" --listen 127.0.0.1:0 --log "$dir/log" &
gateway=$!
port=
for _ in $(seq 300); do
    if grep -q '"line_open"' "$dir/log" 2>/dev/null; then
        port=$(grep '"listening"' "$dir/log" | sed 's/.*"port":\([0-9]*\).*/\1/')
        break
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the gateway did not open its line"; cat "$dir/log"; kill -9 $gateway; exit 1
fi
poll() { "$mbpoll" -m tcp -p "$port" -1 -o 3 "$@" >/dev/null 2>&1; }
for round in 1 2 3; do
    readers=()
    for unit in 1 2 3; do
        poll -a $unit -t 4 -r 1 -c 10 127.0.0.1 &
        readers+=($!)
    done
    poll -a 1 -t 4 -r 21 127.0.0.1 $round
    poll -a 2 -t 3 -r 9001 -c 12 127.0.0.1
    wait "${readers[@]}"
    sleep 0.5
done
kill -TERM $gateway
wait $gateway
status=$?
[ $status -eq 0 ] || { echo "the gateway ended with $status"; cat "$dir/log"; }
exit $status
