#!/usr/bin/env bash
# The bash completion of kaltry (docs/kaltry-completion.bash): --port offers
# the serial devices there are, adapters first and no virtual consoles,
# and goes on with any path the user has begun; options by subcommand.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/serial/by-id" "$root/pts"
touch "$root/serial/by-id/usb-FTDI_FT232R-if00-port0" "$root/ttyUSB0" "$root/ttyACM1" "$root/ttyS0" "$root/tty5" \
      "$root/tty63" "$root/pts/3"
export KALTRY_DEVICE_ROOT=$root
fail() { echo "completion_test: $*" >&2; exit 1; }
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _kaltry 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
}

got=$(complete_words kaltry read --port "")
want=$(printf '%s\n' "$root/serial/by-id/usb-FTDI_FT232R-if00-port0" "$root/ttyUSB0" "$root/ttyACM1" "$root/ttyS0")
[ "$got" = "$want" ] || fail "--port offers: $got"

got=$(complete_words kaltry read --port "$root/tty")
first=$(echo "$got" | head -n 2 | tr '\n' ' ')
[ "$first" = "$root/ttyUSB0 $root/ttyACM1 " ] || fail "--port $root/tty offers first: $first"
echo "$got" | grep -qx "$root/tty5" || fail "a path the user begun is still completed: $got"
[ "$(echo "$got" | grep -cx "$root/ttyUSB0")" = 1 ] || fail "a device offered twice: $got"

got=$(complete_words kaltry read --port "$root/pt")
[ "$got" = "$root/pts" ] || fail "--port $root/pt offers: $got"

got=$(complete_words kaltry read --co)
[ "$got" = "--config" ] || fail "read offers --co...: $got"
got=$(complete_words kaltry scan --co)
[ "$got" = "$(printf '%s\n' --count --config)" ] || [ "$got" = "$(printf '%s\n' --config --count)" ] ||
    fail "scan offers: $got"
echo "completion_test: ok"
