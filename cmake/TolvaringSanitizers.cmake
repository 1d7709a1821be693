# Builds everything this project compiles (the plug-in's shared code with the
# JUCE modules inside it, the VST 3 bundle, tools, tests) with the sanitizers
# named in TOLVARING_SANITIZE, and the fuzz target when TOLVARING_FUZZ is on.
#
#   -DTOLVARING_SANITIZE=address,undefined   AddressSanitizer, LeakSanitizer, UBSan
#   -DTOLVARING_SANITIZE=thread              ThreadSanitizer
#   -DTOLVARING_FUZZ=ON                      libFuzzer instrumentation (clang only)
#
# A sanitized VST 3 bundle can only be loaded by a program sanitized the same way,
# which holds for every program of one build folder. Reports stop the program
# (UBSan included), so any report fails the test that caused it; the runtime
# options and suppression files are in cmake/sanitizers/, and
# scripts/test-sanitized.sh sets them.
#
# Include it after JUCE is found and before the project's first target: it sets
# directory-wide flags, which only targets created after it take.

set(TOLVARING_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize= (address,undefined or thread)")
option(TOLVARING_FUZZ "Build the libFuzzer target over the processor (needs clang)" OFF)

set(tolvaring_sanitizers "${TOLVARING_SANITIZE}")

if(TOLVARING_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOLVARING_FUZZ needs clang, which brings libFuzzer (for example CXX=clang++-14)")
    endif()

    # Coverage feedback for libFuzzer in all code; only the fuzz target itself
    # links libFuzzer's main (-fsanitize=fuzzer), in tests/fuzz.
    list(APPEND tolvaring_sanitizers fuzzer-no-link)
endif()

list(JOIN tolvaring_sanitizers "," tolvaring_sanitizer_list)

if(tolvaring_sanitizer_list)
    set(tolvaring_sanitizer_flags "-fsanitize=${tolvaring_sanitizer_list}")

    if(tolvaring_sanitizer_list MATCHES "undefined")
        # gcc leaves this out of "undefined", yet a NaN or huge float converted
        # to an integer is as undefined as a signed overflow.
        list(APPEND tolvaring_sanitizer_flags -fsanitize=float-cast-overflow)
        set(tolvaring_recoverable_checks -fsanitize-recover=shift-base)
    endif()

    # UBSan honours its suppression list only for checks it may recover from, so
    # the one check suppressed in JUCE's code stays recoverable; halt_on_error
    # at run time (scripts/test-sanitized.sh) still makes every report it does
    # not suppress fatal.
    add_compile_options(${tolvaring_sanitizer_flags}
                        -fno-sanitize-recover=all
                        ${tolvaring_recoverable_checks}
                        -fno-omit-frame-pointer
                        -g1)
    add_link_options(${tolvaring_sanitizer_flags})

    # Sanitized builds are Debug builds, for JUCE's assertions and leak detector,
    # but JUCE's Debug flags say -O0, which makes sanitized programs several times
    # slower than they need to be; -O1 keeps every report and a readable stack.
    # It goes after JUCE's own flags so that it wins.
    add_compile_options(-O1)
    set_property(TARGET juce_recommended_config_flags APPEND PROPERTY INTERFACE_COMPILE_OPTIONS -O1)

    # Debug builds of JUCE print its version to the error stream at start-up,
    # which would add a line to what the project's programs print there.
    add_compile_definitions(JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
endif()
