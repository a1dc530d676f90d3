#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi

PACKAGES=(
    cmake ninja-build pkg-config
    gcc-multilib g++-multilib
    libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libmodbus-dev:i386
    valgrind libc6-dbg:i386
    clang libclang-rt-14-dev clang-format
    mingw-w64 g++-mingw-w64-i686-posix
    wine wine32:i386
    googletest
    libcli11-dev nlohmann-json3-dev gnuplot-nox libcsv-dev:i386
    file
    tshark
    libudev-dev:i386
    libtomlplusplus-dev mbpoll python3-pymodbus python3-serial-asyncio
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
