#!/usr/bin/env bash
# Builds Tolvaring with its tests and benchmarks and runs them all through ctest,
# on a virtual X display so the window tests have a screen to draw on, then the
# sanitized runs of scripts/test-sanitized.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh --tests

build=build/tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVARING_BUILD_TESTS=ON \
      ${TOLVARING_JUCE_DIR:+-DTOLVARING_JUCE_DIR="$TOLVARING_JUCE_DIR"}
cmake --build "$build" --parallel "$(nproc)"

xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"

# The same suite with sanitizers, the concurrency test under ThreadSanitizer and
# a minute of fuzzing; a run narrowed by ctest arguments skips them.
if [[ $# -eq 0 ]]; then
    scripts/test-sanitized.sh
fi
