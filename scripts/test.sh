#!/usr/bin/env bash
# Sets up a Debian 12 machine (as root, or with sudo) and runs every test:
# the format check of the lines changed since the style was set down,
# the i386 build with its unit and end-to-end tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded number of runs, the Windows DLL under Wine, and the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "=== format ==="
bash scripts/check-format.sh

jobs=$(nproc)
run_preset() {
    local preset=$1
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [ "${2:-test}" = test ]; then
        ctest --preset "$preset" -j "$jobs"
    fi
}

run_preset linux-i386
echo "=== measurements ==="
cmake --build --preset linux-i386 --target codec_instruction_count
cmake --build --preset linux-i386 --target exchange_instruction_count
build/linux-i386/bench/codec_bench --benchmark_min_time=0.05 2>/dev/null || true
run_preset linux-i386-asan
run_preset linux-i386-fuzz build
if [ -f build/linux-i386-fuzz/CTestTestfile.cmake ]; then
    ctest --test-dir build/linux-i386-fuzz --output-on-failure -j "$jobs"
fi
run_preset windows-i686

echo "=== demo ==="
bash scripts/check-demo.sh
