#!/usr/bin/env bash
# Checks that each folder of the driver includes only the folders beneath
# it, so that dependencies run one way:
#
#   entry     Driver and the dispatcher: may use everything
#   link      the exchange engine: framing, transmit, receive, completion
#   port      the port table, lifecycle, units and admission
#   config    the information block, parameters, timing and queries
#   codec     the pure frame codec
#   platform  the port lock and the message box
#   host      the records, codes and routines of the host interface
#
# The host's C header (kaltry/) lies beneath all of them. CompleteRequest
# (entry/complete.h) is the one step every request ends in: the ports, the
# engine and the queries call it, so it is open to them too.
# Usage: check_layers.sh SRC_DRIVER_DIR
set -euo pipefail
root=$1
status=0

# folder: the folders it may include besides itself
allowed() {
    case $1 in
        host) echo "" ;;
        platform) echo "host" ;;
        codec) echo "host" ;;
        config) echo "host platform" ;;
        port) echo "host platform codec config" ;;
        link) echo "host platform codec config port" ;;
        *) echo "*" ;;
    esac
}

for dir in "$root"/*/; do
    folder=$(basename "$dir")
    may=$(allowed "$folder")
    [ "$may" = "*" ] && continue
    while IFS= read -r line; do
        file=${line%%:*}
        header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
        target=${header%%/*}
        [ "$target" = "$folder" ] && continue
        [ "$target" = kaltry ] && continue
        case $folder in config|port|link) [ "$header" = entry/complete.h ] && continue ;; esac
        case " $may " in *" $target "*) continue ;; esac
        echo "layering: $file includes $header, which $folder/ may not use" >&2
        status=1
    done < <(grep -rHE '^#include "[a-z_]+/' "$dir" || true)
done
exit $status
