#!/usr/bin/env bash
# Sets up the machine, builds the driver and the kaltry command, and runs the
# demonstration session against the built-in simulated controller.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 -j "$(nproc)" >/dev/null
exec build/linux-i386/src/tool/kaltry demo "$@"
