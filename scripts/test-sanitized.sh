#!/usr/bin/env bash
# The sanitized runs, each in a build folder of its own:
#   asan  the whole test suite under AddressSanitizer, LeakSanitizer and UBSan
#         (build/tests-asan), except the Ardour test: Ardour is not sanitized,
#         so it cannot load a sanitized plug-in
#   tsan  the concurrency test, and the application while PipeWire changes its
#         block size under it, under ThreadSanitizer (build/tests-tsan)
#   fuzz  libFuzzer over the processor for FUZZ_SECONDS (60) seconds (build/fuzz)
# With no arguments it runs all three, in this order; name stages to run fewer.
# TOLVARING_SANITIZED_BUILDS puts the three build folders somewhere else.
# Any sanitizer report, and any input that breaks the fuzz target, fails it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."

stages=("$@")
[[ ${#stages[@]} -eq 0 ]] && stages=(asan tsan fuzz)

set_up --tests

jobs=$(nproc)
builds=${TOLVARING_SANITIZED_BUILDS:-build}
suppressions=$PWD/cmake/sanitizers

# Reports stop the program with a failing exit code, so ctest and libFuzzer
# see every one of them.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp
# Reports name functions and lines rather than bare addresses.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

run_stage()
{
    local stage=$1
    case $stage in
        asan)
            build=$builds/tests-asan$juce_suffix
            cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOLVARING_BUILD_TESTS=ON \
                  -DTOLVARING_SANITIZE=address,undefined "${juce_options[@]}"
            cmake --build "$build" --parallel "$jobs"
            # Benchmarks measure speed, which sanitizers change on purpose; the
            # documentation's checks run the programs as the ordinary suite does.
            on_virtual_display ctest --test-dir "$build" --output-on-failure --parallel "$jobs" \
                --label-exclude 'daw|benchmark|docs'
            ;;
        tsan)
            build=$builds/tests-tsan$juce_suffix
            cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOLVARING_BUILD_TESTS=ON \
                  -DTOLVARING_SANITIZE=thread "${juce_options[@]}"
            cmake --build "$build" --parallel "$jobs" --target tolvaring_concurrency_tests tolvaring_app_pipewire_tests
            on_virtual_display ctest --test-dir "$build" --output-on-failure --label-regex concurrency
            on_virtual_display ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --tests-regex '^Routes/AppBlockSizeTest\.'
            ;;
        fuzz)
            build=$builds/fuzz$juce_suffix
            cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
                  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
                  -DTOLVARING_FUZZ=ON -DTOLVARING_SANITIZE=address,undefined "${juce_options[@]}"
            cmake --build "$build" --parallel "$jobs" --target tolvaring_fuzz_processor

            # New inputs go to the build's own corpus, so later runs go on from
            # where this one stopped; the saved inputs in tests/fuzz seed it.
            # Git keeps no empty folder, so regressions/ may not be there yet.
            mkdir -p "$build/corpus" "$build/crashes"
            saved_inputs=(tests/fuzz/corpus)
            [[ -d tests/fuzz/regressions ]] && saved_inputs+=(tests/fuzz/regressions)
            if ! "$build/tests/fuzz/tolvaring_fuzz_processor" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=20 \
                    -print_final_stats=1 -artifact_prefix="$build/crashes/" \
                    "$build/corpus" "${saved_inputs[@]}"; then
                echo "The fuzz target broke; the input is in $build/crashes/. Copy it into"
                echo "tests/fuzz/regressions/ under a name that says what broke, fix the"
                echo "processor, and the ordinary test suite replays it from then on."
                exit 1
            fi
            ;;
        *)
            echo "Unknown stage '$stage'; the stages are asan, tsan and fuzz." >&2
            exit 2
            ;;
    esac
}

for stage in "${stages[@]}"; do
    timed "sanitized stage $stage" run_stage "$stage"
done
