#!/usr/bin/env bash
# What libkaltry.so asks of the process that loads it, as docs/host-abi.md
# states it: of shared libraries only the C library (its NEEDED entries),
# two exported routines, and, left undefined for the host, the region
# routines and MessageBoxA besides the C library's own; and that it runs
# no code of its own at load.
# Usage: needed_test.sh READELF NM LIBRARY
set -euo pipefail
readelf=$1
nm=$2
library=$3
status=0

needed=$("$readelf" -d "$library" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
    echo "needed: $library needs [$needed], the documents say [libc.so.6 ]" >&2
    status=1
fi

exported=$("$nm" -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "Driver LibraryStartup " ]; then
    echo "needed: $library exports [$exported], the documents say [Driver LibraryStartup ]" >&2
    status=1
fi

host='ChannelCheck ChannelOpen ChannelRead ChannelRequest ChannelSetReceiver ChannelWrite MessageBoxA
ParameterGetInt QueueAppend QueueCount QueueFirst QueueNext QueueRemove QueueTakeFirst ReportRequestError
SerialDriversClose SerialDriversOpen'
while read -r kind name; do
    case "$name" in
        *@GLIBC_*) continue ;;
    esac
    [ "$kind" = w ] && continue
    case " $(echo $host) " in
        *" $name "*) continue ;;
    esac
    echo "needed: $library leaves $name undefined, which neither the C library nor the host provides" >&2
    status=1
done < <("$nm" -D --undefined-only "$library" | awk '{print $1, $2}')

# Every table and lock of the driver is constant-initialised: the library
# runs none of its own code at load (no static constructor).
constructors=$("$nm" -C "$library" | awk '$3 ~ /^_GLOBAL__sub_I/ {print $3}' | tr '\n' ' ')
if [ -n "$constructors" ]; then
    echo "needed: $library runs code at load: $constructors" >&2
    status=1
fi

[ $status -eq 0 ] && echo "needed: $library needs libc.so.6 only and exports Driver and LibraryStartup"
exit $status
