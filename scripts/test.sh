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
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."

sanitized_runs=true

if [[ "${1:-}" == "--ordinary" ]]; then
    sanitized_runs=false
    shift
fi

[[ $# -gt 0 ]] && sanitized_runs=false

set_up --tests
scripts/check-format.sh

cmake -S . -B "$tests_build" -DCMAKE_BUILD_TYPE=Release -DTOLVARING_BUILD_TESTS=ON "${juce_options[@]}"
timed "build of $tests_build" cmake --build "$tests_build" --parallel "$(nproc)"

timed "tests in $tests_build" on_virtual_display ctest --test-dir "$tests_build" --output-on-failure --parallel "$(nproc)" "$@"

# The same suite with sanitizers, the concurrency test under ThreadSanitizer and
# a minute of fuzzing.
if [[ $sanitized_runs == true ]]; then
    scripts/test-sanitized.sh
fi
