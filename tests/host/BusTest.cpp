/*
 * Checks which bus layouts the hosted plug-in starts with and which it accepts. The first test
 * reads the buses of a fresh instance; the parameterised one applies a layout, prepares the host
 * and compares the resulting channel counts. Every test builds its own HostedTolvaring, so no
 * layout carries over to the next.
 */
#include "GTestPrinters.h"
#include "HostedTolvaring.h"

#include <gtest/gtest.h>

TEST (BusTest, OneStereoInputAndOneStereoOutput)
{
    const HostedTolvaring host;
    const auto& instance = host.getInstance();

    struct ExpectedBus
    {
        bool isInput;
        const char* name;
    };

    for (const auto& expected : { ExpectedBus { true, "Input" }, ExpectedBus { false, "Output" } })
    {
        SCOPED_TRACE (expected.name);
        // Stops the test on a wrong count, before the pointer to bus 0 is used.
        ASSERT_EQ (instance.getBusCount (expected.isInput), 1);

        const auto* bus = instance.getBus (expected.isInput, 0);
        EXPECT_EQ (bus->getName(), juce::String (expected.name));
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

//==============================================================================
struct Layout
{
    // Serves both as the printed parameter and as the last part of the test name, so it must be
    // unique and alphanumeric.
    const char* name;
    juce::AudioChannelSet input, output;

    friend void PrintTo (const Layout& layout, std::ostream* os) { *os << layout.name; }
};

class BusLayoutTest : public testing::TestWithParam<Layout>
{
};

TEST_P (BusLayoutTest, LayoutIsAccepted)
{
    HostedTolvaring host;
    auto& instance = host.getInstance();

    // Starts without buses, so adding one per direction matches the bus counts tested above.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().input);
    layout.outputBuses.add (GetParam().output);

    // Only asks; the next line applies the layout, and the rest makes sense only if that succeeds.
    EXPECT_TRUE (instance.checkBusesLayoutSupported (layout));
    ASSERT_TRUE (instance.setBusesLayout (layout));
    EXPECT_EQ (instance.getBusesLayout(), layout);

    host.prepare();
    // With one bus each way, the totals equal the sizes of the sets: 1 and 2 for MonoToStereo, 6
    // and 6 for 5.1 surround.
    EXPECT_EQ (instance.getTotalNumInputChannels(), GetParam().input.size());
    EXPECT_EQ (instance.getTotalNumOutputChannels(), GetParam().output.size());
}

INSTANTIATE_TEST_SUITE_P (, BusLayoutTest,
                          testing::Values (Layout { "StereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
                                           Layout { "MonoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
                                           Layout { "MonoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
                                           Layout { "StereoToMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
                                           Layout { "SurroundToSurround", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
