#!/usr/bin/env bash
# How long one `kaltry read D100 1` of an answering station takes as a whole
# command (load, open, probe, read, close), at 38400 and 9600 baud with
# --timeout 1000 and 5000, against kaltry-sim on a pseudo-terminal.
# Prints min, median and max wall seconds of RUNS runs (default 7) each.
# Usage: bench/command_read_time.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/linux-i386}
runs=${2:-7}
kaltry=$build/src/tool/kaltry
sim=$build/src/sim/kaltry-sim
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

printf '%-6s %-8s %8s %8s %8s\n' baud timeout min median max
for baud in 38400 9600; do
    exec {fd}< <(exec "$sim" --pty --baud "$baud" --stations 1 2>/dev/null)
    pids+=($!)
    read -r -t 10 line <&"$fd"
    for timeout in 1000 5000; do
        times=()
        for _ in $(seq "$runs"); do
            start=$(date +%s%N)
            "$kaltry" read --port "$line" --baud "$baud" --timeout "$timeout" D100 1 >/dev/null
            end=$(date +%s%N)
            times+=($(( (end - start) / 1000000 )))
        done
        sorted=($(printf '%s\n' "${times[@]}" | sort -n))
        awk -v b="$baud" -v t="$timeout" -v lo="${sorted[0]}" -v mid="${sorted[$((runs / 2))]}" \
            -v hi="${sorted[$((runs - 1))]}" 'BEGIN { printf "%-6s %-8s %8.3f %8.3f %8.3f\n", b, t, lo / 1000, mid / 1000, hi / 1000 }'
    done
done
