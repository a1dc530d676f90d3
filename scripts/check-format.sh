#!/usr/bin/env bash
# Checks the C and C++ lines changed since the style was set down (the
# commit that added .clang-format), or since FORMAT_BASE when given: lines
# older than that keep their layout until a change touches them anyway.
# With --fix, reformats those lines in the working tree instead.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${FORMAT_BASE:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ]; then
    echo "check-format: .clang-format is not committed yet; nothing to compare against" >&2
    exit 0
fi

if [ "${1:-}" = --fix ]; then
    git clang-format --quiet --extensions c,h,cpp "$base" -- src tests bench fuzz examples || true
    exit 0
fi

out=$(git clang-format --diff --extensions c,h,cpp "$base" -- src tests bench fuzz examples 2>&1 || true)
case "$out" in
    ""|"no modified files to format"*|"clang-format did not modify any files"*)
        echo "check-format: the lines changed since ${base:0:12} follow .clang-format"
        ;;
    *)
        printf '%s\n' "$out"
        echo "check-format: the lines above do not follow .clang-format; run 'bash scripts/check-format.sh --fix'" >&2
        exit 1
        ;;
esac
