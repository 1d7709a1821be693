#!/usr/bin/env bash
# Checks that every C++ source matches .clang-format, as an editor formatting on
# save would leave it; with --fix, formats the ones that do not.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=clang-format-14
mapfile -t sources < <(find source app tools tests benchmarks -name '*.cpp' -o -name '*.h' | sort)

if [[ "${1:-}" == "--fix" ]]; then
    "$clang_format" -i "${sources[@]}"
    exit 0
fi

mismatched=()
for file in "${sources[@]}"; do
    if ! "$clang_format" --dry-run --Werror "$file" 2>/dev/null; then
        mismatched+=("$file")
    fi
done

if [[ ${#mismatched[@]} -gt 0 ]]; then
    echo "Not formatted as .clang-format says: ${mismatched[*]}" >&2
    echo "Fix with: scripts/check-format.sh --fix" >&2
    exit 1
fi
