/*
 * Checks that the plug-in hands audio on unchanged, to the bit, whichever way the host runs it.
 * The first suite crosses both formats with three processing paths on stereo buses; the second
 * gives the VST 3 narrower buses. Each case prepares one instance for the largest block, then
 * sends it blocks of varying size filled with random samples and compares the buffer with a copy
 * taken beforehand. The seeds are fixed, so a failure can be repeated.
 */
#include "HostedTolvaring.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int largestBlock = 4096;
    // Includes the empty block and the largest one the host has announced in prepare().
    constexpr int edgeBlockSizes[] { 0, 1, 255, 256, 257, 1000, largestBlock };
    constexpr int numRandomBlocks = 12;

    std::vector<int> blockSizesToTry (juce::Random& random)
    {
        std::vector<int> sizes (std::begin (edgeBlockSizes), std::end (edgeBlockSizes));

        // nextInt() excludes its limit, so the + 1 makes sizes from 0 to 4096 possible. With the 7
        // fixed sizes each case runs 19 blocks.
        for (int i = 0; i < numRandomBlocks; ++i)
            sizes.push_back (random.nextInt (largestBlock + 1));

        return sizes;
    }
}

//==============================================================================
/** How the host runs the blocks through. */
enum class Path
{
    processing,
    // Normal processing calls, with the plug-in's own bypass parameter set to 1.
    bypassSwitchOn,
    // The host calls the separate bypass entry point and leaves the parameter at its default.
    bypassProcessing
};

static const char* nameOf (Path path)
{
    switch (path)
    {
        case Path::processing: return "Processing";
        case Path::bypassSwitchOn: return "BypassSwitchOn";
        case Path::bypassProcessing: return "BypassProcessing";
    }

    // Not reached for the three values above; it gives the function a result on every path.
    return "";
}

static void PrintTo (Path path, std::ostream* os)
{
    *os << nameOf (path);
}

class PassThroughTest : public testing::TestWithParam<std::tuple<PluginFormat, Path>>
{
};

TEST_P (PassThroughTest, AudioPassesThroughBitExact)
{
    const auto [format, path] = GetParam();

    HostedTolvaring host (format);
    host.prepare (HostedTolvaring::defaultSampleRate, largestBlock);

    // Set once before the loop, so it holds for all the blocks of the case.
    if (path == Path::bypassSwitchOn)
        host.getInstance().getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::Random random (0x70617373);

    for (const auto blockSize : blockSizesToTry (random))
    {
        SCOPED_TRACE ("block of " + std::to_string (blockSize) + " samples");

        const auto input = TestAudio::makeRandom (2, blockSize, random);
        // A deep copy: processing overwrites the buffer while the input stays as the reference.
        auto buffer = input;

        if (path == Path::bypassProcessing)
            host.processBypassed (buffer);
        else
            host.process (buffer);

        EXPECT_TRUE (TestAudio::haveSameBits (input, 0, buffer, 0));
        EXPECT_TRUE (TestAudio::haveSameBits (input, 1, buffer, 1));
    }
}

// Two formats times three paths make six cases.
INSTANTIATE_TEST_SUITE_P (, PassThroughTest,
                          testing::Combine (allPluginFormats(),
                                            testing::Values (Path::processing, Path::bypassSwitchOn, Path::bypassProcessing)),
                          [] (const auto& testCase) {
                              // The argument's type picks the nameOf() overload, giving names such
                              // as "VST3_BypassSwitchOn".
                              return std::string (nameOf (std::get<0> (testCase.param))) + "_" + nameOf (std::get<1> (testCase.param));
                          });

//==============================================================================
// A VST 3 host may offer the plug-in narrower buses; an LV2's ports are fixed by
// its Turtle, so this is the VST 3's alone.
struct NarrowLayout
{
    const char* name;
    int numInputs, numOutputs;

    friend void PrintTo (const NarrowLayout& layout, std::ostream* os) { *os << layout.name; }
};

class NarrowLayoutPassThroughTest : public testing::TestWithParam<NarrowLayout>
{
};

// Each output channel carries the input channel of the same number; an output
// without an input of its own stays silent.
TEST_P (NarrowLayoutPassThroughTest, InputChannelsPassThroughBitExact)
{
    const auto numInputs = GetParam().numInputs;
    const auto numOutputs = GetParam().numOutputs;

    HostedTolvaring host;
    auto& instance = host.getInstance();

    // The layout must be set while the instance is unprepared, as the constructor leaves it;
    // prepare() then activates it with these buses.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numInputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numOutputs));
    ASSERT_TRUE (instance.setBusesLayout (layout));
    host.prepare (HostedTolvaring::defaultSampleRate, largestBlock);

    juce::Random random (0x6e617277);

    for (const auto blockSize : blockSizesToTry (random))
    {
        SCOPED_TRACE ("block of " + std::to_string (blockSize) + " samples");

        // The host's buffer is as wide as the wider bus; channels beyond the
        // input carry whatever the host left there.
        const auto input = TestAudio::makeRandom (juce::jmax (numInputs, numOutputs), blockSize, random);
        auto buffer = input;
        host.process (buffer);

        // MonoToStereo has a buffer of max (1, 2) = 2 channels: output 0 must equal input 0, while
        // output 1 enters full of random samples and must come back silent. MonoToMono has one
        // channel and takes just the first branch.
        for (int channel = 0; channel < numOutputs; ++channel)
        {
            SCOPED_TRACE ("output channel " + std::to_string (channel));

            if (channel < numInputs)
                EXPECT_TRUE (TestAudio::haveSameBits (input, channel, buffer, channel));
            else
                EXPECT_TRUE (TestAudio::isSilent (buffer, channel));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (, NarrowLayoutPassThroughTest,
                          testing::Values (NarrowLayout { "MonoToStereo", 1, 2 },
                                           NarrowLayout { "MonoToMono", 1, 1 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
