#include "HostedTolvaring.h"

#include <gtest/gtest.h>

namespace
{
    constexpr juce::uint32 fourCharacterCode (const char (&code)[5])
    {
        return (juce::uint32 (juce::uint8 (code[0])) << 24) | (juce::uint32 (juce::uint8 (code[1])) << 16)
            | (juce::uint32 (juce::uint8 (code[2])) << 8) | juce::uint32 (juce::uint8 (code[3]));
    }
}

TEST (ParameterTest, OnlyParameterIsTheBypassSwitch)
{
    const HostedTolvaring host;
    const auto& instance = host.getInstance();

    const auto& parameters = instance.getParameters();
    ASSERT_EQ (parameters.size(), 1);

    const auto* bypass = dynamic_cast<const juce::HostedAudioProcessorParameter*> (parameters.getFirst());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (instance.getBypassParameter(), bypass);

    // JUCE's hosting names a VST 3 parameter by its ID in decimal.
    EXPECT_EQ (bypass->getParameterID(), juce::String (fourCharacterCode ("byps")));
    EXPECT_EQ (bypass->getName (128), "Bypass");
    EXPECT_EQ (bypass->getLabel(), "");
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_TRUE (bypass->isDiscrete());
    EXPECT_TRUE (bypass->isAutomatable());
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

// An LV2 host's bypass is the port designated lv2:enabled, which JUCE's LV2
// hosting shows as a bypass parameter: on while the port says disabled.
TEST (ParameterTest, LV2OnlyParameterIsTheEnabledPortAsBypass)
{
    const HostedTolvaring host (PluginFormat::lv2);
    const auto& instance = host.getInstance();

    const auto& parameters = instance.getParameters();
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (instance.getBypassParameter(), parameters.getFirst());
    EXPECT_EQ (parameters.getFirst()->getName (128), "Bypass");
    EXPECT_EQ (parameters.getFirst()->getValue(), 0.0f);
}
