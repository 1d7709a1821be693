#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says, builds
# Tolvaring with its tests and benchmarks and runs them all through ctest, on a
# virtual X display so the window tests have a screen to draw on, then the
# sanitized runs of scripts/test-sanitized.sh.
#
#   scripts/test.sh              everything
#   scripts/test.sh --ordinary   the ctest suite alone, without the sanitized runs
#   scripts/test.sh ARGS...      the ctest suite alone, ARGS going to ctest
#
# With TOLVARING_JUCE_DIR set, the build takes that JUCE tree and its own folder.
set -euo pipefail
source "$(dirname "$0")/juce-source.sh"
cd "$(dirname "$0")/.."

sanitized_runs=true

if [[ "${1:-}" == "--ordinary" ]]; then
    sanitized_runs=false
    shift
fi

[[ $# -gt 0 ]] && sanitized_runs=false

scripts/setup-debian.sh --tests
scripts/check-format.sh

build=build/tests$juce_suffix
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVARING_BUILD_TESTS=ON "${juce_options[@]}"
cmake --build "$build" --parallel "$(nproc)"

xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"

# The same suite with sanitizers, the concurrency test under ThreadSanitizer and
# a minute of fuzzing.
if [[ $sanitized_runs == true ]]; then
    scripts/test-sanitized.sh
fi
