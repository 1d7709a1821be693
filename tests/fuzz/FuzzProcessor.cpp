// libFuzzer's entry: every input is a whole host session with a fresh processor.
// scripts/test-sanitized.sh runs it; tests/fuzz/README.md says how to run it by hand.

#include "ProcessorFuzzing.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failure = playFuzzInput (data, size);

    if (! failure.empty())
    {
        // Aborting makes libFuzzer save the input as a crash file.
        std::fprintf (stderr, "Tolvaring broke its promises: %s\n", failure.c_str());
        std::abort();
    }

    return 0;
}
