#!/usr/bin/env bash
# Checks that the driver's folders include only the folders beneath them:
# the codec stays pure (nothing of the engine, the ports, the configuration
# or the entry), and the host records know nothing of the driver.
# Usage: check_layers.sh SRC_DRIVER_DIR
set -euo pipefail
root=$1
status=0

# folder: the folders it may include besides itself
allowed() {
    case $1 in
        host) echo "" ;;
        codec) echo "host" ;;
        *) echo "*" ;;
    esac
}

for dir in "$root"/*/; do
    folder=$(basename "$dir")
    may=$(allowed "$folder")
    [ "$may" = "*" ] && continue
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")
        [ "$target" = "$folder" ] && continue
        # kaltry/: the host's C header, beneath every folder of the driver.
        [ "$target" = kaltry ] && continue
        case " $may " in *" $target "*) continue ;; esac
        echo "layering: $file includes $target/, which $folder/ may not use" >&2
        status=1
    done < <(grep -rHE '^#include "[a-z_]+/' "$dir" || true)
done
exit $status
