#include "HostedTolvaring.h"

#include <gtest/gtest.h>

// What a host reads of the plug-in; the cases that hold in every format take
// the format as their parameter.
class DescriptionTest : public testing::TestWithParam<PluginFormat>
{
};

TEST_F (DescriptionTest, ScanFindsOneStereoAnalyserEffect)
{
    const auto descriptions = HostedTolvaring::scanBundle();
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Tolvaring");
    EXPECT_EQ (description.manufacturerName, "quarnsdale");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx|Analyzer");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);

#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 scans a bundle by its moduleinfo.json alone, without loading it, and
    // that file has no channel counts: its scan reports none. The instance's own
    // description, which JUCE fills from the buses, says them instead.
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 0);
#else
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
#endif
}

TEST_F (DescriptionTest, InstanceDescribesOneStereoAnalyserEffect)
{
    HostedTolvaring host;
    const auto description = host.getInstance().getPluginDescription();

    EXPECT_EQ (description.name, "Tolvaring");
    EXPECT_EQ (description.manufacturerName, "quarnsdale");
    EXPECT_EQ (description.category, "Fx|Analyzer");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

// What an LV2 host's scan reads from the bundle's Turtle: JUCE's LV2 hosting
// names the category by the plug-in's LV2 class.
TEST_F (DescriptionTest, LV2ScanFindsOneStereoAnalyserEffect)
{
    const auto descriptions = HostedTolvaring::scanBundle (PluginFormat::lv2);
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Tolvaring");
    EXPECT_EQ (description.manufacturerName, "quarnsdale");
    EXPECT_EQ (description.category, "Analyser Plugin");
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, TOLVARING_LV2_URI);
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_P (DescriptionTest, InstanceAddsNoLatencyTailOrMidi)
{
    HostedTolvaring host (GetParam());
    host.prepare();

    const auto& instance = host.getInstance();
    EXPECT_EQ (instance.getName(), "Tolvaring");
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_TRUE (instance.hasEditor());
}

INSTANTIATE_TEST_SUITE_P (, DescriptionTest, allPluginFormats(), formatName);
