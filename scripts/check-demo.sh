#!/usr/bin/env bash
# Runs the built demo (kaltry demo) and checks its output: it must exit 0,
# every block it wrote must be read back with the same values, every form
# of frame must have gone out (single and grouped words, bits, text), and
# the silent answer must have been retransmitted.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${KALTRY_DEMO:-build/linux-i386/src/tool/kaltry}
if [ ! -x "$program" ]; then
    echo "check-demo: $program is not built (cmake --build --preset linux-i386)" >&2
    exit 1
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
timeout 60 "$program" demo >"$output" 2>&1 || status=$?
cat "$output"
if [ "$status" -ne 0 ]; then
    echo "check-demo: the demo exited with $status" >&2
    exit 1
fi

# "  wrote     1:D100 1234" and "  read back 1:D100 1234  ok": the same
# register, the same values, for every block written.
awk '
    $1 == "wrote" { reg = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); wrote[reg] = $0; order[++n] = reg; next }
    $1 == "read" && $2 == "back" {
        reg = $3; $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); sub(/ +ok$/, ""); back[reg] = $0; next
    }
    END {
        if (n == 0) { print "check-demo: the demo wrote nothing"; exit 1 }
        bad = 0
        for (i = 1; i <= n; i++) {
            reg = order[i]
            if (!(reg in back)) { print "check-demo: " reg " was written but never read back"; bad = 1 }
            else if (back[reg] != wrote[reg]) {
                print "check-demo: " reg " wrote " wrote[reg] " but read back " back[reg]; bad = 1
            }
        }
        if (bad) exit 1
        print "check-demo: " n " blocks written, each read back with the same values"
    }
' "$output"

for form in WWR WRD WRW WRR BWR BRD INF "ReTransmit INF"; do
    if ! grep -q "frames: .*$form" "$output"; then
        echo "check-demo: no $form frame in the demo" >&2
        exit 1
    fi
done
grep -q '^demo passed' "$output" || { echo "check-demo: no 'demo passed' line" >&2; exit 1; }
echo "check-demo: every frame form went out, the silent answer was retransmitted, the demo passed"
